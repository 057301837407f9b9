// Cached items over their backing stores on the simulated board: CMOS bit
// fields through the port pairs and firmware-variable fields through the
// mailbox.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "plugin/core/CachedItem.h"
#include "plugin/core/EntryPoints.h"
#include "plugin/platform/AcpiTables.h"
#include "plugin/platform/GlobalLock.h"
#include "plugin/platform/VariableMailbox.h"
#include "sim/board/Board.h"

namespace {

ITEM_DESCRIPTOR Descriptor(DWORD id, int32_t default_value) {
  ITEM_DESCRIPTOR d{};
  d.ItemId = id;
  d.Default = default_value;
  return d;
}

ITEM_VALUE Get(C_ITEM& item) {
  ITEM_VALUE v{};
  DispatchGet(&item, &v);
  return v;
}

ITEM_VALUE Set(C_ITEM& item, DWORD value, DWORD flags) {
  ITEM_VALUE v{};
  v.Value = value;
  v.Flags = flags;
  DispatchSet(&item, &v);
  return v;
}

class CachedItems : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetAcpiDiscovery();
    ForgetGlobalLockDiscovery();
    ForgetMailbox();
  }
  // Port accesses since the last ClearIoLog, as (kind, port, value).
  std::vector<std::tuple<int, uint64_t, uint64_t>> PortTraffic() {
    std::vector<std::tuple<int, uint64_t, uint64_t>> out;
    for (const sim::IoEvent& e : board.machine().IoLog()) {
      if (e.kind == sim::IoEvent::kPortIn || e.kind == sim::IoEvent::kPortOut)
        out.emplace_back(e.kind, e.address, e.kind == sim::IoEvent::kPortOut ? e.value : 0);
    }
    return out;
  }

  sim::Board board;
};

using Traffic = std::vector<std::tuple<int, uint64_t, uint64_t>>;
constexpr int kIn = sim::IoEvent::kPortIn;
constexpr int kOut = sim::IoEvent::kPortOut;

TEST_F(CachedItems, CmosFieldsUseThePortPairOfTheirIndex) {
  struct Case {
    uint8_t index, shift, mask, byte;
    DWORD expected;
    uint16_t index_port, data_port;
  };
  const Case cases[] = {
      {0x49, 0, 1, 0x03, 1, 0x70, 0x71},
      {0x49, 0, 1, 0x02, 0, 0x70, 0x71},
      {0x7F, 4, 0x0F, 0xA5, 0xA, 0x70, 0x71},
      {0x80, 0, 0xFF, 0x5C, 0x5C, 0x72, 0x73},
      {0xE5, 2, 3, 0xEC, 3, 0x72, 0x73},
  };
  for (const Case& c : cases) {
    board.chipset().cmos[c.index] = c.byte;
    board.machine().ClearIoLog();
    C_CMOS_ITEM item(Descriptor(0x04060F03, 9), c.index, c.shift, c.mask);
    const ITEM_VALUE v = Get(item);
    EXPECT_EQ(v.Value, c.expected) << int(c.index);
    EXPECT_EQ(v.Status, 1u);
    // The index byte goes out unchanged, bit 7 included.
    EXPECT_EQ(PortTraffic(), (Traffic{{kOut, c.index_port, c.index}, {kIn, c.data_port, 0}})) << int(c.index);
  }
}

TEST_F(CachedItems, CmosWriteIsOneReadModifyWriteWithoutRewritingTheIndex) {
  board.chipset().cmos[0x49] = 0xF0;
  board.chipset().cmos[0x9A] = 0x00;
  C_CMOS_ITEM low(Descriptor(1, 0), 0x49, 2, 3);
  C_CMOS_ITEM high(Descriptor(2, 0), 0x9A, 7, 1);
  board.machine().ClearIoLog();
  EXPECT_EQ(Set(low, 0x6, 1).Status, 1u);  // only the two mask bits of 6 count
  EXPECT_EQ(board.chipset().cmos[0x49], 0xF8);
  EXPECT_EQ(PortTraffic(), (Traffic{{kOut, 0x70, 0x49}, {kIn, 0x71, 0}, {kOut, 0x71, 0xF8}}));
  Set(high, 1, 1);
  EXPECT_EQ(board.chipset().cmos[0x9A], 0x80);
  // The persisted value is the cache: no further hardware read.
  board.machine().ClearIoLog();
  EXPECT_EQ(Get(low).Value, 6u);
  EXPECT_TRUE(PortTraffic().empty());
}

