// The halt display: 0xDEAD on port 0xE0, the code on port 0x80, then the
// bytes DE, AD and the code's four bytes (most significant first) one every
// 2.5 seconds on a two-digit POST display, forever.
#include "firmware/runtime/HardwarePrimitives.h"
#include "firmware/runtime/ModuleRuntime.h"

namespace {

constexpr UINT16 kHaltDisplayPort = 0xE0;
constexpr UINT16 kPostCodePort = 0x80;
constexpr UINT32 kDebugAgentLeaf = 0xBACCD00B;

// A debug agent answers CPUID 0xBACCD00B with EBX = 2 by setting SI.
BOOLEAN DebugAgentAnswers() {
  uint32_t Eax = kDebugAgentLeaf, Ebx = 2, Ecx = 0, Edx = 0, Esi = 0;
  SimFwCpuid(&Eax, &Ebx, &Ecx, &Edx, &Esi);
  return (Esi & 0xFFFF) != 0;
}

UINT64 RotateLeft(UINT64 Value, unsigned Bits) { return (Value << Bits) | (Value >> (64 - Bits)); }

}  // namespace

VOID DeadLoopWithCode(UINT32 Code) {
  if (!gModule.HaltDisplayEnabled) return;
  IoWrite16(kHaltDisplayPort, 0xDEAD);
  IoWrite32(kPostCodePort, Code);
  if (DebugAgentAnswers()) return;
  UINT64 Value = (0xFFFFDEAD00000000ull | Code) << 16;
  for (;;) {
    for (int i = 0; i < 6; ++i) {
      Value = RotateLeft(Value, 8);
      IoWrite32(kPostCodePort, static_cast<UINT32>(Value));
      Stall2500ms();
    }
    Value = RotateLeft(Value, 16);
  }
}
