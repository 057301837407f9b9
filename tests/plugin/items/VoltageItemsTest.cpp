// Voltage items of group 0x03 through the host: the index each reports and
// what the regulator interface, the SMBus regulators, the EC's voltage
// window, the PMICs and the overclocking variable saw.
#include "tests/plugin/items/ItemHost.h"

namespace {

// The 0x0302 ids are rails on the board; the 0x030E ids are PMIC items, whose registers are
// checked per memory module.
constexpr DWORD kCpuCore = 0x03020012;
constexpr DWORD kCpuSoc = 0x03020015;
constexpr DWORD kMcVoltage = 0x03020032;
constexpr DWORD kMisc = 0x03020033;
constexpr DWORD kMiscAlw = 0x0302004F;
constexpr DWORD kPll = 0x03020047;
constexpr DWORD kStandby = 0x03020046;
constexpr DWORD kChipset0 = 0x03020034;
constexpr DWORD kCpu33 = 0x0302004B;
constexpr DWORD kVldo = 0x030E0010;
constexpr DWORD kVdd = 0x030E0016;
constexpr DWORD kVpp = 0x030E0018;
constexpr DWORD kSwitching = 0x030E0020;
constexpr DWORD kSwitching3 = 0x030E0023;
constexpr DWORD kCurrent = 0x030E0025;
constexpr DWORD kPmicExist = 0x030E0019;
constexpr DWORD kPmicSelect = 0x030E001A;

class VoltageItems : public ItemHost {
 protected:
  // The accessors return the live device models, so a test can change a register after Load and
  // the next Get sees it.
  sim::devices::VrmController::Rail& Rail(unsigned n) { return board.vrm().RailAt(n); }
  sim::devices::VoltageRegulator& Regulator(unsigned controller) { return *board.devices().regulator[controller]; }
  sim::devices::Ddr5Pmic& Pmic(unsigned module) { return *board.devices().pmic[module]; }
  uint16_t Window(uint8_t index) { return board.clock_generators().window[index]; }
  // Writes byte 0 of the variable that selects the regulator behind kMisc. The tests call it
  // before Load, since the item's descriptor depends on it.
  void SetMiscKind(uint8_t kind) {
    ASSERT_TRUE(sim::SetVariableBytes(board.variables(), sim::kMiscIcDeviceName, sim::kBoardDeviceGuid, 0, 1, kind));
  }
};

// In fixed mode the index counts codes up from 0x4C: code 76 reads as index 0, and setting index
// 10 stores 86, which is 0x56. The low 24 bits of Minimum, 0x00F424, are 62500.
TEST_F(VoltageItems, CpuRailInFixedMode) {
  Rail(0).mode = 1;
  Rail(1).mode = 1;
  Rail(0).fixed_code = 0x004C;
  Rail(0).mode_select = 0xA2;
  Load();
  const ITEM_DESCRIPTOR d = DescribeId(kCpuCore);
  EXPECT_EQ(d.Minimum, 0xFE00F424u);
  EXPECT_EQ(d.Step, 500);
  EXPECT_EQ(d.Count, 186);
  EXPECT_EQ(DescribeId(kCpuSoc).Count, 136);
  EXPECT_EQ(GetValue(kCpuCore), 0u);
  EXPECT_EQ(Set(kCpuCore, 10, 2).Status, 1u);
  EXPECT_EQ(Rail(0).fixed_code, 0x0056);
  // A set also writes the mode into the low nibble: 1 for fixed here, 2 in the offset test.
  // Seeding 0xA2 makes both the change and the kept nibble visible.
  EXPECT_EQ(Rail(0).mode_select, 0xA1);  // high nibble kept
  EXPECT_EQ(GetValue(kCpuCore), 10u);
  EXPECT_EQ(board.devices().ec.Bank(0), 0u);
}

// In offset mode index 100 means no offset, and the code is a signed byte added to it: 0xFB is -5,
// giving 95, and 0x9C is -100, giving 0. The low 24 bits of Minimum, 0xFF3CB0, are -50000, or 100
// steps of 500 below zero.
TEST_F(VoltageItems, CpuRailInOffsetMode) {
  Rail(0).offset_code = 0x00FB;
  Load();
  const ITEM_DESCRIPTOR d = DescribeId(kCpuCore);
  EXPECT_EQ(d.Minimum, 0xFEFF3CB0u);
  EXPECT_EQ(d.Count, 101);
  EXPECT_EQ(GetValue(kCpuCore), 95u);
  const struct {
    // The table goes past the signed rule: code 5 reads as 105 although Count is 101, and code 100
    // reads as the zero-offset index 100, not 200.
    uint16_t code;
    DWORD index;
  } reads[] = {{0, 100}, {5, 105}, {100, 100}, {0x9C, 0}, {0xFB, 95}};
  for (const auto& r : reads) {
    Rail(0).offset_code = r.code;
    EXPECT_EQ(GetValue(kCpuCore), r.index) << r.code;
  }
  Set(kCpuCore, 95, 2);
  EXPECT_EQ(Rail(0).offset_code, 0x00FB);
  Set(kCpuSoc, 120, 2);
  EXPECT_EQ(Rail(1).offset_code, 20u);
  EXPECT_EQ(Rail(1).mode_select & 0x0F, 2u);
  // A persisting set does nothing at all.
  Set(kCpuCore, 50, 3);
  // Index 50 would have stored 0xCE (-50), so the old 0xFB proves the rail was not written.
  EXPECT_EQ(Rail(0).offset_code, 0x00FB);
  // A mode that is neither fixed nor offset reads as the zero-offset index, even though code 0xFB
  // is still in the rail and would give 95.
  Rail(0).mode = 7;
  EXPECT_EQ(GetValue(kCpuCore), 100u);
}

TEST_F(VoltageItems, AutoDetectedCpuRailsAreReadOnlyAndNotWritten) {
  SetAutoDetect(0x37, 1, 1);
  Load();
  EXPECT_EQ(DescribeId(kCpuCore).Attributes, 0x48000000u);
  // The refused set still reports Status 1, so only the rail's register tells that nothing
  // happened; index 10 would have left 0xA6 there.
  EXPECT_EQ(Set(kCpuCore, 10, 2).Status, 1u);
  EXPECT_EQ(Rail(0).offset_code, 0u);
}

TEST_F(VoltageItems, CpuRailWithoutTheLockAtLoad) {
  // Offset 16 of the FACS is the ACPI global lock, and 2 sets its owned bit. It must be taken
  // before Load, because the descriptor is what has to come out without the rail's mode.
  board.machine().WritePhys32(board.acpi().facs + 16, 2);
  Load();
  const ITEM_DESCRIPTOR d = DescribeId(kCpuCore);
  EXPECT_EQ(d.Minimum, 0xFFFFFFFFu);
  EXPECT_EQ(d.Step, -1);
  EXPECT_EQ(d.Count, -1);
  // Reads report Status 1 with the value untouched.
  const ITEM_VALUE v = Get(kCpuCore);
  // Status alone looks like success here. Get fills Value with 0xDEADBEEF beforehand, which is how
  // the test sees that no reading was delivered.
  EXPECT_EQ(v.Status, 1u);
  EXPECT_EQ(v.Value, 0xDEADBEEFu);
  // Regulator and window reads report nothing.
  EXPECT_EQ(Get(kMcVoltage).Status, 0u);
  EXPECT_EQ(Get(kPll).Status, 0u);
}

// The read table seeds the byte and expects the index; the write table sets the index and expects
// the byte.
struct OffsetCase {
  DWORD item;
  unsigned controller;
  uint8_t reg;
  uint8_t byte;
  DWORD index;
};

// Bit 7 is the sign and the low bits the distance from a zero index. For kMcVoltage and kStandby
// that index is 30 and bit 7 lowers it: 0x85 gives 30 - 5 = 25. For kMiscAlw it is 15 with the
// sign reversed: 0x83 gives 15 + 3 = 18.
TEST_F(VoltageItems, SmbusRailsUseTheirOffsetConvention) {
  Load();
  // Reads.
  const OffsetCase reads[] = {
      {kMcVoltage, 0, 3, 0x85, 25}, {kMcVoltage, 0, 3, 0x05, 35}, {kMcVoltage, 0, 3, 0x00, 30},
      {kMiscAlw, 0, 2, 0x03, 12},   {kMiscAlw, 0, 2, 0x83, 18},   {kMiscAlw, 0, 2, 0x00, 15},
      {kStandby, 0, 1, 0x8A, 20},
  };
  for (const OffsetCase& c : reads) {
    Regulator(c.controller).SetRegister(c.reg, c.byte);
    EXPECT_EQ(GetValue(c.item), c.index) << std::hex << c.item << " " << int(c.byte);
  }
  // Writes.
  const OffsetCase writes[] = {
      {kMcVoltage, 0, 3, 0x05, 35}, {kMcVoltage, 0, 3, 0x85, 25}, {kMcVoltage, 0, 3, 0x00, 30},
      {kMiscAlw, 0, 2, 0x85, 20},   {kMiscAlw, 0, 2, 0x05, 10},   {kStandby, 0, 1, 0x9E, 0},
  };
  for (const OffsetCase& c : writes) {
    EXPECT_EQ(Set(c.item, c.index, 2).Status, 1u);
    EXPECT_EQ(Regulator(c.controller).Register(c.reg), c.byte) << std::hex << c.item << " " << c.index;
  }
  EXPECT_TRUE(Traced("SetItem nVolIndex = 9E\r\n"));
  // An index whose byte would not fit is not written.
  Regulator(0).SetRegister(3, 0x42);
  // 400 lies 370 above the zero index 30, too far for the seven magnitude bits. The seeded 0x42
  // differs from the 0x00 the write table left, so a stray write would show.
  Set(kMcVoltage, 400, 2);
  EXPECT_EQ(Regulator(0).Register(3), 0x42);
}

// These rails store index - 1, unlike the ratio and PPT limit items, which store index + 1.
TEST_F(VoltageItems, PersistStoresTheIndexLessOne) {
  Load();
  Set(kMcVoltage, 30, 1);
  EXPECT_EQ(Ocmr(0x1F8, 2), 29u);
  Set(kPll, 31, 1);
  EXPECT_EQ(Ocmr(0x235, 2), 30u);
  EXPECT_EQ(Regulator(0).Register(3), 0u);  // persist alone applies nothing
}

TEST_F(VoltageItems, ExtendedRangeNeedsThePinLowAndTheSetting) {
  const struct {
    bool pin_high;
    uint8_t setting;
    int32_t count;
  } cases[] = {{false, 1, 141}, {true, 1, 121}, {false, 0, 121}};
  // Pin 40 (group 4: LDN 0x09, direction register 0xF0, bit 0) is an input
  // strapped by the board.
  board.devices().sio.SetRegister(0x09, 0xF0, 0x01);
  // Each later case drops one of the two conditions, and either loss removes the 20 extra steps.
  // Pin and setting are placed before Load because the descriptor reflects them as they were then.
  for (const auto& c : cases) {
    board.devices().sio.SetInputLevel(40, c.pin_high);
    SetOcmr(0x1E6, 1, c.setting);
    Load();
    EXPECT_EQ(DescribeId(kMcVoltage).Count, c.count) << c.pin_high << int(c.setting);
  }
}

// The window words use the same sign bit with a zero index per rail: kChipset0 has 50, so 0x85
// reads 45 and index 40 stores 0x8A; kPll has 30, so index 10 stores 0x94.
TEST_F(VoltageItems, EcWindowRails) {
  Load();
  board.clock_generators().window[0x18] = 0x0085;
  EXPECT_EQ(GetValue(kChipset0), 45u);
  Set(kChipset0, 40, 2);
  EXPECT_EQ(Window(0x18), 0x008A);
  Set(kCpu33, 30, 2);
  EXPECT_EQ(Window(0x00), 0x0005);
  Set(kPll, 10, 2);
  EXPECT_EQ(Window(0x1A), 0x0094);
  EXPECT_EQ(board.devices().ec.Bank(0), 0u);
}

TEST_F(VoltageItems, MiscRailFollowsTheRegulatorTheFirmwareNames) {
  // Kind 3 (the board's default): the EC window, index 2, mode 2.
  Load();
  // The zero index of kMisc is 77: 0x85 gives 77 - 5 = 72, and index 80 stores +3.
  board.clock_generators().window[2] = 0x0085;
  EXPECT_EQ(GetValue(kMisc), 72u);
  Set(kMisc, 80, 2);
  EXPECT_EQ(Window(2), 0x0003);

  // Kind 2: the regulator on controller 1, register 1, written without the lock.
  SetMiscKind(2);
  Load();
  Regulator(1).SetRegister(1, 0x84);
  EXPECT_EQ(GetValue(kMisc), 73u);
  board.machine().WritePhys32(board.acpi().facs + 16, 2);
  Set(kMisc, 70, 2);
  EXPECT_EQ(Regulator(1).Register(1), 0x87);
  // The lock has to be released again, since the next Load reads a rail behind it.
  board.machine().WritePhys32(board.acpi().facs + 16, 0);

  // Kind 1: regulator rail 3; offset codes in steps of 6.5 mV.
  SetMiscKind(1);
  Rail(3).offset_code = 0x0010;  // 16: 77 + ceil(1600 / 650)
  Load();
  // The low 24 bits, 0xFF3C7E, are -50050, which is 77 steps of 650 below zero.
  EXPECT_EQ(DescribeId(kMisc).Minimum, 0xFEFF3C7Eu);
  EXPECT_EQ(GetValue(kMisc), 80u);
  Rail(3).offset_code = 0xFFF0;  // -16
  // The step count is rounded away from zero: 1600 / 650 is 2.46, taken as 3, so -16 gives 77 - 3
  // = 74 just as +16 gives 80.
  EXPECT_EQ(GetValue(kMisc), 74u);
  Set(kMisc, 87, 2);  // (87 x 650 - 50050) / 100
  EXPECT_EQ(Rail(3).offset_code, 65u);
  Set(kMisc, 67, 2);
  // (67 x 650 - 50050) / 100 is -65, stored as a 16-bit two's complement code.
  EXPECT_EQ(Rail(3).offset_code, 0x10000u - 65);

  // Kind 4 in fixed mode: rail 2, the code is the index.
  SetMiscKind(4);
  Rail(2).mode = 1;
  Rail(2).fixed_code = 700;
  Load();
  EXPECT_EQ(DescribeId(kMisc).Minimum, 0xFE00F424u);
  EXPECT_EQ(DescribeId(kMisc).Count, 176);
  EXPECT_EQ(GetValue(kMisc), 700u);
  Set(kMisc, 20, 2);
  // One index is five codes above a base of 625, so index 20 stores 725.
  EXPECT_EQ(Rail(2).fixed_code, 20u * 5 + 625);

  // Any other kind reports the zero-offset index.
  SetMiscKind(9);
  Load();
  EXPECT_EQ(GetValue(kMisc), 77u);
}

TEST_F(VoltageItems, MiscRailLockedByTheFirmwareIsReadOnly) {
  SetOcmr(0x221, 1, 1);
  SetOcmr(0x222, 2, 0x1234);
  Load();
  EXPECT_EQ(DescribeId(kMisc).Attributes, 0x48000000u);
  // Byte 0x221 stays 1 for both loads; clearing the word at 0x222 is enough to make the item
  // writable again.
  SetOcmr(0x222, 2, 0);
  Load();
  EXPECT_EQ(DescribeId(kMisc).Attributes, 0x08000000u);
}

TEST_F(VoltageItems, PmicReadsTheFirstModuleThatAnswersAndWritesOnlyThose) {
  // Only module 1 gets a nonzero register 0x29, and it is the one reported present below.
  for (unsigned m = 0; m < 4; ++m) Pmic(m).SetRegister(0x29, m == 1 ? 0x10 : 0x00);
  // The index sits above bit 0: 0x41 is 0x20 << 1 | 1, and setting 0x30 later gives 0x61.
  Pmic(1).SetRegister(0x21, 0x41);  // VDD index 0x20, bit 0 kept
  const uint8_t vdd_before = Pmic(0).Register(0x21), vpp_before = Pmic(1).Register(0x27);
  Load();
  uint8_t present[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  const ITEM_VALUE exist = Get(kPmicExist, present, sizeof present);
  EXPECT_EQ(exist.BufferSize, 4u);
  EXPECT_EQ(exist.Value, 255u);
  // The fifth byte keeps its filler 9, so exactly the four reported bytes were written despite the
  // larger buffer.
  EXPECT_EQ(std::vector<uint8_t>(present, present + 5), (std::vector<uint8_t>{0, 1, 0, 0, 9}));
  EXPECT_EQ(GetValue(kVdd), 0x20u);
  Set(kVdd, 0x30, 0);
  EXPECT_EQ(Pmic(1).Register(0x21), 0x61);
  for (unsigned m : {0u, 2u, 3u}) EXPECT_EQ(Pmic(m).Register(0x21), vdd_before) << m;
  // A selected module is used whether it answers or not.
  Set(kPmicSelect, 2, 0);
  EXPECT_EQ(GetValue(kPmicSelect), 2u);
  Set(kVpp, 5, 0);
  EXPECT_EQ(Pmic(2).Register(0x27), 10u);
  EXPECT_EQ(Pmic(1).Register(0x27), vpp_before);
}

TEST_F(VoltageItems, PmicFields) {
  for (unsigned m = 0; m < 4; ++m) Pmic(m).SetRegister(0x29, 0x10);
  // The VLDO index is the top two bits: 0x81 reads 2, and setting 1 gives 0x41 here and 0x42 on
  // module 3, each keeping its own low bits.
  Pmic(0).SetRegister(0x2B, 0x81);
  // The current field is index + 1 above two kept bits: 5 reads as 4, and setting 7 stores 8 in
  // all three registers.
  Pmic(0).SetRegister(0x1C, 5 << 2 | 1);
  Pmic(0).SetRegister(0x2A, 0x12);
  Pmic(3).SetRegister(0x2B, 0x02);
  Load();
  EXPECT_EQ(GetValue(kVldo), 2u);
  EXPECT_EQ(GetValue(kCurrent), 4u);
  EXPECT_EQ(GetValue(kSwitching3), 2u);
  Set(kVldo, 1, 0);
  EXPECT_EQ(Pmic(3).Register(0x2B), 0x42);
  EXPECT_EQ(Pmic(0).Register(0x2B), 0x41);
  Set(kCurrent, 7, 0);
  for (uint8_t reg : {0x1C, 0x1E, 0x1F}) EXPECT_EQ(Pmic(2).Register(reg) >> 2, 8) << int(reg);
  EXPECT_EQ(Pmic(0).Register(0x1C) & 3, 1);
  Set(kSwitching, 3, 0);
  // One set of 3 reaches the high nibble of 0x29 and both nibbles of 0x2A.
  EXPECT_EQ(Pmic(1).Register(0x29), 0x30);
  EXPECT_EQ(Pmic(1).Register(0x2A), 0x33);
  Pmic(0).SetRegister(0x2A, 0x12);
  Set(kSwitching3, 0, 0);  // read only: nothing written
  EXPECT_EQ(Pmic(0).Register(0x2A), 0x12);
}

TEST_F(VoltageItems, MemoryRailsTakeTheirStepFromTheMemoryMode) {
  // The mode byte goes in before Load because the steps are checked in the descriptors.
  SetOcmr(0x239, 1, 2);
  Load();
  EXPECT_EQ(DescribeId(kVdd).Step, 10);
  EXPECT_EQ(DescribeId(0x030E0017).Step, 10);
  EXPECT_EQ(DescribeId(kVpp).Step, 5);
}

}  // namespace
