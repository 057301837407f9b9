// Group 0x13 through the host: the on/off value and the byte of
// "SetupLedData" it is stored in, with the second flag kept.
#include "tests/plugin/items/ItemHost.h"

namespace {

constexpr DWORD kS0 = 0x13060040;
constexpr DWORD kS5 = 0x13060044;

class LedItems : public ItemHost {
 protected:
  uint32_t Stored(uint32_t offset) {
    return sim::VariableBytes(board.variables(), sim::oem::kSetupLedDataName, sim::oem::kZelkSetupGuid, offset, 1);
  }
  void Store(uint32_t offset, uint32_t value) {
    ASSERT_TRUE(sim::SetVariableBytes(board.variables(), sim::oem::kSetupLedDataName, sim::oem::kZelkSetupGuid,
                                      offset, 1, value));
  }
};

struct LedCase {
  uint8_t stored;      // at load
  bool read_first;     // GetItem before the set
  DWORD get_value;     // what the read reports (when read_first)
  DWORD set_value;
  uint8_t now_stored;  // after the set
};

TEST_F(LedItems, StoredByteTable) {
  const LedCase cases[] = {
      {0, true, 1, 0, 3}, {0, true, 1, 1, 0}, {1, true, 0, 1, 2}, {1, true, 0, 0, 1},
      {2, true, 1, 0, 1}, {2, true, 1, 1, 2}, {3, true, 0, 1, 0}, {3, true, 0, 0, 3},
      {0, true, 1, 5, 3},  // neither on nor off
      {0, false, 0, 1, 2}, // the flag is learnt by a read only
      {0, true, 1, 0x100, 3},  // the low byte counts: 0 with flag 1
  };
  for (const LedCase& c : cases) {
    Store(3, c.stored);
    Store(4, 2);
    host.Unload();
    Load();
    if (c.read_first) {
      const ITEM_VALUE v = Get(kS0);
      EXPECT_EQ(v.Status, 1u);
      EXPECT_EQ(v.Value, c.get_value) << int(c.stored);
    }
    EXPECT_EQ(Set(kS0, c.set_value, 0).Status, 1u);
    EXPECT_EQ(Stored(3), c.now_stored) << int(c.stored) << " set " << c.set_value;
    EXPECT_EQ(Stored(4), 2u);  // the S5 byte is its own
    // The item keeps what it stored, whatever the firmware does later.
    Store(3, 1);
    EXPECT_EQ(Get(kS0).Value, c.now_stored == 1 || c.now_stored == 3 ? 0u : 1u);
  }
}

TEST_F(LedItems, DescriptorsAndTheS5Byte) {
  Store(4, 3);
  Load();
  for (DWORD id : {kS0, kS5}) {
    const ITEM_DESCRIPTOR d = DescribeId(id);
    EXPECT_EQ(d.Attributes, 0u);
    EXPECT_EQ(d.Default, 1);
    EXPECT_EQ(d.Step, 1);
    EXPECT_EQ(d.Count, 2);
  }
  EXPECT_STREQ(DescribeId(kS5).Name, "RGB LED S5 Switch");
  EXPECT_EQ(GetValue(kS5), 0u);
  Set(kS5, 1, 0);
  EXPECT_EQ(Stored(4), 0u);
}

TEST_F(LedItems, AStoreHeldByTheFirmwareIsNotWritten) {
  Load();
  Get(kS0);
  board.machine().WritePhys32(board.acpi().facs + 16, 2);  // the firmware owns the global lock
  const ITEM_VALUE v = Set(kS0, 0, 1);
  EXPECT_EQ(v.Status, 0u);  // reported nothing: the host sees a failure
  EXPECT_EQ(Stored(3), 2u);
}

}  // namespace
