// A software SMI raised by an OS-side port write reaches the module's
// handler with the registers the OS side loaded; the handler's save-state
// writes come back to the OS side when the SMI returns.
#include "tests/firmware/runtime/ProbeFixture.h"
#include "uefi/SmmSwDispatch2.h"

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

namespace {

// A module that halts inside its SMI handler: the core takes the processor
// back, records the halt and leaves SMM, so the next SMI is served.
TEST(HaltInsideAnSmi, TheNextSmiIsServed) {
  probe::Board board;
  board.Configure(EFI_SUCCESS, 0x1D);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  sim::SmiRegisters& regs = board.machine.Processor().Registers();
  regs = {};
  regs.ebx = PROBE_HALT_REQUEST;
  regs.ecx = 0x000A0042;
  board.machine.PortOut(0xB2, 0x1D, 1);
  ASSERT_EQ(p->LastSmi->Count, 1u);
  EXPECT_FALSE(board.machine.InSmm());
  ASSERT_EQ(board.core.Stops().size(), 1u);
  const sim::smm::FirmwareStop& stop = board.core.Stops()[0];
  EXPECT_EQ(stop.kind, sim::smm::FirmwareStop::kHalt);
  EXPECT_EQ(stop.module, "RuntimeProbeA");
  EXPECT_EQ(stop.code, 0x000A0042u);
  EXPECT_TRUE(stop.in_smi);
  const auto halt = probe::Writes(board.machine, 0xE0);
  ASSERT_EQ(halt.size(), 1u);
  EXPECT_EQ(halt[0].value, 0xDEADu);

  regs.ebx = 0x100;
  board.machine.PortOut(0xB2, 0x1D, 1);
  EXPECT_EQ(p->LastSmi->Count, 2u);
  EXPECT_EQ(regs.eax, 0x101u);  // served: the handler answered
  EXPECT_EQ(board.core.Stops().size(), 1u);
  EXPECT_TRUE(board.core.Modules().back().resident);
}

unsigned g_counted = 0;
EFI_STATUS EFIAPI CountingHandler(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) {
  ++g_counted;
  return EFI_SUCCESS;
}

// A module that halts in its entry is recorded as stopped and unloaded: its
// SMI handler and protocol are gone, and the core starts the next module.
TEST(HaltInTheEntry, RecordsAndUnloadsTheModule) {
  probe::Board board;
  board.Configure(EFI_SUCCESS, 0x1D, PROBE_HALT_IN_ENTRY);
  std::vector<uint8_t> unserved;
  board.core.SetFallbackSmiHandler([&](uint8_t command) { unserved.push_back(command); });
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ(board.Start("RuntimeProbeA", &status), nullptr);  // its protocol went with it
  EXPECT_EQ(status, EFI_ABORTED);
  const sim::smm::LoadedModule& module = board.core.Modules().back();
  EXPECT_EQ(module.name, "RuntimeProbeA");
  EXPECT_TRUE(module.stopped);
  EXPECT_FALSE(module.resident);
  EXPECT_EQ(module.stop.code, PROBE_ENTRY_HALT_CODE);
  EXPECT_EQ(module.stop.module, "RuntimeProbeA");
  EXPECT_FALSE(module.stop.in_smi);
  board.machine.PortOut(0xB2, 0x1D, 1);
  EXPECT_EQ(unserved, (std::vector<uint8_t>{0x1D}));

  // The value is free again: a handler registered now is served.
  void* interface = nullptr;
  ASSERT_EQ(board.core.Smst()->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  auto* sw = static_cast<EFI_SMM_SW_DISPATCH2_PROTOCOL*>(interface);
  EFI_SMM_SW_REGISTER_CONTEXT context{0x1D};
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(sw->Register(sw, CountingHandler, &context, &handle), EFI_SUCCESS);
  board.machine.PortOut(0xB2, 0x1D, 1);
  EXPECT_EQ(g_counted, 1u);
  EXPECT_EQ(unserved.size(), 1u);
}

}  // namespace
