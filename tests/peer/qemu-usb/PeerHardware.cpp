// The runtime's hardware primitives on real hardware (the peer image runs
// on QEMU's machine with the first 4 GiB identity-mapped): ports through
// in/out, MMIO through volatile loads and stores, physical address =
// pointer. Also the routines the compiler may call on its own.
#include "firmware/runtime/Hardware.h"
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/usb_runtime/hc/UsbHc.h"

UINT8 IoRead8(UINT16 Port) {
  UINT8 v;
  __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(Port));
  return v;
}
UINT16 IoRead16(UINT16 Port) {
  UINT16 v;
  __asm__ volatile("inw %1, %0" : "=a"(v) : "Nd"(Port));
  return v;
}
namespace {
UINT32 InPort32(UINT16 Port) {
  UINT32 v;
  __asm__ volatile("inl %1, %0" : "=a"(v) : "Nd"(Port));
  return v;
}

// The PM timer as the drivers see it here: QEMU's timer, slowed down
// kPmTimerSlowdown times. Under TCG the timer follows the host's clock, but
// the emulated controllers only move when QEMU's main loop gets the host CPU;
// on a loaded host they were seen to lag tens of milliseconds behind it (an
// EHCI controller taking 47 ms to halt, against 2 ms on hardware), so the
// drivers' bounded waits ran out before the controller had acted. Slowed
// down, every wait still has a bound (a controller that never answers, or
// answers wrongly, still fails), only a longer one in host time. The drivers
// take differences modulo 2^24; the slowed count keeps that width.
constexpr UINT32 kPmTimerSlowdown = 32;
UINT32 gPmRawLast = 0;
UINT64 gPmRawTicks = 0;
BOOLEAN gPmStarted = FALSE;

UINT32 SlowPmTimer(UINT16 Port) {
  const UINT32 raw = InPort32(Port) & 0xFFFFFFu;
  if (gPmStarted) gPmRawTicks += (raw - gPmRawLast) & 0xFFFFFFu;
  gPmStarted = TRUE;
  gPmRawLast = raw;
  return static_cast<UINT32>(gPmRawTicks / kPmTimerSlowdown) & 0xFFFFFFu;
}
}  // namespace

UINT32 IoRead32(UINT16 Port) {
  if (Port == gUsbPmTimerPort) return SlowPmTimer(Port);
  return InPort32(Port);
}
VOID IoWrite8(UINT16 Port, UINT8 Value) { __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite16(UINT16 Port, UINT16 Value) { __asm__ volatile("outw %0, %1" : : "a"(Value), "Nd"(Port)); }
VOID IoWrite32(UINT16 Port, UINT32 Value) { __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(Port)); }

UINT8 MmioRead8(EFI_PHYSICAL_ADDRESS A) { return *reinterpret_cast<volatile UINT8*>(A); }
UINT16 MmioRead16(EFI_PHYSICAL_ADDRESS A) { return *reinterpret_cast<volatile UINT16*>(A); }
UINT32 MmioRead32(EFI_PHYSICAL_ADDRESS A) { return *reinterpret_cast<volatile UINT32*>(A); }
UINT64 MmioRead64(EFI_PHYSICAL_ADDRESS A) { return *reinterpret_cast<volatile UINT64*>(A); }
VOID MmioWrite8(EFI_PHYSICAL_ADDRESS A, UINT8 V) { *reinterpret_cast<volatile UINT8*>(A) = V; }
VOID MmioWrite16(EFI_PHYSICAL_ADDRESS A, UINT16 V) { *reinterpret_cast<volatile UINT16*>(A) = V; }
VOID MmioWrite32(EFI_PHYSICAL_ADDRESS A, UINT32 V) { *reinterpret_cast<volatile UINT32*>(A) = V; }
VOID MmioWrite64(EFI_PHYSICAL_ADDRESS A, UINT64 V) { *reinterpret_cast<volatile UINT64*>(A) = V; }

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 lo, hi;
  __asm__ volatile("rdmsr" : "=a"(lo), "=d"(hi) : "c"(Index));
  return lo | static_cast<UINT64>(hi) << 32;
}
VOID AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ volatile("wrmsr" : : "c"(Index), "a"(static_cast<UINT32>(Value)), "d"(static_cast<UINT32>(Value >> 32)));
}
VOID AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 a, b, c, d;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(Leaf), "c"(SubLeaf));
  if (Eax) *Eax = a;
  if (Ebx) *Ebx = b;
  if (Ecx) *Ecx = c;
  if (Edx) *Edx = d;
}
VOID AsmCpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  AsmCpuidEx(Leaf, 0, Eax, Ebx, Ecx, Edx);
}
UINT64 ReadTsc(VOID) {
  UINT32 lo, hi;
  __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return lo | static_cast<UINT64>(hi) << 32;
}
VOID CpuPause(VOID) { __asm__ volatile("pause"); }
VOID WriteBackInvalidateCaches(VOID) { __asm__ volatile("wbinvd"); }
UINT64 AsmReadCr4(VOID) {
  UINT64 v;
  __asm__ volatile("mov %%cr4, %0" : "=r"(v));
  return v;
}
VOID* PhysicalToPointer(EFI_PHYSICAL_ADDRESS Address) { return reinterpret_cast<VOID*>(Address); }
EFI_PHYSICAL_ADDRESS PointerToPhysical(CONST VOID* Pointer) { return reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Pointer); }

extern "C" {
void* memcpy(void* d, const void* s, size_t n) { return CopyMem(d, s, n); }
void* memmove(void* d, const void* s, size_t n) { return CopyMem(d, s, n); }
void* memset(void* b, int v, size_t n) { return SetMem(b, n, static_cast<UINT8>(v)); }
int memcmp(const void* a, const void* b, size_t n) {
  const INTN d = CompareMem(a, b, n);
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}
}
