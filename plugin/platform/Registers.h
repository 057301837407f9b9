// Register access primitives. Every hardware access of the plug-in goes
// through these (and so through VEKIO). Memory-mapped accesses map the 4 KiB
// page holding the address, access it and unmap at once.
#pragma once

#include "os/include/WinApi.h"

// Result of the memory-mapped and configuration-space operations.
constexpr DWORD kAccessOk = 0;
constexpr DWORD kAccessUnmapped = 0x80000002;  // the page could not be mapped

// PCI configuration space is reached through ECAM at this fixed base.
constexpr DWORD kPciEcamBase = 0xE0000000;

BYTE PortRead8(WORD port);
DWORD PortRead32(WORD port);
void PortWrite8(WORD port, BYTE value);

// On kAccessUnmapped the destination is left untouched.
DWORD MmioRead8(DWORD address, BYTE* value);
DWORD MmioRead16(DWORD address, WORD* value);
DWORD MmioRead32(DWORD address, DWORD* value);
DWORD MmioWrite8(DWORD address, BYTE value);
DWORD MmioWrite16(DWORD address, WORD value);
DWORD MmioWrite32(DWORD address, DWORD value);

// ECAM address: base + bus << 20 + device << 15 + function << 12 + reg, with
// bus, device and function taken as 8-bit values and reg as a 16-bit value.
DWORD PciConfigAddress(BYTE bus, BYTE device, BYTE function, WORD reg);
DWORD PciConfigRead8(BYTE bus, BYTE device, BYTE function, WORD reg, BYTE* value);
DWORD PciConfigRead16(BYTE bus, BYTE device, BYTE function, WORD reg, WORD* value);
DWORD PciConfigRead32(BYTE bus, BYTE device, BYTE function, WORD reg, DWORD* value);
DWORD PciConfigWrite8(BYTE bus, BYTE device, BYTE function, WORD reg, BYTE value);
DWORD PciConfigWrite16(BYTE bus, BYTE device, BYTE function, WORD reg, WORD value);
DWORD PciConfigWrite32(BYTE bus, BYTE device, BYTE function, WORD reg, DWORD value);
