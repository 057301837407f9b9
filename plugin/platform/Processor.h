// Processor identification and the CPUID, MSR and CMOS helpers the clock
// and power items use. MSR accesses act on the processor the calling thread
// runs on (see "Core Select").
#pragma once

#include "os/include/WinApi.h"

// CPU type bits: the processor's SMU family (0: no SMU services).
constexpr WORD kCpuTypeNone = 0;
constexpr WORD kCpuType19h4x = 1;   // family 19h models 40h-4Fh
constexpr WORD kCpuType19h6x = 2;   // family 19h models 60h-6Fh
constexpr WORD kCpuType19h7x = 4;   // family 19h models 70h-7Fh except 78h
constexpr WORD kCpuType19h78 = 8;   // family 19h model 78h

constexpr DWORD kMsrPState0 = 0xC0010064;
constexpr DWORD kMsrHwcr = 0xC0010015;

// From CPUID 0x80000001 EAX, by the first matching row of the type table.
WORD GetCpuType();

// Any output may be null.
void Cpuid(DWORD leaf, DWORD* eax, DWORD* ebx, DWORD* ecx, DWORD* edx);
void CpuidEx(DWORD leaf, DWORD subleaf, DWORD* eax, DWORD* ebx, DWORD* ecx, DWORD* edx);

QWORD ReadMsr(DWORD index);
void WriteMsr(DWORD index, QWORD value);

// (CPUID 0x80000008 ECX & 0xFF) + 1.
DWORD LogicalProcessorCount();
// ((CPUID 0x8000001E EBX >> 8) & 0xFF) + 1.
DWORD ThreadsPerCore();

// Ratio x 100 of a P-state MSR: ((FID x 200) & 0xFFFF) / DID, DID 0 read as 8.
WORD PStateRatio(DWORD msr);
// The same from CMOS bytes 0x66 (FID) and 0x65 (DID).
WORD CmosRatio();
// Ratio 8.00.
DWORD MinimumRatio();
