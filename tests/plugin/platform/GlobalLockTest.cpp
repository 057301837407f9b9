// The ACPI global lock against firmware that holds it, releases it or never
// enables the lock event; every wait runs on the virtual clock.
#include "plugin/platform/GlobalLock.h"

#include <chrono>

#include "sim/win32/Win32Sim.h"
#include "tests/plugin/platform/PlatformFixture.h"

namespace {

constexpr uint32_t kOwned = 2;
constexpr uint32_t kPending = 1;

class GlobalLock : public PlatformTest {
 protected:
  explicit GlobalLock(const sim::BoardOptions& options = sim::BoardOptions()) : PlatformTest(options) {}
  uint64_t LockWordAddress() const { return board.acpi().facs + 16; }
  uint32_t LockWord() { return Phys32(LockWordAddress()); }
  void SetLockWord(uint32_t value) { board.machine().WritePhys32(LockWordAddress(), value); }
  uint64_t NowMs() { return board.machine().Clock().Milliseconds(); }
  // The release signals, in the order they reached the hardware.
  std::vector<std::pair<uint64_t, uint64_t>> Signals() {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const sim::IoEvent& e : board.machine().IoLog()) {
      if ((e.kind == sim::IoEvent::kPortOut && (e.address == 0x800 || e.address == 0x802)) ||
          (e.kind == sim::IoEvent::kMmioWrite && e.address == 0xFED80374))
        out.emplace_back(e.address, e.value);
    }
    return out;
  }
};

TEST_F(GlobalLock, AFreeLockIsTakenAndReleasedWithoutSignals) {
  EXPECT_EQ(AcquireGlobalLock(3000), 1u);
  EXPECT_EQ(LockWord(), kOwned);
  EXPECT_EQ(NowMs(), 0u);
  ReleaseGlobalLock();
  EXPECT_EQ(LockWord(), 0u);
  EXPECT_TRUE(Signals().empty());
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
}

TEST_F(GlobalLock, HeldByTheFirmwareItGivesUpAfterTheTriesAndLeavesPending) {
  SetLockWord(kOwned);
  const auto real_start = std::chrono::steady_clock::now();
  EXPECT_EQ(AcquireGlobalLock(3000), 0u);
  const auto real_elapsed = std::chrono::steady_clock::now() - real_start;
  EXPECT_EQ(LockWord(), kOwned | kPending);
  // One virtual millisecond per failed attempt.
  EXPECT_EQ(NowMs(), 3000u);
  EXPECT_LT(real_elapsed, std::chrono::seconds(2));
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
}

// The firmware frees the lock after the plug-in's n-th sleep. The attempt
// right after a change fails (it compares against the stale value and learns
// the new one), so with 3000 tries a lock freed after sleep 2998 is taken by
// attempt 3000 and one freed after sleep 2999 is not.
TEST_F(GlobalLock, TheTriesCountAttemptsExactly) {
  const struct {
    unsigned freed_after_sleeps;
    uint32_t result;
    uint32_t word_after;
    uint64_t elapsed_ms;
  } cases[] = {{2998, 1, kOwned, 2999}, {2999, 0, 0, 3000}};
  for (const auto& c : cases) {
    SetLockWord(kOwned);
    unsigned sleeps = 0;
    sim::win32::SetSleepObserver([&](uint32_t) {
      if (++sleeps == c.freed_after_sleeps) SetLockWord(0);
    });
    const uint64_t start = NowMs();
    EXPECT_EQ(AcquireGlobalLock(3000), c.result) << c.freed_after_sleeps;
    EXPECT_EQ(LockWord(), c.word_after) << c.freed_after_sleeps;
    EXPECT_EQ(NowMs() - start, c.elapsed_ms) << c.freed_after_sleeps;
    sim::win32::SetSleepObserver(nullptr);
  }
}

TEST_F(GlobalLock, ItIsNotReentrant) {
  ASSERT_EQ(AcquireGlobalLock(3000), 1u);
  EXPECT_EQ(AcquireGlobalLock(5), 0u);
  EXPECT_EQ(LockWord(), kOwned | kPending);
}

