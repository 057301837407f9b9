// The CPUID seam answers from the simulated processor the thread runs on.
#include "plugin/platform/Cpuid.h"

#include "tests/plugin/platform/PlatformFixture.h"

namespace {

using Cpuid = PlatformTest;

TEST_F(Cpuid, AnswersFromTheBoardsProcessor) {
  board.machine().Processor().SetCpuid(0x80000026, 3, {0x11, 0x22, 0x33, 0x44});
  uint32_t regs[4] = {};
  PlatformCpuid(0x80000026, 3, regs);
  EXPECT_EQ(regs[0], 0x11u);
  EXPECT_EQ(regs[1], 0x22u);
  EXPECT_EQ(regs[2], 0x33u);
  EXPECT_EQ(regs[3], 0x44u);
  PlatformCpuid(0x80000001, 0, regs);
  EXPECT_EQ(regs[0], board.machine().Processor().Cpuid(0x80000001, 0).eax);
}

}  // namespace
