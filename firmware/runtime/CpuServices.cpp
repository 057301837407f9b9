// Processor frequency from the AMD P-state MSRs, and the TSC-based delay.
#include "firmware/runtime/ModuleRuntime.h"

namespace {

constexpr UINT32 kPStateFirst = 0xC0010064;
constexpr UINT32 kPStateLast = 0xC001006B;
constexpr UINT64 kPStateEnable = 1ull << 63;
constexpr UINT64 kUnknownFrequency = 256;

}  // namespace

UINT64 GetCpuFrequency(VOID) {
  if (gModule.CpuFrequency != 0) return gModule.CpuFrequency;
  // The first enabled P-state decides the result; later ones are not compared.
  for (UINT32 Msr = kPStateFirst; Msr <= kPStateLast; ++Msr) {
    const UINT64 PState = AsmReadMsr64(Msr);
    if ((PState & kPStateEnable) == 0) continue;
    const UINT64 Fid = PState & 0xFF;
    const UINT64 Did = (PState >> 8) & 0x3F;
    UINT64 Mhz;
    // Zero is caught before the division. Fid 144 with Did 8 gives 144 * 200 / 8 = 3600 MHz, with
    // Did 12 it gives 2400. A zero result also marks an empty cache, so the next call scans again.
    if (Did == 0)
      Mhz = 0;
    else if (Did >= 8 && Did <= 60)
      Mhz = Fid * 200 / Did;
    else
      Mhz = Fid * 25;
    gModule.CpuFrequency = Mhz * 1000000;
    return gModule.CpuFrequency;
  }
  // Not stored in gModule, so a later call repeats the scan.
  return kUnknownFrequency;
}

UINTN MicroSecondDelay(UINTN MicroSeconds) {
  const UINT64 Hz = GetCpuFrequency();
  // Split so that the product cannot overflow for any delay.
  const UINT64 Ticks = Hz / 1000000 * MicroSeconds + Hz % 1000000 * MicroSeconds / 1000000;
  WaitForTsc(ReadTsc() + Ticks);
  return MicroSeconds;
}

UINT64 Stall2500ms(VOID) { return MicroSecondDelay(2500000); }
