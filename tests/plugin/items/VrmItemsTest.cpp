// VRM items of group 0x0E through the host: the patterns written to the
// VRM command page of the EC and the look-ups of what it holds.
#include "tests/plugin/items/ItemHost.h"

namespace {

constexpr DWORD kLoadLine = 0x0E080020;
constexpr DWORD kCpuCurrent = 0x0E080021;
constexpr DWORD kCpuFrequencyMode = 0x0E070022;
constexpr DWORD kCpuFixedFrequency = 0x0E010025;
constexpr DWORD kSpread = 0x0E070023;
constexpr DWORD kDuty = 0x0E080024;
constexpr DWORD kCpuPhase = 0x0E080026;
constexpr DWORD kCpuManual = 0x0E080027;
constexpr DWORD kSocCurrent = 0x0E080029;
constexpr DWORD kSocFrequencyMode = 0x0E070082;
constexpr DWORD kSocFixedFrequency = 0x0E010085;
constexpr DWORD kSocPhase = 0x0E080086;
constexpr DWORD kSocManual = 0x0E080087;
constexpr DWORD kPcpu = 0x0E0B0013;

// SetUp loads the items before each test, so a test starts from a freshly loaded host and the
// board's default state. Tests set model fields directly, drive an item through the host, then
// look at the model again. Rail 0 is the CPU and rail 1 the SoC.
class VrmItems : public ItemHost {
 protected:
  void SetUp() override { Load(); }
  sim::devices::VrmController& vrm() { return board.vrm(); }
  // Reads the model through DataByte rather than through an item, so a write is checked without
  // relying on the item's own look-up. The rail, group and register choose the byte.
  std::vector<uint8_t> Data(unsigned rail, uint8_t group, uint8_t first, size_t count) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) out.push_back(vrm().DataByte(rail, group, static_cast<uint8_t>(first + i)));
    return out;
  }
  void PutData(unsigned rail, uint8_t group, uint8_t first, const std::vector<uint8_t>& bytes) {
    // Group() is indexed from register 0x2A, so first must not be below that. For example, first
    // 0x4F with i 0 lands at index 79 - 42 = 37.
    for (size_t i = 0; i < bytes.size(); ++i) vrm().Group(rail, group)[first + i - 0x2A] = bytes[i];
  }
};

TEST_F(VrmItems, LoadLineWritesItsBlockAndWordAndCommits) {
  vrm().RailAt(0).mode = 2;
  // The high digit 5 is a marker. The commit may replace only the low digit, so 0x50 has to end as
  // 0x52.
  vrm().RailAt(0).mode_select = 0x50;
  vrm().pending_updates = 0x10;
  ASSERT_EQ(Set(kLoadLine, 4, 0).Status, 1u);
  const std::vector<uint8_t> block1_head = {145, 110, 130, 131, 100, 50, 80, 131, 45, 1, 130, 40};
  EXPECT_EQ(Data(0, 0, 0x2A, block1_head.size()), block1_head);
  // The option's word starts at 0x4F with the low byte first, so level 4 is 50, 0. The byte at
  // 0x4E comes before the word.
  EXPECT_EQ(Data(0, 0, 0x4E, 3), (std::vector<uint8_t>{7, 50, 0}));
  ASSERT_FALSE(vrm().Updates().empty());
  EXPECT_EQ(vrm().Updates().back().bits, 0x11u);  // pending bits kept, load-line bit added
  EXPECT_EQ(vrm().Updates().back().group, 0u);
  EXPECT_EQ(vrm().RailAt(0).mode_select, 0x52);  // commit in state 2
  // The item has to put the bank select back to 0 once its paged accesses are finished.
  EXPECT_EQ(board.devices().ec.Bank(0), 0u);
  // Level 1 writes the same block, only the word differs.
  Set(kLoadLine, 1, 0);
  EXPECT_EQ(Data(0, 0, 0x2A, block1_head.size()), block1_head);
  EXPECT_EQ(Data(0, 0, 0x4F, 2), (std::vector<uint8_t>{90, 0}));
  Set(kLoadLine, 8, 0);
  EXPECT_EQ(Data(0, 0, 0x3A, 3), (std::vector<uint8_t>{90, 51, 50}));  // block 3
}

TEST_F(VrmItems, LoadLineReadsByTheWord) {
  const struct {
    uint8_t low, high;
    DWORD index;
  } cases[] = {{1, 0, 8}, {0, 0, 0}, {90, 0, 1}, {37, 0, 5}, {99, 0, 0}, {90, 1, 0}};
  // Both bytes of the word take part in the match: 90, 0 gives index 1, but 90, 1 matches nothing.
  // An unknown word such as 99, 0 falls back to index 0.
  for (const auto& c : cases) {
    PutData(0, 0, 0x4F, {c.low, c.high});
    EXPECT_EQ(GetValue(kLoadLine), c.index) << int(c.low);
  }
}

