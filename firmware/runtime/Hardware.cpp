/*
 * Carries out port, MMIO, MSR, CPUID, timestamp and cache operations by forwarding them to the
 * SimFw primitives, with the access width passed in bytes. PCI configuration access is built on
 * top of the port functions: an address write selects a dword, then a data port access moves the
 * value. Those two steps form a pair, so nothing else may write the address port between them.
 * Pointer conversion works by adding or subtracting one base address.
 */
#include "firmware/runtime/Hardware.h"

#include "firmware/runtime/HardwarePrimitives.h"

UINT8 IoRead8(UINT16 Port) { return static_cast<UINT8>(SimFwIoRead(Port, 1)); }
UINT16 IoRead16(UINT16 Port) { return static_cast<UINT16>(SimFwIoRead(Port, 2)); }
UINT32 IoRead32(UINT16 Port) { return SimFwIoRead(Port, 4); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { SimFwIoWrite(Port, Value, 1); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { SimFwIoWrite(Port, Value, 2); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { SimFwIoWrite(Port, Value, 4); }

UINT8 MmioRead8(EFI_PHYSICAL_ADDRESS Address) { return static_cast<UINT8>(SimFwMmioRead(Address, 1)); }
UINT16 MmioRead16(EFI_PHYSICAL_ADDRESS Address) { return static_cast<UINT16>(SimFwMmioRead(Address, 2)); }
UINT32 MmioRead32(EFI_PHYSICAL_ADDRESS Address) { return static_cast<UINT32>(SimFwMmioRead(Address, 4)); }
UINT64 MmioRead64(EFI_PHYSICAL_ADDRESS Address) { return SimFwMmioRead(Address, 8); }
VOID MmioWrite8(EFI_PHYSICAL_ADDRESS Address, UINT8 Value) { SimFwMmioWrite(Address, Value, 1); }
VOID MmioWrite16(EFI_PHYSICAL_ADDRESS Address, UINT16 Value) { SimFwMmioWrite(Address, Value, 2); }
VOID MmioWrite32(EFI_PHYSICAL_ADDRESS Address, UINT32 Value) { SimFwMmioWrite(Address, Value, 4); }
VOID MmioWrite64(EFI_PHYSICAL_ADDRESS Address, UINT64 Value) { SimFwMmioWrite(Address, Value, 8); }

namespace {

constexpr UINT16 kPciAddressPort = 0xCF8;
constexpr UINT16 kPciDataPort = 0xCFC;

// Selects the dword holding Offset; returns the data port of its byte.
UINT16 PciSelect(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset) {
  // Bit 31 enables the configuration cycle, and offset bits 11:8 move to bits 27:24. Bus 0, device
  // 0x14, function 3, offset 0x1A2 gives 0x8100A3A0. The masks drop excess bits, so device 32
  // would select device 0.
  const UINT32 Address = 0x80000000u | (static_cast<UINT32>(Offset & 0xF00u) << 16) | (static_cast<UINT32>(Bus) << 16) |
                         (static_cast<UINT32>(Device & 0x1Fu) << 11) | (static_cast<UINT32>(Function & 7u) << 8) |
                         (Offset & 0xFCu);
  IoWrite32(kPciAddressPort, Address);
  // The address register ignores the byte position, so the low two offset bits move to the data
  // port: offset 0x1A2 uses 0xCFE.
  return static_cast<UINT16>(kPciDataPort + (Offset & 3u));
}

}  // namespace

UINT8 PciConfigRead8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset) {
  // PciSelect is an argument, so its address write has finished before the data port is read. The
  // other accessors rely on the same order.
  return IoRead8(PciSelect(Bus, Device, Function, Offset));
}
UINT16 PciConfigRead16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset) {
  // The two bytes must lie in one dword, so pass an even offset.
  return IoRead16(PciSelect(Bus, Device, Function, Offset));
}
UINT32 PciConfigRead32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset) {
  // Pass a multiple of four, so that the access covers exactly the four data ports from 0xCFC.
  return IoRead32(PciSelect(Bus, Device, Function, Offset));
}
VOID PciConfigWrite8(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset, UINT8 Value) {
  IoWrite8(PciSelect(Bus, Device, Function, Offset), Value);
}
VOID PciConfigWrite16(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset, UINT16 Value) {
  IoWrite16(PciSelect(Bus, Device, Function, Offset), Value);
}
VOID PciConfigWrite32(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset, UINT32 Value) {
  IoWrite32(PciSelect(Bus, Device, Function, Offset), Value);
}

UINT64 AsmReadMsr64(UINT32 Index) { return SimFwReadMsr(Index); }
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) { SimFwWriteMsr(Index, Value); }

VOID AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  // The primitive updates its arguments in place, so the inputs are loaded into locals: the leaf
  // in EAX, the sub-leaf in ECX. The SI result is dropped here; the halt code calls the primitive
  // directly to see it.
  uint32_t a = Leaf, b = 0, c = SubLeaf, d = 0, si = 0;
  SimFwCpuid(&a, &b, &c, &d, &si);
  if (Eax) *Eax = a;
  if (Ebx) *Ebx = b;
  if (Ecx) *Ecx = c;
  if (Edx) *Edx = d;
}

VOID AsmCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  // Passes sub-leaf 0 so that leaves which read ECX give a repeatable answer.
  AsmCpuidEx(Leaf, 0, Eax, Ebx, Ecx, Edx);
}

UINT64 ReadTsc(VOID) { return SimFwReadTsc(); }
VOID CpuPause(VOID) { SimFwPause(); }
VOID WaitForTsc(UINT64 Target) { SimFwWaitForTsc(Target); }
VOID WriteBackInvalidateCaches(VOID) { SimFwWbinvd(); }
UINT64 AsmReadCr4(VOID) { return SimFwReadCr4(); }

// Address 0 becomes the base itself, which is not null unless the base is zero, so test the
// address before converting.
VOID* PhysicalToPointer(EFI_PHYSICAL_ADDRESS Address) { return SimFwPhysicalBase() + Address; }

// Undoes PhysicalToPointer by subtracting the same base. A null pointer does not give 0 when the
// base is nonzero: the unsigned subtraction wraps to a large address.
EFI_PHYSICAL_ADDRESS PointerToPhysical(CONST VOID* Pointer) {
  return static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<uintptr_t>(Pointer) -
                                           reinterpret_cast<uintptr_t>(SimFwPhysicalBase()));
}
