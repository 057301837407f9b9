// VEKIO: the maker's user-mode I/O access library (ports, physical memory,
// MSRs, progress reports). The plug-in and the update library import these
// operations; on Linux builds sim/vekio serves them over the simulated
// machine (in-process or, in client mode, over a served board).
#pragma once

#include "os/include/WinApi.h"

#if defined(_WIN64) || defined(__x86_64__)
typedef uint64_t VEKIO_PHYS;  // physical addresses are 64-bit in 64-bit builds
#else
typedef uint32_t VEKIO_PHYS;
#endif

// The general registers loaded before SetPortValReg's port write, as seven
// 32-bit words passed by value: EAX, EBX, ECX, EDX, ESI, EDI, EBP.
typedef struct VEKIO_REGISTER_BLOCK {
  DWORD Word[7];
} VEKIO_REGISTER_BLOCK;

// One progress report of the update library, handed by value to
// SEG32_CALLBACK (17 bytes, packed):
//   0  4  physical address of the flash data buffer
//   4  4  flash offset of the last erase or write
//   8  4  byte count of the last erase or write
//  12  4  inverse of the 32-bit word sum of the last written data
//  16  1  last flash command (0x20 begin, 0x22 erase, 0x23 write, 0x24 end)
#pragma pack(push, 1)
typedef struct ProgressRecord {
  DWORD DataBuffer;
  DWORD Offset;
  DWORD Count;
  DWORD Checksum;
  BYTE Command;
} ProgressRecord;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(VEKIO_REGISTER_BLOCK) == 28, "seven register words");
static_assert(sizeof(ProgressRecord) == 17, "progress record layout");
extern "C" {
#endif

BOOL WINAPI GetPortVal(WORD port, PDWORD value, BYTE size);
BOOL WINAPI SetPortVal(WORD port, DWORD value, BYTE size);
// The register block is loaded into the processor, then the byte is written;
// a write to the SMI command port returns when the SMI handler has finished.
BOOL WINAPI SetPortValReg(WORD port, DWORD value, BYTE size, VEKIO_REGISTER_BLOCK regs);
PBYTE WINAPI MapPhysToLin(VEKIO_PHYS address, DWORD length, HANDLE* handle);
BOOL WINAPI UnmapPhysicalMemory(HANDLE handle, PBYTE linear);
VEKIO_PHYS WINAPI AllocatePhysMemory(DWORD length, HANDLE* handle);
BOOL WINAPI FreePhysMemory(HANDLE handle);
BOOL WINAPI VEKIO_ReadMSR(DWORD index, QWORD* value);
BOOL WINAPI VEKIO_WriteMSR(DWORD index, QWORD* value);
// Hands one progress record to the progress callback the update library's
// caller named by `context` (pointer-sized).
BOOL WINAPI SEG32_CALLBACK(ULONG_PTR context, ProgressRecord record);

#ifdef __cplusplus
}
#endif
