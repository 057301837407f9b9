// Group 0x0B through the host: what the items report, and the SMU messages
// and overclocking variable fields the board saw.
#include <array>

#include "sim/devices/smu/Smu.h"
#include "sim/machine/Cpu.h"
#include "tests/plugin/items/ItemHost.h"

namespace {

constexpr DWORD kVoltageDowngrade = 0x0B060025;
constexpr DWORD kLevelSwitch = 0x0B060010;
constexpr DWORD kTorqGear = 0x0B060023;
constexpr DWORD kSystemPerformance = 0x0B060001;
constexpr DWORD kTorqOptimized = 0x0B06004F;
constexpr DWORD kPbo = 0x0B060050;
constexpr DWORD kPptCtrl = 0x0B060060;
constexpr DWORD kPptLimit = 0x0B060061;
constexpr DWORD kPptValue = 0x0B060062;
constexpr DWORD kPptPsFlag = 0x0B060063;

// OCMR fields of the group: PBO/PPT mode byte, stored limit + 1, tuning state.
constexpr uint32_t kModeByte = 0x65;
constexpr uint32_t kStoredLimit = 0x69;
constexpr uint32_t kTuningState = 0x12;

class PowerItems : public ItemHost {
 protected:
  explicit PowerItems(const sim::ProcessorModel& model = sim::kModel19h61) : ItemHost(WithProcessor(model)) {}
  sim::smu::Smu& smu() { return board.smu(); }
  // Service-mailbox messages the SMU took, in order.
  std::vector<uint32_t> ServiceMessages() {
    std::vector<uint32_t> out;
    for (const auto& r : smu().Requests())
      if (!r.telemetry) out.push_back(r.message);
    return out;
  }
};

TEST_F(PowerItems, PptLimitIsSentInMilliwattsPersistedAndReadBackFromTheMetricsTable) {
  Load();
  smu().ClearRequests();
  const ITEM_VALUE set = Set(kPptLimit, 88, 1);
  EXPECT_EQ(set.Status, 1u);
  ASSERT_EQ(ServiceMessages(), std::vector<uint32_t>{0x3E});
  EXPECT_EQ(smu().Requests().back().arguments_in[0], 88000u);
  EXPECT_EQ(Ocmr(kModeByte, 1), 2u);
  EXPECT_EQ(Ocmr(kStoredLimit, 4), 89u);
  // The reading comes from the table the SMU copied to RAM after 4, 3, 3.
  smu().ClearRequests();
  EXPECT_EQ(GetValue(kPptLimit), 88u);
  std::vector<uint32_t> telemetry;
  for (const auto& r : smu().Requests()) telemetry.push_back(r.message);
  EXPECT_EQ(telemetry, (std::vector<uint32_t>{4, 3, 3}));
  EXPECT_TRUE(Traced("pStatus->value (58)\r\n"));
  // Without persist only the SMU hears of it.
  SetOcmr(kModeByte, 1, 0);
  Set(kPptLimit, 120, 2);
  EXPECT_EQ(smu().PptMilliwatts(), 120000u);
  EXPECT_EQ(Ocmr(kModeByte, 1), 0u);
  EXPECT_EQ(Ocmr(kStoredLimit, 4), 89u);
}

TEST_F(PowerItems, PptValueIsInTenthsOfAWatt) {
  smu().metrics[sim::smu::kMetricPptValue] = 61.57f;
  Load();
  EXPECT_EQ(GetValue(kPptValue), 615u);
  const ITEM_DESCRIPTOR d = DescribeId(kPptValue);
  EXPECT_EQ(d.Minimum, 0xFF000000u);
  EXPECT_EQ(d.Count, 10001);
  // Setting it only clears the record's value.
  const ITEM_VALUE v = Set(kPptValue, 500, 3);
  EXPECT_EQ(v.Value, 0u);
  EXPECT_EQ(v.Status, 1u);
}

TEST_F(PowerItems, AMetricsTableAbove4GiBReadsZero) {
  SetAutoDetect(0x2E, 4, 1);
  Load();
  const auto transfers = smu().TableTransfers();
  EXPECT_EQ(GetValue(kPptLimit), 0u);
  EXPECT_EQ(GetValue(kPptValue), 0u);
  EXPECT_GT(smu().TableTransfers(), transfers);  // the requests still go out
}

TEST_F(PowerItems, PptCtrlSwitchesBetweenMaximumAndPowerSavingLimits) {
  smu().tdp_watts = 105;  // maximum 142 W, power saving 90 W
  Load();
  smu().ClearRequests();
  Set(kPptCtrl, 1, 1);
  EXPECT_EQ(GetValue(kPptCtrl), 1u);
  EXPECT_EQ(smu().PptMilliwatts(), 90000u);
  EXPECT_EQ(Ocmr(kStoredLimit, 4), 91u);
  EXPECT_EQ(GetValue(kPptPsFlag), 1u);
  EXPECT_TRUE(Traced("ZelkPowerSavingTDP (5A)\r\n"));

  Set(kPptCtrl, 0, 1);
  EXPECT_EQ(smu().PptMilliwatts(), 142000u);
  EXPECT_EQ(Ocmr(kModeByte, 1), 0u);
  EXPECT_EQ(Ocmr(kStoredLimit, 4), 0u);
  // At the maximum limit the flag follows AutoDetectData 0x32.
  EXPECT_EQ(GetValue(kPptPsFlag), 1u);
}

TEST_F(PowerItems, PsFlagAtTheMaximumNeedsTheSelectionClear) {
  smu().tdp_watts = 105;
  SetAutoDetect(0x32, 4, 1);
  Load();
  Set(kPptLimit, 142, 2);
  EXPECT_EQ(GetValue(kPptPsFlag), 0u);
  Set(kPptLimit, 90, 2);
  EXPECT_EQ(GetValue(kPptPsFlag), 1u);
}

TEST_F(PowerItems, PboEnhancementWritesTheModeByte) {
  Load();
  EXPECT_EQ(DescribeId(kPbo).Attributes, 0x08000000u);
  const struct {
    DWORD value, flags;
    uint32_t stored;
    DWORD reads;
  } cases[] = {{1, 1, 3, 1}, {0, 1, 255, 0}, {1, 3, 3, 1}, {2, 1, 3, 1}};
  for (const auto& c : cases) {
    Set(kPbo, c.value, c.flags);
    EXPECT_EQ(Ocmr(kModeByte, 1), c.stored) << c.value;
  }
  // The mode byte item caches what it last stored; a fresh load reads it.
  SetOcmr(kModeByte, 1, 3);
  host.Unload();
  Load();
  EXPECT_EQ(GetValue(kPbo), 1u);
}

class PowerItemsWithoutPowerControl : public PowerItems {
 protected:
  PowerItemsWithoutPowerControl() { smu().overclock_capability = 0x1; }
};

TEST_F(PowerItemsWithoutPowerControl, PboIsReadOnlyButRegisteredAndIgnoresSets) {
  Load();
  ASSERT_TRUE(Registered(kPbo));
  EXPECT_EQ(DescribeId(kPbo).Attributes, 0x48000000u);
  SetOcmr(kModeByte, 1, 7);
  EXPECT_EQ(Set(kPbo, 1, 1).Status, 1u);
  EXPECT_EQ(Ocmr(kModeByte, 1), 7u);
}

TEST_F(PowerItems, TuningPresetStoresStateThreeThroughTheOcmrField) {
  Load();
  EXPECT_EQ(DescribeId(kTorqOptimized).Attributes, 0u);
  EXPECT_EQ(GetValue(kTorqOptimized), 0u);
  ITEM_VALUE v = Set(kTorqOptimized, 2, 0);
  EXPECT_EQ(v.Value, 3u);  // the caller's record is passed on
  EXPECT_EQ(v.Flags, 1u);
  EXPECT_EQ(Ocmr(kTuningState, 1), 3u);
  EXPECT_EQ(GetValue(kTorqOptimized), 1u);
  SetOcmr(kTuningState, 1, 0);
  Set(kTorqOptimized, 0, 1);
  EXPECT_EQ(Ocmr(kTuningState, 1), 0u);
}

TEST_F(PowerItems, TuningPresetIsReadOnlyWhenAutoDetected) {
  SetAutoDetect(0x37, 1, 1);
  Load();
  EXPECT_EQ(DescribeId(kTorqOptimized).Attributes, 0x40000000u);
  EXPECT_EQ(Set(kTorqOptimized, 1, 1).Status, 1u);
  EXPECT_EQ(Ocmr(kTuningState, 1), 0u);
}

class PowerItemsWithoutRatioControl : public PowerItems {
 protected:
  PowerItemsWithoutRatioControl() { smu().overclock_capability = 0x4; }
};

TEST_F(PowerItemsWithoutRatioControl, TuningPresetWithoutCapabilityDoesNothing) {
  Load();
  EXPECT_EQ(DescribeId(kTorqOptimized).Attributes, 0x40000000u);
  EXPECT_EQ(Set(kTorqOptimized, 1, 1).Status, 1u);
  EXPECT_EQ(Ocmr(kTuningState, 1), 0u);
}

TEST_F(PowerItems, SystemPerformanceLowersAndRestoresTheCoreVoltage) {
  auto& rail = board.vrm().RailAt(0);
  rail.offset_code = 0x0005;  // index 105
  Load();
  // Restoring before anything was saved leaves the voltage alone.
  Set(kSystemPerformance, 0, 0);
  EXPECT_EQ(GetValue(kSystemPerformance), 0u);
  EXPECT_EQ(rail.offset_code, 0x0005u);
  // 1 saves the voltage and applies it less this item's level-3 offset (0).
  Set(kSystemPerformance, 1, 0);
  EXPECT_EQ(GetValue(kSystemPerformance), 1u);
  EXPECT_EQ(rail.offset_code, 0x0005u);
  rail.offset_code = 0x0002;  // changed meanwhile: a second 1 keeps the first save
  Set(kSystemPerformance, 1, 0);
  EXPECT_EQ(rail.offset_code, 0x0005u);
  rail.offset_code = 0x0009;
  Set(kSystemPerformance, 0, 0);
  EXPECT_EQ(rail.offset_code, 0x0005u);
  EXPECT_EQ(GetValue(kSystemPerformance), 0u);
  // Other values re-apply the current voltage and become the mode.
  rail.offset_code = 0x0007;
  Set(kSystemPerformance, 2, 0);
  EXPECT_EQ(rail.offset_code, 0x0007u);
  EXPECT_EQ(GetValue(kSystemPerformance), 2u);
}

TEST_F(PowerItems, LevelsAndOffsetsStayInTheirOwnItems) {
  Load();
  Set(kLevelSwitch, 7, 0);
  EXPECT_EQ(GetValue(kLevelSwitch), 3u);
  Set(kLevelSwitch, 0x102, 0);  // the low byte counts
  EXPECT_EQ(GetValue(kLevelSwitch), 2u);
  // "Torq Gear CPU voltage" indexes its own level, which is still 0.
  Set(kTorqGear, 9, 0);
  EXPECT_EQ(GetValue(kTorqGear), 9u);
  EXPECT_EQ(GetValue(kSystemPerformance), 0u);
  EXPECT_EQ(DescribeId(kTorqGear).Step, 0x000FFD8F);
}

TEST_F(PowerItems, VoltageDowngradeReturnsFiveWords) {
  Load();
  std::array<DWORD, 8> buffer;
  buffer.fill(0xABABABAB);
  const ITEM_VALUE v = Get(kVoltageDowngrade, buffer.data(), sizeof buffer);
  EXPECT_EQ(v.Status, 1u);
  EXPECT_EQ(v.BufferSize, 20u);
  EXPECT_EQ(buffer[0], 0u);
  EXPECT_EQ(buffer[1], 0u);
  EXPECT_EQ(buffer[2], 0u);
  EXPECT_EQ(buffer[3], 0u);
  EXPECT_EQ(buffer[4], 0xFFFFFFFFu);
  EXPECT_EQ(buffer[5], 0xABABABABu);
  EXPECT_TRUE(Traced("Group0B C_PWX_VCORE_TBL pDescriptor\r\n"));
  // No room for the five words: nothing is written, the read fails.
  buffer.fill(0xABABABAB);
  EXPECT_EQ(Get(kVoltageDowngrade, buffer.data(), 16).Status, 0u);
  EXPECT_EQ(buffer[0], 0xABABABABu);
  EXPECT_EQ(Get(kVoltageDowngrade).Status, 0u);
  EXPECT_EQ(Set(kVoltageDowngrade, 1, 3).Status, 2u);
}

class PowerItemsUnknownProcessor : public PowerItems {
 protected:
  PowerItemsUnknownProcessor() : PowerItems(sim::kModel19h21) {}
};

TEST_F(PowerItemsUnknownProcessor, NoSmuServicesLeaveTheLimitsAtZero) {
  Load();
  EXPECT_EQ(DescribeId(kPbo).Attributes, 0x48000000u);
  EXPECT_EQ(GetValue(kPptLimit), 0u);
  EXPECT_EQ(GetValue(kPptValue), 0u);
  Set(kPptCtrl, 1, 1);
  Set(kPptLimit, 88, 0);
  EXPECT_TRUE(smu().Requests().empty());
  EXPECT_EQ(Ocmr(kStoredLimit, 4), 0u);
}

}  // namespace
