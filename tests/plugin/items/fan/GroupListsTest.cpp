// Lists 3 and 5 as the host receives them: every registered item of groups
// 0x04 and 0x06 in build order with its name and descriptor, and the
// sixteen source lists built but never registered.
#include "tests/plugin/items/DeviceItemHost.h"

namespace {

// One row per item, with the descriptor values that Check compares field by field. The row's
// position in the table matters as well, because it is the expected registration order.
struct Expected {
  DWORD id;
  // Null means that the descriptor must have no name either, as in the first row of each table.
  const char* name;
  DWORD attributes;
  // Temperatures are in tenths of a degree, so the CPU limit of 95 C is 950.
  int32_t default_value;
  // Separate from the low limit, and the two may differ: the CPU fan has minimum 300 but low limit
  // 200.
  DWORD minimum;
  int32_t step;
  // Take this from the built item instead of working it out from the limits. +12V has 13200 -
  // 10800 + 1 = 2401, but the CPU row has 601, which is 950 - 350 + 1 and so ends at its default
  // instead of its high limit.
  int32_t count;
  int32_t low;
  int32_t high;
};

// Short names that keep a table row on one line. A 0 in that column means that no attribute is set
// at all.
constexpr DWORD R = kItemRange, S = kItemSensor, RO = kItemReadOnly;

// Group 0x04 in build order (the source lists 0x04070080-0x0407008F sit
// between "AERIX Multi Source Switch" and "Weighted Fan curve").
const Expected kList3[] = {
    {0x040600A0, nullptr, RO, 0x18, 0, 0, 0, 0, 0},
    {0x04060F02, "PLC Fan Association Flag", 0, 0, 0, 0, 0, 0, 0},
    {0x04060F03, "PLC Fan Dissociation Flag", 0, 0, 0, 0, 0, 0, 0},
    {0x04070010, "CPU Fan", 0, 0, 0, 1, 2, 0, 0},
    {0x04070070, "SYS Fan", 0, 0, 0, 1, 2, 0, 0},
    {0x04070060, "AUX0 Fan", 0, 0, 0, 1, 2, 0, 0},
    {0x04070050, "AUX1 Fan", 0, 0, 0, 1, 2, 0, 0},
    {0x04070040, "AUX2 Fan", 0, 0, 0, 1, 2, 0, 0},
    {0x04070030, "AUX3 Fan", 0, 0, 0, 1, 2, 0, 0},
    {0x04070000, "AUX4 Fan", 0, 0, 0, 1, 2, 0, 0},
    {0x04060018, "CPU fan PWM-DC", R, 0, 0, 0, 0, 0, 0},
    {0x04070078, "SYS fan PWM-DC", R, 0, 0, 0, 0, 0, 0},
    {0x04070068, "AUX0 fan PWM-DC", R, 0, 0, 0, 0, 0, 0},
    {0x04070058, "AUX1 fan PWM-DC", R, 0, 0, 0, 0, 0, 0},
    {0x04070048, "AUX2 fan PWM-DC", R, 0, 0, 0, 0, 0, 0},
    {0x04070038, "AUX3 fan PWM-DC", R, 0, 0, 0, 0, 0, 0},
    {0x04070008, "AUX4 fan PWM-DC", R, 0, 0, 0, 0, 0, 0},
    {0x040700F0, "Chassis Fan 1P1", R, 0, 0, 0, 0, 0, 0},
    {0x040700F2, "Chassis Fan 1P2", R, 0, 0, 0, 0, 0, 0},
    {0x040700F4, "Chassis Fan 1P3", R, 0, 0, 0, 0, 0, 0},
    {0x040D001D, "CPU Fan Low Speed Control Switch", R, 0, 0, 0, 0, 0, 0},
    {0x040D007D, "SYS Fan Low Speed Control Switch", R, 0, 0, 0, 0, 0, 0},
    {0x040D006D, "AUX0 Fan Low Speed Control Switch", R, 0, 0, 0, 0, 0, 0},
    {0x040D005D, "AUX1 Fan Low Speed Control Switch", R, 0, 0, 0, 0, 0, 0},
    {0x040D004D, "AUX2 Fan Low Speed Control Switch", R, 0, 0, 0, 0, 0, 0},
    {0x040D003D, "AUX3 Fan Low Speed Control Switch", R, 0, 0, 0, 0, 0, 0},
    {0x040D002B, "AERIX Multi Source Switch", R, 0, 0, 0, 0, 0, 0},
    {0x04060021, "Weighted Fan curve", R, 0, 0, 0, 0, 0, 0},
    {0x04060029, "EC Fan Step Up Unit", R, 0, 0, 0, 0, 0, 0},
    {0x0406002A, "EC Fan Step Down Unit", R, 0, 0, 0, 0, 0, 0},
    {0x04060027, "EC Fan Enable RPM Mode", R, 0, 0, 0, 0, 0, 0},
    {0x04060028, "EC Fan RPM Tolerance", R, 0, 0, 0, 0, 0, 0},
    {0x04070025, "Fan-off", R, 0, 0, 0, 0, 0, 0},
    {0x0406002C, "GPU Temperature", R, 0, 0, 0, 0, 0, 0},
    {0x0406002D, "DRAM Temperature", R, 0, 0, 0, 0, 0, 0},
    {0x0406002E, "Other Temperature", R, 0, 0, 0, 0, 0, 0},
};

// Group 0x06 on the default board: CPU limit 95 C, fan low-speed limit
// index 2 (Minimum 300 RPM) everywhere but the pump.
const Expected kList5[] = {
    {0x060600A0, nullptr, RO, 3, 0, 0, 0, 0, 0},
    {0x06030012, "CPU", S, 950, 350, 1, 601, 350, 1250},
    {0x06030015, "CPU Package", S, 1500, 350, 1, 1451, 350, 1800},
    {0x06030020, "Motherboard", S, 600, 350, 1, 551, 350, 900},
    {0x06030021, "VRM", S, 1100, 0, 1, 1401, 0, 1400},
    {0x06030022, "Chipset 1", S, 1000, 350, 1, 951, 350, 1300},
    {0x06030023, "Chipset 2", S, 1000, 350, 1, 951, 350, 1300},
    {0x06030024, "T Sensor", S, 1000, 350, 1, 951, 350, 1300},
    {0x06040013, "CPU Fan", S, 0, 300, 1, 7001, 200, 7200},
    {0x06040050, "CPU OPT Fan", S, 0, 300, 1, 7001, 200, 7200},
    {0x06040051, "Chassis Fan 1", S, 0, 300, 1, 7001, 200, 7200},
    {0x06040052, "Chassis Fan 1P1", S, 0, 300, 1, 7001, 200, 7200},
    {0x06040053, "Chassis Fan 1P2", S, 0, 300, 1, 7001, 200, 7200},
    {0x06040054, "Chassis Fan 1P3", S, 0, 300, 1, 7001, 200, 7200},
    {0x06040055, "Chassis Fan 2", S, 0, 300, 1, 7001, 200, 7200},
    {0x06040059, "Chassis Fan 3", S, 0, 300, 1, 7001, 200, 7200},
    {0x0604005D, "Chassis Fan 4", S, 0, 300, 1, 7001, 200, 7200},
    {0x0604005E, "Chassis Fan 5", S, 0, 300, 1, 7201, 0, 7200},
    {0x0604005F, "AIO Pump", S, 0, 0, 1, 7201, 0, 7200},
    {0x06020011, "CPU Core Voltage", S, 0, 0, 1, 1631, 0, 1630},
    {0x06020018, "CPU SOC Voltage", S, 0, 625, 1, 1076, 625, 1700},
    {0x06020080, "+12V", S, 0, 10800, 1, 2401, 10800, 13200},
    {0x06020081, "+5V", S, 0, 4500, 1, 1001, 4500, 5500},
    {0x06020082, "+3.3V", S, 0, 2970, 1, 661, 2970, 3630},
    {0x06020083, "CPU VDDIO / MC Voltage", S, 0, 1000, 1, 1001, 1000, 2000},
    {0x06020089, "Misc Voltage", S, 0, 625, 1, 877, 625, 1500},
    {0x0602008E, "Chipset0 VDD Voltage", S, 0, 800, 1, 601, 800, 1400},
    {0x0602008F, "Chipset1 VDD Voltage", S, 0, 800, 1, 601, 800, 1400},
    {0x06020090, "1.8V Standby Voltage", S, 0, 1500, 1, 1001, 1500, 2500},
    {0x06020092, "1.8V PLL Voltage", S, 0, 1500, 1, 1001, 1500, 2500},
};

// Compares what the host registered with the tables above. Group picks one group's descriptors out
// of the full list and Check walks them next to the table, so a missing, extra or moved item fails
// the test.
class GroupLists : public DeviceItemHost {
 protected:
  // The registered items of a group, in registration order.
  std::vector<ITEM_DESCRIPTOR> Group(DWORD group) {
    std::vector<ITEM_DESCRIPTOR> out;
    // The host's list holds several groups. Walking it by index keeps the registration order,
    // which the comparison depends on.
    for (size_t i = 0; i < host.Items().size(); ++i) {
      const ITEM_DESCRIPTOR d = Describe(i);
      // The top byte of an id is its group: 0x0406002C >> 24 is 4.
      if ((d.ItemId >> 24) == group) out.push_back(d);
    }
    return out;
  }
  // N is deduced from the table, so adding or removing a row changes the expected number of items
  // without a second edit.
  template <size_t N>
  void Check(DWORD group, const Expected (&expected)[N]) {
    const std::vector<ITEM_DESCRIPTOR> got = Group(group);
    // This has to stop the function rather than just record a failure, because the loop indexes
    // got up to N and would run past its end if fewer items were registered.
    ASSERT_EQ(got.size(), N);
    for (size_t i = 0; i < N; ++i) {
      const Expected& e = expected[i];
      const ITEM_DESCRIPTOR& d = got[i];
      // Reports the position, not the id, since a moved item shows up as a mismatch at its place
      // in the order. The checks below print the expected id.
      EXPECT_EQ(d.ItemId, e.id) << i;
      if (e.name == nullptr) {
        EXPECT_EQ(d.Name, nullptr) << std::hex << e.id;
      } else if (d.Name != nullptr) {
        EXPECT_STREQ(d.Name, e.name) << std::hex << e.id;
      } else {
        // A missing name gets its own failure that gives the id, apart from a name that is merely
        // different.
        ADD_FAILURE() << std::hex << e.id << " has no name";
      }
      EXPECT_EQ(d.Attributes, e.attributes) << std::hex << e.id;
      EXPECT_EQ(d.Default, e.default_value) << std::hex << e.id;
      EXPECT_EQ(d.Minimum, e.minimum) << std::hex << e.id;
      EXPECT_EQ(d.Step, e.step) << std::hex << e.id;
      EXPECT_EQ(d.Count, e.count) << std::hex << e.id;
      // No item of either group has labels, not even the fan items with two options, so the tables
      // have no column for it.
      EXPECT_EQ(d.Labels, nullptr) << std::hex << e.id;
      EXPECT_EQ(d.LowLimit, e.low) << std::hex << e.id;
      EXPECT_EQ(d.HighLimit, e.high) << std::hex << e.id;
    }
  }
};

TEST_F(GroupLists, FanControlItemsInBuildOrder) {
  Check(0x04, kList3);
  // Covers all sixteen ids, both ends included. The count in Check would already fail if one were
  // registered, but this names the id.
  for (DWORD id = 0x04070080; id <= 0x0407008F; ++id) EXPECT_FALSE(Registered(id)) << std::hex << id;
}

// The limits in this table depend on the board settings, so a change to the default board can
// require new rows here.
TEST_F(GroupLists, HardwareMonitorItemsInBuildOrder) { Check(0x06, kList5); }

}  // namespace