TEST_F(VrmItems, CommitByControllerState) {
  const struct {
    uint8_t state;
    uint8_t select_after;
    // Whether the commit also zeroes the rail's offset code. States 2 and 3 leave the same mode
    // select, so this is what tells them apart.
    bool clears;
  } cases[] = {{1, 0x71, false}, {2, 0x72, false}, {3, 0x72, true}, {0, 0x70, false}};
  for (const auto& c : cases) {
    vrm().RailAt(0).mode = c.state;
    // All low bits start set, so each case shows that the low digit is replaced rather than
    // combined: 0x7F becomes 0x71 in state 1 and 0x70 in state 0.
    vrm().RailAt(0).mode_select = 0x7F;
    vrm().RailAt(0).offset_code = 0x1234;
    Set(kCpuCurrent, 2, 0);
    EXPECT_EQ(vrm().RailAt(0).mode_select, c.select_after) << int(c.state);
    EXPECT_EQ(vrm().RailAt(0).offset_code, c.clears ? 0u : 0x1234u) << int(c.state);
  }
  EXPECT_EQ(vrm().DataByte(0, 1, 0x2A), 221);
}

TEST_F(VrmItems, CurrentCapabilityLookUp) {
  const struct {
    DWORD item;
    unsigned rail;
    uint8_t reg;
    DWORD index;
  } cases[] = {{kCpuCurrent, 0, 201, 0}, {kCpuCurrent, 0, 211, 1}, {kCpuCurrent, 0, 241, 4},
               {kCpuCurrent, 0, 254, 5}, {kSocCurrent, 1, 160, 0}, {kSocCurrent, 1, 200, 2}};
  for (const auto& c : cases) {
    PutData(c.rail, 1, 0x2A, {c.reg});
    EXPECT_EQ(GetValue(c.item), c.index) << int(c.reg);
  }
  Set(kSocCurrent, 4, 0);
  // The SoC values shown lie 20 apart per index: 160 at 0, 200 at 2, and so 160 + 4 * 20 = 240 at
  // 4. The CPU rail uses different values for the same indices.
  EXPECT_EQ(vrm().DataByte(1, 1, 0x2A), 240);
  EXPECT_EQ(vrm().DataByte(0, 1, 0x2A), 254);  // the CPU rail is its own
}

TEST_F(VrmItems, SwitchingFrequenciesAndSpreadSpectrum) {
  vrm().RailAt(0).mode_select = 0x40;
  Set(kCpuFixedFrequency, 11, 0);
  // The frequency is stored high byte first at 0x2B and 0x2C: 0x0990 is 2448 for index 11.
  EXPECT_EQ(Data(0, 2, 0x2A, 3), (std::vector<uint8_t>{0, 0x09, 0x90}));
  EXPECT_EQ(vrm().RailAt(0).mode_select, 0x40);  // no commit for group 2
  EXPECT_EQ(GetValue(kCpuFixedFrequency), 11u);
  Set(kSocFixedFrequency, 2, 0);
  EXPECT_EQ(Data(1, 2, 0x2B, 2), (std::vector<uint8_t>{0x09, 0x2C}));  // 2348
  EXPECT_EQ(GetValue(kSocFixedFrequency), 2u);
  // 0x0102 belongs to no option, so the look-up answers index 0 instead of keeping the 2 it gave
  // before.
  PutData(1, 2, 0x2B, {0x01, 0x02});
  EXPECT_EQ(GetValue(kSocFixedFrequency), 0u);

  Set(kSpread, 1, 0);
  // The frequency bytes at 0x2B and 0x2C still read 0x0990, while 0x2A changes from 0 to 1 and the
  // bytes from 0x2D on are filled.
  EXPECT_EQ(Data(0, 2, 0x2A, 7), (std::vector<uint8_t>{1, 0x09, 0x90, 1, 10, 0x0C, 0xE5}));
  EXPECT_EQ(GetValue(kSpread), 1u);
  Set(kSpread, 0, 0);
  EXPECT_EQ(GetValue(kSpread), 0u);
}