TEST_F(GlobalLock, AReleaseThatFindsPendingSignalsTheFirmware) {
  ASSERT_EQ(AcquireGlobalLock(3000), 1u);
  SetLockWord(kOwned | kPending);  // the firmware asked to be told
  board.chipset().pm.enable = 0x0120;
  board.chipset().pm.status = 0x0001;
  board.chipset().acpi_mmio[0x374] = 0x01;
  board.machine().ClearIoLog();
  ReleaseGlobalLock();
  EXPECT_EQ(LockWord(), 0u);
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {{0x802, 0x20}, {0x800, 0x21}, {0xFED80374, 0x81}};
  EXPECT_EQ(Signals(), expected);
  // Status bits are write-one-to-clear: the signals leave them clear, so a
  // later release signals again.
  EXPECT_EQ(board.chipset().acpi_mmio[0x374], 0x01);
  EXPECT_EQ(board.chipset().pm.status, 0x0000);
  ASSERT_EQ(AcquireGlobalLock(3000), 1u);
  SetLockWord(kOwned | kPending);
  board.machine().ClearIoLog();
  ReleaseGlobalLock();
  const std::vector<std::pair<uint64_t, uint64_t>> again = {{0x802, 0x20}, {0x800, 0x20}, {0xFED80374, 0x81}};
  EXPECT_EQ(Signals(), again);
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
}

TEST_F(GlobalLock, TheFadtComesFromGetSystemFirmwareTable) {
  ASSERT_EQ(AcquireGlobalLock(3000), 1u);
  ReleaseGlobalLock();
  EXPECT_EQ(MapsAt(board.acpi().fadt), 0u);
  EXPECT_EQ(MapsAt(board.acpi().rsdt), 0u);
  EXPECT_EQ(MapsAt(0xE0000), 0u);
  EXPECT_EQ(MapsAt(board.acpi().facs), 2u);
}

TEST_F(GlobalLock, AMissingFadtFailsTheAcquisitionWithoutTouchingPorts) {
  sim::win32::ClearAcpiTables();  // GetSystemFirmwareTable answers 0: not found
  board.machine().ClearIoLog();
  EXPECT_EQ(AcquireGlobalLock(3000), 0u);
  EXPECT_TRUE(board.machine().IoLog().empty());
  EXPECT_EQ(LockWord(), 0u);
}

class GlobalLockWithoutFirmwareTableApi : public GlobalLock {
 protected:
  static sim::BoardOptions Options() {
    sim::BoardOptions o;
    o.firmware_table_api = false;
    return o;
  }
  GlobalLockWithoutFirmwareTableApi() : GlobalLock(Options()) {}
};

TEST_F(GlobalLockWithoutFirmwareTableApi, TheFadtIsFoundThroughTheRsdtOnce) {
  ASSERT_EQ(AcquireGlobalLock(3000), 1u);
  ReleaseGlobalLock();
  ASSERT_EQ(AcquireGlobalLock(3000), 1u);
  EXPECT_EQ(MapsAt(0xE0000), 1u);
  EXPECT_EQ(MapsAt(board.acpi().rsdt), 1u);
}

class GlobalLockEventDisabled : public GlobalLock {
 protected:
  static sim::BoardOptions Options() {
    sim::BoardOptions o;
    o.global_lock_event_enabled = false;
    return o;
  }
  GlobalLockEventDisabled() : GlobalLock(Options()) {}
};

TEST_F(GlobalLockEventDisabled, ItGivesUpAfterTenSecondsOfVirtualTime) {
  const auto real_start = std::chrono::steady_clock::now();
  EXPECT_EQ(AcquireGlobalLock(3000), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(2));
  EXPECT_EQ(NowMs(), 10000u);
  EXPECT_EQ(Events(sim::IoEvent::kPortIn, 0x800).size(), 10001u);
  EXPECT_EQ(MapsAt(board.acpi().facs), 0u);
  EXPECT_EQ(LockWord(), 0u);
}

}  // namespace
