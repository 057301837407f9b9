// Hardware access for firmware code: ports, MMIO, MSRs, CPU instructions and
// the one conversion between physical addresses and pointers. All of it goes
// through the board primitives (HardwarePrimitives.h).
#pragma once

#include "uefi/UefiBaseType.h"

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);

UINT8 MmioRead8(EFI_PHYSICAL_ADDRESS Address);
UINT16 MmioRead16(EFI_PHYSICAL_ADDRESS Address);
UINT32 MmioRead32(EFI_PHYSICAL_ADDRESS Address);
UINT64 MmioRead64(EFI_PHYSICAL_ADDRESS Address);
VOID MmioWrite8(EFI_PHYSICAL_ADDRESS Address, UINT8 Value);
VOID MmioWrite16(EFI_PHYSICAL_ADDRESS Address, UINT16 Value);
VOID MmioWrite32(EFI_PHYSICAL_ADDRESS Address, UINT32 Value);
VOID MmioWrite64(EFI_PHYSICAL_ADDRESS Address, UINT64 Value);

// PCI configuration space through the configuration ports 0xCF8/0xCFC
// (offsets 0x100-0xFFF through the address register's bits 27:24).
UINT8 PciConfigRead8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset);
UINT16 PciConfigRead16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset);
UINT32 PciConfigRead32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset);
VOID PciConfigWrite8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset, UINT8 Value);
VOID PciConfigWrite16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset, UINT16 Value);
VOID PciConfigWrite32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset, UINT32 Value);

UINT64 AsmReadMsr64(UINT32 Index);
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value);
// Each output pointer may be null.
VOID AsmCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
VOID AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx);
UINT64 ReadTsc(VOID);
VOID CpuPause(VOID);
// Returns once the TSC has reached Target.
VOID WaitForTsc(UINT64 Target);
VOID WriteBackInvalidateCaches(VOID);
UINT64 AsmReadCr4(VOID);

// The one conversion between physical addresses and pointers (identity on
// real hardware, a fixed offset on the simulated board).
VOID* PhysicalToPointer(EFI_PHYSICAL_ADDRESS Address);
EFI_PHYSICAL_ADDRESS PointerToPhysical(CONST VOID* Pointer);