TEST_F(VrmItems, DutyControlPatterns) {
  Set(kDuty, 0, 0);
  EXPECT_EQ(Data(0, 3, 0x2A, 8), (std::vector<uint8_t>{1, 0, 32, 0, 0, 0, 1, 0}));
  EXPECT_EQ(GetValue(kDuty), 0u);
  Set(kDuty, 1, 0);
  EXPECT_EQ(Data(0, 3, 0x2A, 8), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(GetValue(kDuty), 1u);
  // Eight ones equal neither pattern. The item read 1 just before, so the 0 comes from the
  // fallback and not from a remembered value.
  PutData(0, 3, 0x2A, {1, 1, 1, 1, 1, 1, 1, 1});
  EXPECT_EQ(GetValue(kDuty), 0u);
}

TEST_F(VrmItems, PhaseControlAndManualAdjustment) {
  Set(kCpuPhase, 1, 0);
  EXPECT_EQ(Data(0, 4, 0x2B, 5), (std::vector<uint8_t>{50, 12, 129, 234, 0}));
  EXPECT_EQ(GetValue(kCpuPhase), 1u);
  // "Power Phase Response" leaves the regulator untouched.
  const size_t updates = vrm().Updates().size();
  // Counting EC accesses as well as updates proves that this option returns before any EC traffic,
  // not merely before the commit.
  const size_t accesses = board.devices().ec.Record().All().size();
  EXPECT_EQ(Set(kCpuPhase, 3, 0).Status, 1u);
  EXPECT_EQ(vrm().Updates().size(), updates);
  EXPECT_EQ(board.devices().ec.Record().All().size(), accesses);
  // A manual pattern reads as "Power Phase Response" and as its own option.
  Set(kCpuManual, 2, 0);
  EXPECT_EQ(Data(0, 4, 0x2B, 5), (std::vector<uint8_t>{0, 0, 1, 109, 3}));
  EXPECT_EQ(GetValue(kCpuPhase), 3u);
  EXPECT_EQ(GetValue(kCpuManual), 2u);
  Set(kSocManual, 3, 0);
  EXPECT_EQ(GetValue(kSocPhase), 3u);
  EXPECT_EQ(GetValue(kSocManual), 3u);
  Set(kSocPhase, 0, 0);
  EXPECT_EQ(Data(1, 4, 0x2B, 5), (std::vector<uint8_t>{0, 0, 0, 6, 3}));
  EXPECT_EQ(GetValue(kSocPhase), 0u);
  EXPECT_EQ(GetValue(kSocManual), 1u);  // no match reads "Fast"
  // The two look-ups share these registers but have different fallbacks: with no match the phase
  // item gives 0 and the manual item gives 1.
  PutData(0, 4, 0x2B, {9, 9, 9, 9, 9});
  EXPECT_EQ(GetValue(kCpuPhase), 0u);
  EXPECT_EQ(GetValue(kCpuManual), 1u);
}

TEST_F(VrmItems, AnIndexPastTheOptionsChangesNothing) {
  const size_t updates = vrm().Updates().size();
  for (DWORD id : {kLoadLine, kCpuCurrent, kSpread, kDuty, kCpuPhase, kCpuManual, kSocFixedFrequency})
    EXPECT_EQ(Set(id, 12, 0).Status, 1u) << std::hex << id;
  EXPECT_EQ(vrm().Updates().size(), updates);
}

TEST_F(VrmItems, FrequencyModesComeFromTheVariableAndStayInTheItems) {
  SetOcmr(779, 1, 1);
  SetOcmr(790, 1, 0);
  // The modes are taken from the variable while loading, so the items must be loaded again after
  // the bytes change.
  Load();
  EXPECT_EQ(GetValue(kCpuFrequencyMode), 1u);
  EXPECT_EQ(GetValue(kSocFrequencyMode), 0u);
  // A nonzero value is kept as 1, so 7 reads back as 1.
  Set(kSocFrequencyMode, 7, 1);
  EXPECT_EQ(GetValue(kSocFrequencyMode), 1u);
  Set(kCpuFrequencyMode, 0, 1);
  EXPECT_EQ(GetValue(kCpuFrequencyMode), 0u);
  EXPECT_EQ(Ocmr(779, 1), 1u);  // never written back
}

TEST_F(VrmItems, CpuPowerIsCurrentTimesCoreVoltage) {
  vrm().RailAt(0).current = 50;
  board.devices().hwm.SetWindow(0, 150);
  // The raw window value 150 becomes 1332, as the trace shows, and the product is returned
  // unscaled: 50 * 1332 = 66600.
  EXPECT_EQ(GetValue(kPcpu), 50u * 1332);
  EXPECT_TRUE(Traced("nVoltage = 1332\r\n"));
  EXPECT_EQ(Set(kPcpu, 1, 3).Status, 2u);
  EXPECT_EQ(board.devices().ec.Bank(0), 0u);
}

TEST_F(VrmItems, WithoutTheLockReadsAreZeroAndWritesDoNothing) {
  // The word for index 1 is planted first, so a read that went ahead without the lock would give 1
  // and not 0.
  PutData(0, 0, 0x4F, {90, 0});
  // Offset 16 of the ACPI FACS is the Global Lock, and value 2 sets its Owned bit, so the lock
  // cannot be taken.
  board.machine().WritePhys32(board.acpi().facs + 16, 2);
  const ITEM_VALUE v = Get(kLoadLine);
  EXPECT_EQ(v.Status, 1u);
  EXPECT_EQ(v.Value, 0u);
  // With the lock an unmatched pattern reads 1 here, so 0 means that the look-up did not run at
  // all.
  EXPECT_EQ(Get(kCpuManual).Value, 0u);
  const size_t updates = vrm().Updates().size();
  EXPECT_EQ(Set(kLoadLine, 3, 0).Status, 1u);
  EXPECT_EQ(vrm().Updates().size(), updates);
  EXPECT_EQ(Get(kPcpu).Status, 0u);  // reported nothing
}

}  // namespace
