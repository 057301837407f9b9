/*
 * Provides port access, memory-mapped register access of 1, 2 or 4 bytes, and PCI configuration
 * access built on the latter. A PCI call turns bus, device, function and register into a physical
 * address, and the MMIO functions pass it to one template that maps the page, performs the access
 * and unmaps. No mapping outlives its call, so each access pays for its own.
 */
#include "plugin/platform/Registers.h"

#include "os/include/Vekio.h"

BYTE PortRead8(WORD port) {
  DWORD value = 0;
  GetPortVal(port, &value, 1);
  return static_cast<BYTE>(value);
}

DWORD PortRead32(WORD port) {
  DWORD value = 0;
  GetPortVal(port, &value, 4);
  return value;
}

void PortWrite8(WORD port, BYTE value) { SetPortVal(port, value, 1); }

namespace {

constexpr DWORD kPageSize = 0x1000;

// Maps the page holding [address, address + width); an access that runs
// over the page end maps the following page too.
template <typename T>
DWORD AccessMmio(DWORD address, T* read_into, const T* write_from) {
  const DWORD page = address & ~(kPageSize - 1);
  const DWORD offset = address & (kPageSize - 1);
  // A DWORD at offset 0xFFE ends at 0x1002 and needs two pages; at 0xFFC it ends exactly at 0x1000
  // and one page is enough.
  const DWORD length = offset + sizeof(T) > kPageSize ? 2 * kPageSize : kPageSize;
  HANDLE handle = nullptr;
  PBYTE linear = MapPhysToLin(page, length, &handle);
  if (linear == nullptr) return kAccessUnmapped;
  // x86 allows unaligned register accesses; the type says so to the compiler.
  typedef T __attribute__((aligned(1))) AnyAlignment;
  // Volatile keeps the compiler from dropping or merging the access, which matters because device
  // registers can change or react on their own.
  volatile AnyAlignment* reg = reinterpret_cast<volatile AnyAlignment*>(linear + offset);
  if (read_into != nullptr) *read_into = *reg;
  if (write_from != nullptr) *reg = *write_from;
  UnmapPhysicalMemory(handle, linear);
  return kAccessOk;
}

}  // namespace

DWORD MmioRead8(DWORD address, BYTE* value) { return AccessMmio<BYTE>(address, value, nullptr); }
DWORD MmioRead16(DWORD address, WORD* value) { return AccessMmio<WORD>(address, value, nullptr); }
DWORD MmioRead32(DWORD address, DWORD* value) { return AccessMmio<DWORD>(address, value, nullptr); }
DWORD MmioWrite8(DWORD address, BYTE value) { return AccessMmio<BYTE>(address, nullptr, &value); }
DWORD MmioWrite16(DWORD address, WORD value) { return AccessMmio<WORD>(address, nullptr, &value); }
DWORD MmioWrite32(DWORD address, DWORD value) { return AccessMmio<DWORD>(address, nullptr, &value); }

// Bus 2, device 1, function 1, register 0x20 lies at the base plus 0x209020. The parts are added
// unmasked, so device must stay below 32, function below 8 and reg below 0x1000, or they carry
// into the next field.
DWORD PciConfigAddress(BYTE bus, BYTE device, BYTE function, WORD reg) {
  return kPciEcamBase + (static_cast<DWORD>(bus) << 20) + (static_cast<DWORD>(device) << 15) +
         (static_cast<DWORD>(function) << 12) + reg;
}

DWORD PciConfigRead8(BYTE bus, BYTE device, BYTE function, WORD reg, BYTE* value) {
  return MmioRead8(PciConfigAddress(bus, device, function, reg), value);
}
DWORD PciConfigRead16(BYTE bus, BYTE device, BYTE function, WORD reg, WORD* value) {
  return MmioRead16(PciConfigAddress(bus, device, function, reg), value);
}
DWORD PciConfigRead32(BYTE bus, BYTE device, BYTE function, WORD reg, DWORD* value) {
  return MmioRead32(PciConfigAddress(bus, device, function, reg), value);
}
// A write replaces the full width given, so changing single bits takes a read of the same register
// first.
DWORD PciConfigWrite8(BYTE bus, BYTE device, BYTE function, WORD reg, BYTE value) {
  return MmioWrite8(PciConfigAddress(bus, device, function, reg), value);
}
DWORD PciConfigWrite16(BYTE bus, BYTE device, BYTE function, WORD reg, WORD value) {
  return MmioWrite16(PciConfigAddress(bus, device, function, reg), value);
}
DWORD PciConfigWrite32(BYTE bus, BYTE device, BYTE function, WORD reg, DWORD value) {
  return MmioWrite32(PciConfigAddress(bus, device, function, reg), value);
}
