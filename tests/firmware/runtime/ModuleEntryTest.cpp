// ModuleEntry: the entry routine's status is the image's status; an error
// runs the destructors (the SMRAM map goes back to the pool), anything else
// keeps the module resident with its map.
#include "tests/firmware/runtime/ProbeFixture.h"
#include "uefi/DxeServices.h"

namespace {

struct EntryCase {
  EFI_STATUS status;
  bool destructors_run;
};

class ModuleEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ModuleEntryTest, EntryStatusAndDestructors) {
  probe::Board board;
  board.Configure(GetParam().status);
  EFI_STATUS status = 0;
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA", &status);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(status, GetParam().status);
  EXPECT_EQ(p->Context->EntryStatus, GetParam().status);
  EXPECT_EQ(board.core.Modules().back().resident, !GetParam().destructors_run);
  if (GetParam().destructors_run) {
    EXPECT_EQ(p->Context->SmramMap, nullptr);
    EXPECT_EQ(p->Context->SmramCount, 0u);
  } else {
    ASSERT_NE(p->Context->SmramMap, nullptr);
    EXPECT_TRUE(board.core.SmramPool().IsLiveBlock(board.core.PhysicalAddress(p->Context->SmramMap)));
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, ModuleEntryTest,
                         ::testing::Values(EntryCase{EFI_SUCCESS, false}, EntryCase{EFI_WARN_STALE_DATA, false},
                                           EntryCase{EFI_DEVICE_ERROR, true}, EntryCase{EFI_LOAD_ERROR, true}));

TEST(ModuleEntry, ErrorReturnsTheSmramMapToThePool) {
  probe::Board board;
  board.Configure(EFI_UNSUPPORTED);
  const size_t live_before = board.core.SmramPool().LiveBlocks();
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  // What stays: the working arena; the map is gone.
  EXPECT_EQ(board.core.SmramPool().LiveBlocks(), live_before + 1);
  EXPECT_NE(p->Context->WorkingArena, nullptr);
}

// The common steps and the probe's profile (all four module-specific steps).
TEST(LibraryConstructors, BindTheModuleContext) {
  probe::Board board;
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  MODULE_CONTEXT& m = *p->Context;
  EXPECT_EQ(m.ImageHandle, board.core.Modules().back().image);
  EXPECT_EQ(m.SystemTable, board.core.SystemTable());
  EXPECT_EQ(m.BootServices, board.core.BootServices());
  EXPECT_EQ(m.Smst, board.core.Smst());
  EXPECT_EQ(m.RuntimeServices, board.core.SmmRuntimeServices());  // SMM runtime-services switch
  EXPECT_EQ(m.HobList, board.core.HobList());
  EXPECT_TRUE(m.HaltDisplayEnabled);
  EXPECT_FALSE(m.InSmm);  // only InitSmmServices sets it
  EXPECT_NE(m.BufferValidation, nullptr);
  EXPECT_EQ(m.WorkingArenaSize, 0x10000u);
  EXPECT_TRUE(board.core.SmramPool().IsLiveBlock(board.core.PhysicalAddress(m.WorkingArena)));
  ASSERT_NE(m.DxeServices, nullptr);  // the board's DXE services table
  EXPECT_EQ(static_cast<EFI_DXE_SERVICES*>(m.DxeServices)->Hdr.Signature, DXE_SERVICES_SIGNATURE);
}

TEST(LibraryConstructors, MissingPlatformProtocolsLeaveFeaturesOff) {
  sim::smm::SmmCoreConfig config;
  config.pcd_protocols = false;
  config.buffer_validation = false;
  config.smm_runtime_services = false;
  config.smm_access2 = false;
  probe::Board board(config);
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->Context->HaltDisplayEnabled);
  EXPECT_EQ(p->Context->PcdProtocol, nullptr);
  EXPECT_EQ(p->Context->BufferValidation, nullptr);
  EXPECT_EQ(p->Context->SmramMap, nullptr);
  EXPECT_EQ(p->Context->RuntimeServices, board.core.RuntimeServices());
}

// UnloadAll leaves a fresh platform: a module loaded again starts with new
// globals and installs the registry anew.
TEST(UnloadAll, ModulesStartFreshAfterwards) {
  probe::Board board;
  board.Configure(EFI_SUCCESS, 0x1D);
  ASSERT_NE(board.Start("RuntimeProbeA"), nullptr);
  board.core.UnloadAll();
  EXPECT_TRUE(board.core.SmmProtocols().HandlesWith(gRuntimeProbeProtocolGuid).empty());
  EXPECT_TRUE(board.core.BootProtocols().HandlesWith(gSharedDataRegistryProtocolGuid).empty());
  board.machine.PortOut(0xB2, 0x1D, 1);  // no handler left behind
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->RegisterStatus, EFI_SUCCESS);
  EXPECT_EQ(p->LastSmi->Count, 0u);
  EXPECT_EQ(board.core.BootProtocols().HandlesWith(gSharedDataRegistryProtocolGuid).size(), 1u);
}

}  // namespace
