// The halt display, the P-state frequency and the warm reset, against the
// simulated processor's MSRs, CPUID and ports, on the virtual clock.
#include "tests/firmware/runtime/ProbeFixture.h"

namespace {

constexpr uint64_t kStallNs = 2500000000ull;

TEST(DeadLoopWithCode, RotatesTheCodeOnThePostDisplayEveryTwoAndAHalfSeconds) {
  probe::Board board;
  board.SetNominalPState();
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  board.machine.ClearIoLog();
  // The first write is the code itself, then the rotation; the core takes
  // the processor back after a full cycle (6 bytes) and two more.
  const size_t kWrites = 1 + 8;
  board.core.halt_display_writes = kWrites - 1;
  const bool returned = probe::CallProbe(board.core, reinterpret_cast<const void*>(p->DeadLoop),
                                         [&] { p->DeadLoop(0x00080225); });
  ASSERT_FALSE(returned);
  ASSERT_EQ(board.core.Stops().size(), 1u);
  EXPECT_EQ(board.core.Stops()[0].kind, sim::smm::FirmwareStop::kHalt);
  EXPECT_EQ(board.core.Stops()[0].module, "RuntimeProbeA");
  EXPECT_EQ(board.core.Stops()[0].code, 0x00080225u);
  EXPECT_FALSE(board.core.Stops()[0].in_smi);
  const auto halt = probe::Writes(board.machine, 0xE0);
  ASSERT_EQ(halt.size(), 1u);
  EXPECT_EQ(halt[0].value, 0xDEADu);
  EXPECT_EQ(halt[0].size, 2u);
  const auto post = probe::Writes(board.machine, 0x80);
  ASSERT_EQ(post.size(), kWrites);
  EXPECT_EQ(post[0].value, 0x00080225u);
  const uint8_t expected[] = {0xDE, 0xAD, 0x00, 0x08, 0x02, 0x25, 0xDE, 0xAD};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(post[i + 1].value & 0xFF, expected[i]) << "display step " << i;
    EXPECT_EQ(post[i + 1].size, 4u);
    if (i > 0) {
      const uint64_t gap = post[i + 1].time_ns - post[i].time_ns;
      EXPECT_GE(gap, kStallNs);
      EXPECT_LT(gap, kStallNs + 1000000);  // one pause step of slack
    }
  }
  // The whole 32-bit word the display receives: V rotated (0xDEAD_cccc_cccc_0000).
  EXPECT_EQ(post[1].value, 0x250000DEu);
}

TEST(DeadLoopWithCode, ReturnsWhenADebugAgentAnswers) {
  probe::Board board;
  board.core.debug_agent = true;
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  board.machine.ClearIoLog();
  EXPECT_TRUE(probe::CallProbe(board.core, reinterpret_cast<const void*>(p->DeadLoop), [&] { p->DeadLoop(0x12345678); }));
  EXPECT_TRUE(board.core.Stops().empty());
  ASSERT_EQ(probe::Writes(board.machine, 0x80).size(), 1u);
  EXPECT_EQ(probe::Writes(board.machine, 0x80)[0].value, 0x12345678u);
}

TEST(DeadLoopWithCode, DoesNothingWhileTheDisplayIsOff) {
  sim::smm::SmmCoreConfig config;
  config.pcd_protocols = false;
  probe::Board board(config);
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  board.machine.ClearIoLog();
  p->DeadLoop(0x00080225);
  EXPECT_TRUE(board.machine.IoLog().empty());
}

struct FrequencyCase {
  const char* name;
  uint32_t msr;     // the first enabled P-state register (0: none enabled)
  uint64_t fid, did;
  uint64_t hz;
};