TEST_F(CachedItems, StatusAndCacheRules) {
  board.chipset().cmos[0x20] = 5;
  C_CMOS_ITEM item(Descriptor(3, 5), 0x20, 0, 0xFF);
  EXPECT_EQ(Get(item).Status, 0x21u);  // equal to Default
  board.chipset().cmos[0x20] = 6;
  board.machine().ClearIoLog();
  const ITEM_VALUE cached = Get(item);
  EXPECT_EQ(cached.Value, 5u);  // read once, then served from the cache
  EXPECT_EQ(cached.Status, 0x21u);
  EXPECT_TRUE(PortTraffic().empty());

  // Apply-only: nothing stored, nothing cached, still reported done.
  EXPECT_EQ(Set(item, 9, 2).Status, 1u);
  EXPECT_TRUE(PortTraffic().empty());
  EXPECT_EQ(Get(item).Value, 5u);
  EXPECT_EQ(Set(item, 7, 3).Status, 1u);
  const ITEM_VALUE after = Get(item);
  EXPECT_EQ(after.Value, 7u);
  EXPECT_EQ(after.Status, 1u);
  EXPECT_EQ(board.chipset().cmos[0x20], 7);
}

TEST_F(CachedItems, TheRootClassSupportsNeitherGetNorSet) {
  C_ITEM item(Descriptor(0x0006000C, 0));
  ITEM_VALUE v{};
  EXPECT_EQ(DispatchGet(&item, &v), &v);
  EXPECT_EQ(v.Status, 2u);
  EXPECT_EQ(Set(item, 1, 1).Status, 2u);
  C_CACHED_ITEM plain(Descriptor(4, 0));
  const ITEM_VALUE raw = Get(plain);
  EXPECT_EQ(raw.Value, 0xFFFFFFFFu);  // ReadRaw of the plain cached item yields -1
  EXPECT_EQ(raw.Status, 1u);
}

// A firmware that answers every get with a fixed Data word, whatever the
// field size asked for.
class FixedAnswerFirmware {
 public:
  FixedAnswerFirmware(sim::Board& board, uint32_t answer) : board_(board) {
    board.machine().SetSmiSink([this, answer](uint8_t command) {
      if (command != 0x90) return;
      ++smis;
      board_.machine().WritePhys32(*board_.acpi().ramb + 8, answer);
    });
  }
  int smis = 0;

 private:
  sim::Board& board_;
};

TEST_F(CachedItems, VariableFieldsKeepOnlyTheirSize) {
  FixedAnswerFirmware firmware(board, 0xAABBCCDD);
  C_AERIX_SETUP_ITEM byte_field(Descriptor(5, 0), 1, 0);
  C_AUTODETECT_ITEM word_field(Descriptor(6, 0), 2, 0x37);
  C_OCMR_ITEM dword_field(Descriptor(7, 0), 4, 0x12);
  EXPECT_EQ(Get(byte_field).Value, 0xDDu);
  EXPECT_EQ(Get(word_field).Value, 0xCCDDu);
  EXPECT_EQ(Get(dword_field).Value, 0xAABBCCDDu);
  EXPECT_EQ(firmware.smis, 3);
}

TEST_F(CachedItems, AStoredAllOnesFieldIsReadAgainEveryTime) {
  FixedAnswerFirmware firmware(board, 0xFFFFFFFF);
  C_OCMR_ITEM field(Descriptor(8, 0), 4, 0x69);
  EXPECT_EQ(Get(field).Value, 0xFFFFFFFFu);
  EXPECT_EQ(Get(field).Value, 0xFFFFFFFFu);
  EXPECT_EQ(firmware.smis, 2);
}

TEST_F(CachedItems, OcmrItemsKeepTheBareMinimum) {
  ITEM_DESCRIPTOR d = Descriptor(0x03020012, 0);
  d.Minimum = 0xFEFF3CB0;  // scale code 0xFE, value -50000
  C_OCMR_ITEM item(d, 2, 0x10);
  EXPECT_EQ(item.BareMinimum(), 0xFF3CB0u);
}

}  // namespace
