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
  for (UINT32 Msr = kPStateFirst; Msr <= kPStateLast; ++Msr) {
    const UINT64 PState = AsmReadMsr64(Msr);
    if ((PState & kPStateEnable) == 0) continue;
    const UINT64 Fid = PState & 0xFF;
    const UINT64 Did = (PState >> 8) & 0x3F;
    UINT64 Mhz;
    if (Did == 0)
      Mhz = 0;
    else if (Did >= 8 && Did <= 60)
      Mhz = Fid * 200 / Did;
    else
      Mhz = Fid * 25;
    gModule.CpuFrequency = Mhz * 1000000;
    return gModule.CpuFrequency;
  }
  return kUnknownFrequency;
}

UINT64 Stall2500ms(VOID) {
  const UINT64 End = ReadTsc() + GetCpuFrequency() * 2500000 / 1000000;
  while (ReadTsc() <= End) CpuPause();
  return 2500000;
}
