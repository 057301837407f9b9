// The whole catalogue as the host receives it: 128 registered items in
// catalogue order, each with its descriptor words, on a board whose
// load-time reads give the descriptors of the item tables (no BCLK
// capability, CPU rails in offset mode, every overclocking capability, the
// Misc rail in the EC window, no extended range, the CPU's limit 85 C).
#include <cstring>
#include <string>
#include <vector>

#include "sim/board/DeviceSetupVariables.h"
#include "tests/plugin/items/ItemHost.h"

namespace {

// Label lists are compared entry by entry up to the row's Count, so each list must hold at least
// that many strings. This one has nine, matching Count 9 of the load-line row; adding a level
// means changing both.
const char* const kLoadLine[] = {"AUTO", "Level 1", "Level 2", "Level 3", "Level 4", "Level 5", "Level 6", "Level 7", "Level 8"};
// Shared by the CPU and VDDSOC current capability rows, each with Count 5, so an edit here changes
// what both rows expect.
const char* const kCurrent[] = {"100%", "110%", "120%", "130%", "140%"};
const char* const kAutoManual[] = {"Auto", "Manual"};
const char* const kOnOff[] = {"On", "Off"};
const char* const kDuty[] = {"V.Sense", "Extreme"};
const char* const kPhase[] = {"Standard", "Optimized", "Extreme", "Power Phase Response"};
// The order matters as much as the wording, because the position of a label is the value that
// selects it: "Regular" is 3.
const char* const kManual[] = {"Ultra Fast", "Fast", "Medium", "Regular"};

// Three separate bits. A row of the table carries one of them or none, which is why the tally test
// further down can compare with == instead of masking.
constexpr DWORD RO = 0x40000000, SENSOR = 0x20000000, RANGE = 0x08000000;
enum Check : uint8_t { kAll };

// One expected row: the descriptor words an item must show after the load, in the order the host
// receives the items. The initialisers are positional, so moving a field here shifts the meaning
// of every row.
struct Golden {
  DWORD id;
  // A null pointer means the item has no name. The rows ending in 00A0 use it, and so does
  // 0x0006000C.
  const char* name;
  DWORD attributes;
  // The meaning depends on the row. The APU Multiplier row holds a step index, (3600 - 800) / 25 =
  // 112, while the CPU VDDIO row holds a value, 110000, on the same scale as its Minimum.
  int32_t default_value;
  // Some rows pack a scale code into the top byte and a signed 24-bit number below it. 0xFE013880
  // is code 0xFE with 80000, and 0xFEFF3CB0 is code 0xFE with -50000. The word is compared whole,
  // so a wrong scale code fails as well as a wrong number.
  DWORD minimum;
  // Distance between neighbouring positions, in the unit of the bare Minimum. Rows with labels
  // have 0 here, since their positions are names and not amounts.
  int32_t step;
  // Number of positions, both ends included, so the highest value is Minimum + Step * (Count - 1).
  // For the APU Multiplier that is 800 + 25 * 368 = 10000. On a row with labels it is also the
  // number of strings compared.
  int32_t count;
  // Null unless the item offers named choices; a null here demands a null Labels pointer in the
  // descriptor too.
  const char* const* labels;
  // Filled in for the sensor rows and 0 elsewhere. A fan limited to 200..7200 has Count 7200 - 200
  // + 1 = 7001, and one that starts at 0 has 7201. The CPU temperature row differs: its Count of
  // 501 spans 350 to its Default of 850, not to its high limit of 1150.
  int32_t low, high;
  Check check;
};

// Descriptor words of the item tables, in catalogue order.
const Golden kCatalogue[] = {
    // List 1: group 0x00.
    {0x000600A0, nullptr, RO, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x00060001, "Item flag", RO, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x00060008, "Item capability", RO, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x00060009, "Item control", RO, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x00070005, "New CPU Installed", RO, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x0006000C, nullptr, RO, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    // List 2: group 0x03.
    {0x030600A0, nullptr, RO, 3, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x03010011, "BCLK Frequency", RO, 400, 0xFE0C3500, 500, 18401, nullptr, 0, 0, kAll},
    {0x03010111, "BCLK 1", RO, 400, 0xFE0C3500, 500, 18401, nullptr, 0, 0, kAll},
    {0x03060013, "APU Multiplier", RANGE, (3600 - 800) / 25, 0xFE000320, 25, 369, nullptr, 0, 0, kAll},
    {0x0306FF01, "APU Multiplier Sw Record High", 0, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x0306FF02, "APU Multiplier Sw Record Low", 0, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x030600F0, "Core Select", RO, 0, 0, 0, 8, nullptr, 0, 0, kAll},
    {0x03020012, "CPU Core Voltage", RANGE, 0, 0xFEFF3CB0, 500, 101, nullptr, 0, 0, kAll},
    {0x03020015, "CPU SOC Voltage", RANGE, 0, 0xFEFF3CB0, 500, 101, nullptr, 0, 0, kAll},
    {0x03020032, "CPU VDDIO / MC Voltage", RANGE, 110000, 0xFE013880, 1000, 121, nullptr, 0, 0, kAll},
    {0x03020033, "Misc Voltage", RANGE, 50050, 0xFEFF3C7E, 650, 155, nullptr, 0, 0, kAll},
    {0x0302004F, "Misc_ALW", RANGE, 75000, 0xFE00EA60, 1000, 91, nullptr, 0, 0, kAll},
    {0x03020047, "1.8V PLL Voltage", RANGE, 180000, 0xFE0249F0, 1000, 101, nullptr, 0, 0, kAll},
    {0x03020046, "1.8V Standby Voltage", RANGE, 180000, 0xFE0249F0, 1000, 101, nullptr, 0, 0, kAll},
    {0x03020034, "Chipset0 VDD Voltage", RANGE, 105000, 0xFE013880, 500, 121, nullptr, 0, 0, kAll},
    {0x03020036, "Chipset1 VDD Voltage", RANGE, 105000, 0xFE013880, 500, 121, nullptr, 0, 0, kAll},
    {0x0302004B, "CPU 3.3V", RANGE, 330000, 0xFE0445C0, 2000, 61, nullptr, 0, 0, kAll},
    {0x030E0010, "SPD HUB VLDO (1.8V)", RANGE, 0, 1700, 100, 4, nullptr, 0, 0, kAll},
    {0x030E0014, "SPD HUB VDDIO (1.0V)", RANGE, 0, 900, 100, 4, nullptr, 0, 0, kAll},
    {0x030E0016, "Memory VDD Voltage", RANGE, 0, 800, 5, 128, nullptr, 0, 0, kAll},
    {0x030E0017, "Memory VDDQ Voltage", RANGE, 0, 800, 5, 128, nullptr, 0, 0, kAll},
    {0x030E0018, "Memory VPP Voltage", RANGE, 0, 1500, 5, 128, nullptr, 0, 0, kAll},
    {0x030E0020, "Memory Voltage Switching Frequency", RANGE, 0, 750, 250, 4, nullptr, 0, 0, kAll},
    {0x030E0021, "Memory Voltage Switching Frequency", RO, 0, 750, 250, 4, nullptr, 0, 0, kAll},
    {0x030E0023, "Memory Voltage Switching Frequency", RO, 0, 750, 250, 4, nullptr, 0, 0, kAll},
    {0x030E0025, "Memory Current Capability", RANGE, 0, 125, 125, 63, nullptr, 0, 0, kAll},
    {0x030E0019, "does pmic exist", RO, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x030E001A, "pmic select", RO, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    // List 3: group 0x04.
    {0x040600A0, nullptr, RO, 0x18, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04060F02, "PLC Fan Association Flag", 0, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04060F03, "PLC Fan Dissociation Flag", 0, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04070010, "CPU Fan", 0, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x04070070, "SYS Fan", 0, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x04070060, "AUX0 Fan", 0, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x04070050, "AUX1 Fan", 0, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x04070040, "AUX2 Fan", 0, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x04070030, "AUX3 Fan", 0, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x04070000, "AUX4 Fan", 0, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x04060018, "CPU fan PWM-DC", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04070078, "SYS fan PWM-DC", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04070068, "AUX0 fan PWM-DC", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04070058, "AUX1 fan PWM-DC", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04070048, "AUX2 fan PWM-DC", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04070038, "AUX3 fan PWM-DC", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04070008, "AUX4 fan PWM-DC", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x040700F0, "Chassis Fan 1P1", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x040700F2, "Chassis Fan 1P2", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x040700F4, "Chassis Fan 1P3", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x040D001D, "CPU Fan Low Speed Control Switch", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x040D007D, "SYS Fan Low Speed Control Switch", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x040D006D, "AUX0 Fan Low Speed Control Switch", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x040D005D, "AUX1 Fan Low Speed Control Switch", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x040D004D, "AUX2 Fan Low Speed Control Switch", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x040D003D, "AUX3 Fan Low Speed Control Switch", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x040D002B, "AERIX Multi Source Switch", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04060021, "Weighted Fan curve", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04060029, "EC Fan Step Up Unit", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x0406002A, "EC Fan Step Down Unit", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04060027, "EC Fan Enable RPM Mode", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04060028, "EC Fan RPM Tolerance", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x04070025, "Fan-off", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x0406002C, "GPU Temperature", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x0406002D, "DRAM Temperature", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x0406002E, "Other Temperature", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    // List 5: group 0x06 (Minimum = LowLimit, Step 1, Count = HighLimit - LowLimit + 1; the
    // CPU's limits come from its 85 C setting).
    {0x060600A0, nullptr, RO, 3, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x06030012, "CPU", SENSOR, 850, 350, 1, 501, nullptr, 350, 1150, kAll},
    {0x06030015, "CPU Package", SENSOR, 1500, 350, 1, 1451, nullptr, 350, 1800, kAll},
    {0x06030020, "Motherboard", SENSOR, 600, 350, 1, 551, nullptr, 350, 900, kAll},
    {0x06030021, "VRM", SENSOR, 1100, 0, 1, 1401, nullptr, 0, 1400, kAll},
    {0x06030022, "Chipset 1", SENSOR, 1000, 350, 1, 951, nullptr, 350, 1300, kAll},
    {0x06030023, "Chipset 2", SENSOR, 1000, 350, 1, 951, nullptr, 350, 1300, kAll},
    {0x06030024, "T Sensor", SENSOR, 1000, 350, 1, 951, nullptr, 350, 1300, kAll},
    {0x06040013, "CPU Fan", SENSOR, 0, 200, 1, 7001, nullptr, 200, 7200, kAll},
    {0x06040050, "CPU OPT Fan", SENSOR, 0, 200, 1, 7001, nullptr, 200, 7200, kAll},
    {0x06040051, "Chassis Fan 1", SENSOR, 0, 200, 1, 7001, nullptr, 200, 7200, kAll},
    {0x06040052, "Chassis Fan 1P1", SENSOR, 0, 200, 1, 7001, nullptr, 200, 7200, kAll},
    {0x06040053, "Chassis Fan 1P2", SENSOR, 0, 200, 1, 7001, nullptr, 200, 7200, kAll},
    {0x06040054, "Chassis Fan 1P3", SENSOR, 0, 200, 1, 7001, nullptr, 200, 7200, kAll},
    {0x06040055, "Chassis Fan 2", SENSOR, 0, 200, 1, 7001, nullptr, 200, 7200, kAll},
    {0x06040059, "Chassis Fan 3", SENSOR, 0, 200, 1, 7001, nullptr, 200, 7200, kAll},
    {0x0604005D, "Chassis Fan 4", SENSOR, 0, 200, 1, 7001, nullptr, 200, 7200, kAll},
    {0x0604005E, "Chassis Fan 5", SENSOR, 0, 0, 1, 7201, nullptr, 0, 7200, kAll},
    {0x0604005F, "AIO Pump", SENSOR, 0, 0, 1, 7201, nullptr, 0, 7200, kAll},
    {0x06020011, "CPU Core Voltage", SENSOR, 0, 0, 1, 1631, nullptr, 0, 1630, kAll},
    {0x06020018, "CPU SOC Voltage", SENSOR, 0, 625, 1, 1076, nullptr, 625, 1700, kAll},
    {0x06020080, "+12V", SENSOR, 0, 10800, 1, 2401, nullptr, 10800, 13200, kAll},
    {0x06020081, "+5V", SENSOR, 0, 4500, 1, 1001, nullptr, 4500, 5500, kAll},
    {0x06020082, "+3.3V", SENSOR, 0, 2970, 1, 661, nullptr, 2970, 3630, kAll},
    {0x06020083, "CPU VDDIO / MC Voltage", SENSOR, 0, 1000, 1, 1001, nullptr, 1000, 2000, kAll},
    {0x06020089, "Misc Voltage", SENSOR, 0, 625, 1, 877, nullptr, 625, 1500, kAll},
    {0x0602008E, "Chipset0 VDD Voltage", SENSOR, 0, 800, 1, 601, nullptr, 800, 1400, kAll},
    {0x0602008F, "Chipset1 VDD Voltage", SENSOR, 0, 800, 1, 601, nullptr, 800, 1400, kAll},
    {0x06020090, "1.8V Standby Voltage", SENSOR, 0, 1500, 1, 1001, nullptr, 1500, 2500, kAll},
    {0x06020092, "1.8V PLL Voltage", SENSOR, 0, 1500, 1, 1001, nullptr, 1500, 2500, kAll},
    // List 7: group 0x0B.
    {0x0B0600A0, nullptr, RO, 3, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x0B060025, "CPU Voltage Downgrade", 0, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x0B060010, "Level Switch", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x0B060023, "Torq Gear CPU voltage", RANGE, 0, 0, 0x000FFD8F, 100, nullptr, 0, 0, kAll},
    {0x0B060001, "System Performance", RANGE, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x0B06004F, "Set Torq Optimized", 0, 0, 0, 1, 3, nullptr, 0, 0, kAll},
    {0x0B060050, "PBO Enhancement", RANGE, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x0B060060, "PPT Ctrl", RANGE, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x0B060061, "PPT Limit[W]", RANGE, 0, 0, 1, 1001, nullptr, 0, 0, kAll},
    {0x0B060062, "PPT Value[W]", 0, 0, 0xFF000000, 1, 10001, nullptr, 0, 0, kAll},
    {0x0B060063, "PPT PS Flag", 0, 0, 0, 1, 2, nullptr, 0, 0, kAll},
    // List 8: group 0x0E.
    {0x0E0600A0, nullptr, RO, 3, 0, 0, 0, nullptr, 0, 0, kAll},
    {0x0E080020, "CPU Load-line Calibration", 0, 0, 0, 0, 9, kLoadLine, 0, 0, kAll},
    {0x0E080021, "CPU Current Capability", 0, 0, 0, 0, 5, kCurrent, 0, 0, kAll},
    {0x0E070022, "CPU VRM Switching Frequency", 0, 0, 0, 0, 2, kAutoManual, 0, 0, kAll},
    {0x0E010025, "Fixed CPU Switching Frequency", RANGE, 0, 25, 5, 12, nullptr, 0, 0, kAll},
    {0x0E070023, "VRM Spread Spectrum", 0, 0, 0, 0, 2, kOnOff, 0, 0, kAll},
    {0x0E080024, "CPU Power Duty Control", 0, 0, 0, 0, 2, kDuty, 0, 0, kAll},
    {0x0E080026, "CPU Power Phase Control", 0, 0, 0, 0, 4, kPhase, 0, 0, kAll},
    {0x0E080027, "Manual Adjustment", 0, 0, 0, 0, 4, kManual, 0, 0, kAll},
    {0x0E080029, "VDDSOC Current Capability", 0, 0, 0, 0, 5, kCurrent, 0, 0, kAll},
    {0x0E070082, "VDDSOC Switching Frequency", 0, 0, 0, 0, 2, kAutoManual, 0, 0, kAll},
    {0x0E010085, "Fixed VDDSOC Switching Frequency", RANGE, 0, 40, 10, 4, nullptr, 0, 0, kAll},
    {0x0E080086, "VDDSOC Power Phase Control", 0, 0, 0, 0, 4, kPhase, 0, 0, kAll},
    {0x0E080087, "Manual Adjustment", 0, 0, 0, 0, 4, kManual, 0, 0, kAll},
    {0x0E0B0013, "PCPU Value", 0, 0, 0, 0, 0, nullptr, 0, 0, kAll},
    // List 11: group 0x13.
    {0x13060040, "RGB LED S0 Switch", 0, 1, 0, 1, 2, nullptr, 0, 0, kAll},
    {0x13060044, "RGB LED S5 Switch", 0, 1, 0, 1, 2, nullptr, 0, 0, kAll},
};
// Taken from the array itself, so the loops below follow the table when a row is added or removed.
constexpr size_t kCatalogueSize = sizeof(kCatalogue) / sizeof(kCatalogue[0]);
// Stops the build when a row is lost or doubled, before a test can report a confusing shift of all
// later rows.
static_assert(kCatalogueSize == 128);

// Fixture that puts the board into the one state the table describes and then loads the catalogue,
// so every test starts with the items already registered. A test that needs another state changes
// the board and loads again.
class Catalogue : public ItemHost {
 protected:
  // The settings must come before the load, because descriptors are filled from what the items
  // read at that time. A value changed here usually needs a matching change in the table.
  void SetUp() override {
    // The capability is bit 5 of this register. With it clear, both BCLK rows are expected to be
    // read-only.
    board.devices().ec.SetRegister(0, 0, 0xD5, 0x00);  // no BCLK capability
    // The two bytes together give the ratio. 36.00 appears in the table as 3600, from which the
    // APU Multiplier row derives its Default of 112.
    board.chipset().cmos[0x66] = 0x90;                  // last P-state ratio 36.00
    board.chipset().cmos[0x65] = 0x08;
    // The setting is in whole degrees and the descriptor in tenths: 85 becomes the CPU row's
    // Default of 850 and gives its Count, 850 - 350 + 1 = 501.
    ASSERT_TRUE(sim::SetVariableBytes(board.variables(), sim::kCpuTempMaxLimitName, sim::kBoardDeviceGuid, 0, 1, 85));
    // Fan low-speed limits: 200 RPM, none on the blocks of chassis fan 5
    // and the pump (5 and 6).
    for (uint32_t fan = 0; fan < sim::kAerixFanBlocks; ++fan)
      ASSERT_TRUE(sim::SetVariableBytes(board.variables(), sim::oem::kAerixSetupDataName, sim::oem::kZelkSetupGuid,
                                        fan * sim::kAerixFanBlockSize + 7, 1, fan == 5 || fan == 6 ? 0 : 1));
    // Comes last, since the load reads the registers, CMOS bytes and variables written above.
    Load();
  }
};

// Building a std::string from a null pointer is undefined, so null becomes a marker text first.
// Comparing strings also checks the characters and not the addresses, which differ between the
// table and the plug-in.
std::string Text(const char* s) { return s == nullptr ? "(none)" : s; }

TEST_F(Catalogue, EveryRegisteredItemHasTheDescriptorOfItsTable) {
  // Fatal on a mismatch, because the loop below asks for a descriptor at every table index and
  // would run past a shorter list.
  ASSERT_EQ(host.Items().size(), kCatalogueSize);
  for (size_t i = 0; i < kCatalogueSize; ++i) {
    const Golden& g = kCatalogue[i];
    const ITEM_DESCRIPTOR d = Describe(i);
    // Adds the position and the hexadecimal id to each failure in this pass; the plain comparisons
    // below would not tell which item they belong to.
    SCOPED_TRACE(testing::Message() << "item " << i << " " << std::hex << g.id);
    // Fatal, unlike the checks after it: once one item is missing or out of place, the remaining
    // rows would be compared with the wrong items and bury the real cause.
    ASSERT_EQ(d.ItemId, g.id);
    EXPECT_EQ(Text(d.Name), Text(g.name));
    EXPECT_EQ(d.Attributes, g.attributes);
    EXPECT_EQ(d.Default, g.default_value);
    // Compares the packed word, scale code included, not the bare number.
    EXPECT_EQ(d.Minimum, g.minimum);
    EXPECT_EQ(d.Step, g.step);
    EXPECT_EQ(d.Count, g.count);
    EXPECT_EQ(d.LowLimit, g.low);
    EXPECT_EQ(d.HighLimit, g.high);
    if (g.labels == nullptr) {
      EXPECT_EQ(d.Labels, nullptr);
    } else {
      // Must be fatal, as the loop below reads through the pointer.
      ASSERT_NE(d.Labels, nullptr);
      // Bounded by the table's count and not the descriptor's, because a Count mismatch above does
      // not stop the test and a larger one would read past the end of the expected labels.
      for (int32_t l = 0; l < g.count; ++l) EXPECT_EQ(Text(d.Labels[l]), Text(g.labels[l])) << l;
    }
  }
}

// Tallies the table's own attribute words, not the host's; the previous test ties the two
// together. It catches an edit that changes a row and its item alike.
TEST_F(Catalogue, AttributesAtConstructionAddUpAsTheCatalogueSays) {
  unsigned ranges = 0, sensors = 0, read_only = 0, plain = 0;
  for (const Golden& g : kCatalogue) {
    // Each comparison adds 0 or 1. A row with two attribute bits would match none of the four and
    // leave the sums short.
    ranges += g.attributes == RANGE;
    sensors += g.attributes == SENSOR;
    read_only += g.attributes == RO;
    plain += g.attributes == 0;
  }
  // The four totals cover the table exactly once: 52 + 29 + 18 + 29 = 128. A new row needs its
  // total raised here as well as the asserted table size.
  EXPECT_EQ(ranges, 52u);
  EXPECT_EQ(sensors, 29u);
  EXPECT_EQ(read_only, 18u);
  EXPECT_EQ(plain, 29u);
}

// Load trace: 128 initialisations traced, each followed by its register
// line, in catalogue order; the 27 unregistered objects trace nothing.
TEST_F(Catalogue, RegistrationFollowsTheCatalogueOrder) {
  std::vector<std::string> expected;
  // Ample: the longer line is 19 characters of text, 8 digits and the line end, 29 in all plus the
  // terminator.
  char line[64];
  for (const Golden& g : kCatalogue) {
    // The id is padded to eight digits and the line end is part of the text, since the traces are
    // compared as whole strings.
    std::snprintf(line, sizeof line, "to initialize item %08X\r\n", g.id);
    expected.push_back(line);
    std::snprintf(line, sizeof line, "register item %08X\r\n", g.id);
    expected.push_back(line);
  }
  std::vector<std::string> seen;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // Other debug output is dropped, but the second prefix leaves out "item", so any other line
  // starting with "register " would be kept and fail the comparison.
  for (const std::string& call : sim::win32::DebugOutput().Calls())
    if (call.rfind("to initialize item ", 0) == 0 || call.rfind("register ", 0) == 0) seen.push_back(call);
  // Comparing the full lists checks order, gaps and repeats at once: 256 lines, with each item's
  // two lines next to each other.
  EXPECT_EQ(seen, expected);
  // The trace shows the order of the calls; these two checks show that the host's own list begins
  // and ends with the same items.
  EXPECT_EQ(Describe(0).ItemId, 0x000600A0u);
  EXPECT_EQ(Describe(kCatalogueSize - 1).ItemId, 0x13060044u);
}

// Losing a capability must make an item read-only, not remove it. The fixture has already loaded
// the catalogue once, so the changes below take effect only through the second load.
TEST_F(Catalogue, ReadOnlyAtLoadStillRegisters) {
  // The SMU reports no overclocking capability and the firmware has the CPU
  // rails and the tuning preset detected automatically.
  board.smu().overclock_capability = 0;
  // Offset 0x37 of the auto-detect variable is the field that the unregistered object 0x0300FF37
  // reads.
  SetAutoDetect(0x37, 1, 1);
  Load();
  // Still the full 128: no item dropped out, and the second load did not add to the first.
  ASSERT_EQ(host.Items().size(), kCatalogueSize);
  // In the table, four of these are range items and 0x0B06004F has no attributes, so the read-only
  // bit can only come from the changed board. Masking with RO leaves the other bits unchecked.
  for (DWORD id : {0x03060013u, 0x03020012u, 0x03020015u, 0x0B06004Fu, 0x0B060050u})
    EXPECT_TRUE(DescribeId(id).Attributes & RO) << std::hex << id;
}

}  // namespace
