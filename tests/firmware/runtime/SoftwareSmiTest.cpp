// A software SMI raised by an OS-side port write reaches the module's
// handler with the registers the OS side loaded; the handler's save-state
// writes come back to the OS side when the SMI returns.
#include "tests/firmware/runtime/ProbeFixture.h"

namespace {

TEST(SoftwareSmi, ReachesTheHandlerOfItsValueWithTheSavedRegisters) {
  probe::Board board;
  board.Configure(EFI_SUCCESS, 0x1D);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->RegisterStatus, EFI_SUCCESS);

  board.machine.Processor().SetCurrent(3);
  sim::SmiRegisters& regs = board.machine.Processor().Registers();
  regs = {0x11111111, 0x0D000000, 0x00000001, 0x44444444, 0x55555555, 0x66666666, 0x77777777};
  board.machine.PortOut(0xB3, 0x5A, 1);
  board.machine.PortOut(0xB2, 0x1C, 1);  // nobody's value
  EXPECT_EQ(p->LastSmi->Count, 0u);
  board.machine.PortOut(0xB2, 0x1D, 1);

  const PROBE_SMI_RECORD& smi = *p->LastSmi;
  ASSERT_EQ(smi.Count, 1u);
  EXPECT_EQ(smi.ReadStatus, EFI_SUCCESS);
  EXPECT_EQ(smi.CpuIndex, 3u);
  EXPECT_EQ(smi.CommandPort, 0x1D);
  EXPECT_EQ(smi.DataPort, 0x5A);
  EXPECT_EQ(smi.Rax, 0x11111111u);
  EXPECT_EQ(smi.Rbx, 0x0D000000u);
  EXPECT_EQ(smi.Rcx, 0x00000001u);
  EXPECT_EQ(smi.Rdx, 0x44444444u);
  EXPECT_EQ(smi.Rsi, 0x55555555u);
  EXPECT_EQ(smi.Rdi, 0x66666666u);
  EXPECT_EQ(smi.Rbp, 0x77777777u);
  // The handler answered in EAX; the other registers are as loaded.
  EXPECT_EQ(regs.eax, 0x0D000001u);
  EXPECT_EQ(regs.ebx, 0x0D000000u);
  EXPECT_EQ(regs.ebp, 0x77777777u);
}

TEST(SoftwareSmi, SecondHandlerForTheSameValueIsRefused) {
  probe::Board board;
  board.Configure(EFI_SUCCESS, 0x1E);
  RUNTIME_PROBE_PROTOCOL* first = board.Start("RuntimeProbeA");
  RUNTIME_PROBE_PROTOCOL* second = board.Start("RuntimeProbeB");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->RegisterStatus, EFI_SUCCESS);
  EXPECT_EQ(second->RegisterStatus, EFI_INVALID_PARAMETER);
  board.machine.PortOut(0xB2, 0x1E, 1);
  EXPECT_EQ(first->LastSmi->Count, 1u);
  EXPECT_EQ(second->LastSmi->Count, 0u);
}

}  // namespace
