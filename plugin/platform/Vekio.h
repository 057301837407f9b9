// VEKIO: the maker's user-mode I/O access library (ports, physical memory,
// MSRs). The plug-in and the update library import these operations; on
// Linux builds sim/vekio serves them over the simulated machine.
#pragma once

#include "plugin/platform/WinApi.h"

#if defined(_WIN64) || defined(__x86_64__)
typedef uint64_t VEKIO_PHYS;  // physical addresses are 64-bit in 64-bit builds
#else
typedef uint32_t VEKIO_PHYS;
#endif

#ifdef __cplusplus
extern "C" {
#endif

BOOL WINAPI GetPortVal(WORD port, PDWORD value, BYTE size);
BOOL WINAPI SetPortVal(WORD port, DWORD value, BYTE size);
// regs: EAX, EBX, ECX, EDX, ESI, EDI, EBP loaded before the port write.
BOOL WINAPI SetPortValReg(WORD port, DWORD value, BYTE size, DWORD* regs);
PBYTE WINAPI MapPhysToLin(VEKIO_PHYS address, DWORD length, HANDLE* handle);
BOOL WINAPI UnmapPhysicalMemory(HANDLE handle, PBYTE linear);
VEKIO_PHYS WINAPI AllocatePhysMemory(DWORD length, HANDLE* handle);
BOOL WINAPI FreePhysMemory(HANDLE handle);
BOOL WINAPI VEKIO_ReadMSR(DWORD index, QWORD* value);
BOOL WINAPI VEKIO_WriteMSR(DWORD index, QWORD* value);

#ifdef __cplusplus
}
#endif