// A delay moves the one clock on by its length in one step (no spinning),
// and what falls due meanwhile (device time-outs, timer SMIs) runs at its
// time.
TEST(MicroSecondDelay, AdvancesTheClockOnTheTsc) {
  probe::Board board;
  board.SetNominalPState();  // 3.6 GHz, the TSC's rate
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  sim::VirtualClock& clock = board.machine.Clock();
  struct Case {
    UINTN us;
    uint64_t event_after_ns;  // an event scheduled before the delay
    bool event_runs;
  } cases[] = {{1500, 1000000, true}, {1, 2000, false}, {0, 1, false}, {2500000, kStallNs, true}};
  for (const auto& c : cases) {
    const uint64_t t0 = clock.Nanoseconds();
    uint64_t ran_at = 0;
    const auto event = clock.ScheduleAfter(c.event_after_ns, [&] { ran_at = clock.Nanoseconds(); });
    EXPECT_EQ(p->Delay(c.us), c.us);
    const uint64_t waited = clock.Nanoseconds() - t0;
    EXPECT_GE(waited, c.us * 1000u) << c.us;
    EXPECT_LT(waited, c.us * 1000u + 2) << c.us;  // to the nanosecond of the TSC tick
    EXPECT_EQ(ran_at != 0, c.event_runs) << c.us;
    if (c.event_runs) EXPECT_EQ(ran_at, t0 + c.event_after_ns) << c.us;
    clock.Cancel(event);
  }
}

class CpuFrequency : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(CpuFrequency, FromTheFirstEnabledPState) {
  const FrequencyCase& c = GetParam();
  probe::Board board;
  // A disabled P-state before the enabled one is skipped.
  board.machine.Processor().SetMsrAll(0xC0010064, (2u << 8) | 0x10);
  if (c.msr) board.machine.Processor().SetMsrAll(c.msr, (1ull << 63) | (c.did << 8) | c.fid);
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->CpuFrequency(), c.hz);
  // Cached once known: a later change of the MSR is not seen (256 and 0 are never cached).
  board.machine.Processor().SetMsrAll(0xC0010064, (1ull << 63) | (8u << 8) | 0x20);
  EXPECT_EQ(p->CpuFrequency(), c.hz == 256 || c.hz == 0 ? 800000000ull : c.hz);
}

INSTANTIATE_TEST_SUITE_P(
    PStates, CpuFrequency,
    ::testing::Values(FrequencyCase{"Did8", 0xC0010065, 0x90, 8, 3600000000ull},
                      FrequencyCase{"Did4", 0xC0010066, 0x40, 4, 1600000000ull},    // FID x 25 MHz
                      FrequencyCase{"Did61", 0xC001006B, 0x40, 61, 1600000000ull},  // above 60: FID x 25 MHz
                      FrequencyCase{"Did60", 0xC0010065, 0x96, 60, 500000000ull},
                      FrequencyCase{"Did7", 0xC0010065, 0x40, 7, 1600000000ull},  // below 8: FID x 25 MHz
                      FrequencyCase{"Did0", 0xC0010065, 0x90, 0, 0},              // 0 Hz, so never cached
                      FrequencyCase{"None", 0, 0, 0, 256}),
    [](const auto& info) { return std::string(info.param.name); });

struct ResetCase {
  const char* name;
  uint32_t signature;  // CPUID 0x80000001 EAX
  bool resets;
};

class WarmReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(WarmReset, ResetsOnlyTheProcessorsItServes) {
  probe::Board board;
  board.machine.Processor().SetCpuid(0x80000001, 0, {GetParam().signature, 0, 0, 0});
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  board.machine.ClearIoLog();
  const bool returned = probe::CallProbe(board.core, reinterpret_cast<const void*>(p->Reset), [&] { p->Reset(); });
  EXPECT_EQ(returned, !GetParam().resets);
  EXPECT_EQ(board.core.Stops().size(), GetParam().resets ? 1u : 0u);
  if (GetParam().resets) {
    EXPECT_EQ(board.core.Stops()[0].kind, sim::smm::FirmwareStop::kReset);
    EXPECT_EQ(board.core.Stops()[0].code, 0x06u);
  }
  const auto writes = probe::Writes(board.machine, 0xCF9);
  if (GetParam().resets) {
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].value, 0x02u);
    EXPECT_EQ(writes[1].value, 0x06u);
    EXPECT_EQ(board.machine.ResetCount(), 1u);
  } else {
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(board.machine.ResetCount(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Processors, WarmReset,
                         ::testing::Values(ResetCase{"Family19Model61", 0x00A60F12, true},
                                           ResetCase{"Family19Model75", 0x00A70F52, true},
                                           ResetCase{"Family19Model21", 0x00A20F10, false},
                                           ResetCase{"Family1AModel44", 0x00B40F40, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
