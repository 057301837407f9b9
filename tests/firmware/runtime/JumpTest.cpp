// SetJump/LongJump keep the callee-saved registers of the UEFI x64
// convention (RBX, RBP, RDI, RSI, R12-R15, RSP, XMM6-XMM15) and MXCSR: the
// probe (JumpProbe.S) loads known values, saves, clobbers them all, jumps
// back and reports what it finds.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/runtime/Jump.h"

extern "C" uint64_t RunJumpProbe(JUMP_CONTEXT* context, uint64_t* out);

namespace {

// Layout of `out`: [0] SetJump's second return, [1..8] RBX RBP RDI RSI
// R12 R13 R14 R15, [9] RSP after the resume, [10] RSP when SetJump was
// called (+8: as seen after its return), [11] MXCSR, [12..31] XMM6..XMM15.
constexpr uint64_t kPattern[] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333,
                                 0x4444444444444444, 0x5555555555555555, 0x6666666666666666,
                                 0x7777777777777777, 0x8888888888888888};

TEST(SetJumpLongJump, PreserveCalleeSavedRegistersAndMxcsr) {
  for (BOOLEAN shadow_stack_gate : {FALSE, TRUE}) {
    gJumpShadowStackEnabled = shadow_stack_gate;
    JUMP_CONTEXT context;
    std::memset(&context, 0xCC, sizeof context);
    uint64_t out[32] = {};
    RunJumpProbe(&context, out);
    EXPECT_EQ(out[0], 7u) << "LongJump value";
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[1 + i], kPattern[i]) << "general register " << i;
    EXPECT_EQ(out[9], out[10]) << "stack pointer";
    EXPECT_EQ(out[11] & 0xFFFF, 0x7F80u) << "MXCSR (round toward zero)";
    for (int x = 0; x < 10; ++x) {
      const uint64_t expected = 0xA0A0A0A000000000ull | static_cast<uint64_t>(x + 6);
      EXPECT_EQ(out[12 + 2 * x], expected) << "XMM" << x + 6 << " low";
      EXPECT_EQ(out[13 + 2 * x], expected) << "XMM" << x + 6 << " high";
    }
    // Shadow stacks are off in this process: nothing to record.
    EXPECT_EQ(context.Ssp, 0u);
    EXPECT_EQ(context.MxCsr & 0xFFFF, 0x7F80u);
  }
  gJumpShadowStackEnabled = FALSE;
}

}  // namespace
