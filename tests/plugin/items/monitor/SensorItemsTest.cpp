// Group 0x06 through the host's entries: a reading set on a device model is
// what the host gets, converted.
#include "tests/plugin/items/DeviceItemHost.h"

namespace {

// Each test plants raw values in a simulated device (hardware monitor, EC or PT21 sensor) or in a
// setup variable, then asks the host for the item and compares the converted result. Temperatures
// arrive in tenths of a degree, voltages in millivolts and fan speeds in rpm. Most tests go
// through Reading, which also checks the status. Descriptors are fixed when the items are built,
// so a test that changes a limit variable must call Load afterwards, while readings follow the
// device at each get.
constexpr DWORD kCpu = 0x06030012, kVrm = 0x06030021, kTSensor = 0x06030024;
constexpr DWORD kCpuFan = 0x06040013, kCpuOptFan = 0x06040050, kPort1P2 = 0x06040053;
constexpr DWORD kChassisFan1 = 0x06040051, kChassisFan3 = 0x06040059, kPump = 0x0604005F;
constexpr DWORD kCore = 0x06020011, k12V = 0x06020080, k33V = 0x06020082, kPll = 0x06020092;

class SensorItems : public DeviceItemHost {
 protected:
  // The host's value is unsigned, so a negative temperature arrives in two's complement:
  // 0xFFFFF448 becomes -3000 here. The status check is non-fatal, so the value is still returned
  // and compared.
  int32_t Reading(DWORD id) {
    const ITEM_VALUE v = Get(id);
    EXPECT_EQ(v.Status, 1u) << std::hex << id;
    return static_cast<int32_t>(v.Value);
  }
};

TEST_F(SensorItems, WindowTemperaturesAreSignedDegreesAndNoSensorCodes) {
  // The raw byte is signed whole degrees times ten: 0xC8 is -56, hence -560. Both ends and the
  // middle of 0xC1 to 0xC7 give the no-sensor mark -3000, and the neighbours 0xC0 and 0xC8 must
  // convert normally.
  const struct {
    uint8_t raw;
    int32_t tenths;
  } cases[] = {{0xC4, -3000}, {0xC1, -3000}, {0xC7, -3000}, {0xC0, -640}, {0xC8, -560}, {0x32, 500}, {0x00, 0}};
  for (const auto& c : cases) {
    devices().hwm.SetWindow(0x71, c.raw);
    EXPECT_EQ(Reading(kCpu), c.tenths) << std::hex << int(c.raw);
  }
  EXPECT_EQ(Reading(kTSensor), -3000);  // nothing on the T sensor header
}

TEST_F(SensorItems, EcTemperatureReadsItsBankAndRestoresBankZero) {
  // 0xD8 would be -40 as a signed byte, yet it counts as no sensor, so a plain lower bound cannot
  // explain the table. 0xCD (-51) is rejected and 0xCE (-50) is still a temperature.
  const struct {
    uint8_t raw;
    int32_t tenths;
  } cases[] = {{0xD8, -3000}, {0xCD, -3000}, {0xCE, -500}, {0x34, 520}};
  for (const auto& c : cases) {
    devices().ec.SetRegister(0, 0, 0x33, c.raw);
    EXPECT_EQ(Reading(kVrm), c.tenths) << std::hex << int(c.raw);
  }
  EXPECT_EQ(devices().ec.Bank(0), 0);
  EXPECT_EQ(devices().ec.Register(0, 0, 0x41) & 0x4F, 0x4F);
}

TEST_F(SensorItems, ChipsetTemperaturesComeFromThePt21Windows) {
  EXPECT_EQ(Reading(0x06030022), 550);
  EXPECT_EQ(Reading(0x06030023), 500);
  // 0x80 is 128: (1280 - 860) / 11 = 38 in whole degrees, then times ten. The fraction is lost
  // before the scaling, so the result is 380 and not 381.
  devices().pt21.First().SetReading(0x80);
  EXPECT_EQ(Reading(0x06030022), 380);
  devices().pt21.Second().SetGone(true);
  EXPECT_EQ(Reading(0x06030023), -3000);
}

TEST_F(SensorItems, FanSpeedsBelow165ReadAsStopped) {
  // 165 itself is still reported. 0x0102 has two different bytes, so swapped halves would show up
  // as 513 instead of 258.
  const struct {
    uint16_t rpm;
    uint32_t reported;
  } cases[] = {{164, 0}, {165, 165}, {0, 0}, {0x0102, 258}, {7200, 7200}};
  for (const auto& c : cases) {
    devices().hwm.SetFanRpm(0x3C, c.rpm);
    EXPECT_EQ(Get(kCpuFan).Value, c.reported) << c.rpm;
    devices().ec.SetFanRpm(0x21, c.rpm);
    EXPECT_EQ(Get(kPort1P2).Value, c.reported) << c.rpm;
  }
  // The extension port is read through the EC fan window (0x43 = 0x21).
  EXPECT_EQ(devices().ec.Record().Writes(sim::devices::EmbeddedController::Space(0, 0), 0x43).back(), 0x21u);
  // CPU OPT: bank 0x80 registers 0xB0/0xB1; the bank is left at 0x80.
  devices().ec.SetRegister(0, 0x80, 0xB0, 0x05);
  // Register 0xB0 holds the high byte: 0x05 and 0x14 make 0x514, which is 1300 rpm.
  devices().ec.SetRegister(0, 0x80, 0xB1, 0x14);
  EXPECT_EQ(Get(kCpuOptFan).Value, 0x514u);
  EXPECT_EQ(devices().ec.Bank(0), 0x80);
}

TEST_F(SensorItems, VoltagesGoThroughTheDividerWithRounding) {
  // A raw step is 8 mV on the first three rows (125 x 8 = 1000) and 16 mV on the 3.3 V row (206 x
  // 16 = 3296). The divider is applied after that step.
  const struct {
    DWORD item;
    uint8_t reg;
    uint8_t raw;
    int32_t millivolts;
  } cases[] = {
      {k12V, 0x04, 125, 12000},  // 1000 mV x 12
      {kCore, 0x00, 150, 1332},  // 1009 x 1200 / 909, remainder 12: no rounding up
      {kPll, 0x0E, 153, 1803},   // 1000 x 1224 / 679 = 1802, remainder 442 >= 339: up
      {k33V, 0x09, 206, 3296},   // wide input, no divider
      {0x0602008E, 0x0A, 66, 1056},
      {0x06020090, 0x0C, 127, 1794},
  };
  for (const auto& c : cases) {
    devices().hwm.SetWindow(c.reg, c.raw);
    EXPECT_EQ(Reading(c.item), c.millivolts) << std::hex << c.item;
  }
}

TEST_F(SensorItems, DescriptorsOfTheReadings) {
  const ITEM_DESCRIPTOR vrm = DescribeId(kVrm);
  EXPECT_EQ(vrm.Attributes, kItemSensor);
  EXPECT_EQ(vrm.Default, 1100);
  EXPECT_EQ(vrm.Count, 1401);
  EXPECT_EQ(vrm.HighLimit, 1400);
  EXPECT_EQ(Set(kVrm, 1, 0).Status, 2u);
  // The defaults: CPU limit 95 C, low-speed limit index 2, the pump without one.
  const ITEM_DESCRIPTOR cpu = DescribeId(kCpu);
  EXPECT_EQ(cpu.Default, 950);
  EXPECT_EQ(cpu.HighLimit, 1250);
  // Count spans LowLimit to Default in steps of one: 950 - 350 + 1 = 601. HighLimit lies 300 above
  // the default and does not enter into it.
  EXPECT_EQ(cpu.Count, 601);
  EXPECT_EQ(cpu.LowLimit, 350);
  EXPECT_EQ(DescribeId(kCpuFan).Minimum, 300u);
  EXPECT_EQ(DescribeId(kPump).Minimum, 0u);
}

TEST_F(SensorItems, ConstructionReadsTheLimitVariables) {
  SetVariableByte(sim::kCpuTempMaxLimitName, sim::kBoardDeviceGuid, 0, 90);
  SetSetupByte(sim::oem::kAerixSetupDataName, 36, 3);   // chassis fan 1
  SetSetupByte(sim::oem::kAerixSetupDataName, 123, 0);  // chassis fan 4
  SetSetupByte(sim::oem::kHwmDeviceStatusName, 22, 2);  // chassis fan 3 marked absent
  // The variables must be written before this call, which builds the items from them. A limit of
  // 90 gives 900, 900 + 300 = 1200 and 900 - 350 + 1 = 551.
  Load();
  EXPECT_EQ(DescribeId(kCpu).Default, 900);
  EXPECT_EQ(DescribeId(kCpu).HighLimit, 1200);
  EXPECT_EQ(DescribeId(kCpu).Count, 551);
  EXPECT_EQ(DescribeId(kChassisFan1).Minimum, 400u);
  EXPECT_EQ(DescribeId(0x0604005D).Minimum, 0u);
  EXPECT_EQ(DescribeId(kChassisFan3).Attributes, kItemSensor | kItemReadOnly);
  EXPECT_EQ(DescribeId(kChassisFan1).Attributes, kItemSensor);
}

TEST_F(SensorItems, TheDefaultBoardReadsPlausibly) {
  EXPECT_EQ(Reading(kCpu), 450);
  for (DWORD fan : {kCpuFan, kCpuOptFan, kChassisFan1, 0x06040052u, kPort1P2, 0x06040054u, 0x06040055u, kChassisFan3,
                    0x0604005Du, 0x0604005Eu, kPump}) {
    const int32_t rpm = Reading(fan);
    EXPECT_GE(rpm, 800) << std::hex << fan;
    EXPECT_LE(rpm, 1500) << std::hex << fan;
  }
  const struct {
    DWORD item;
    int32_t nominal;
  } rails[] = {{k12V, 12000}, {0x06020081, 5000}, {k33V, 3300}, {0x06020090, 1800}, {kPll, 1800},
               {0x0602008E, 1050}, {0x0602008F, 1050}};
  for (const auto& r : rails) {
    const int32_t mv = Reading(r.item);
    // Both sides are scaled by 100 to test a 3 % tolerance in integers: 12000 mV may be off by 360
    // mV.
    EXPECT_LE(std::abs(mv - r.nominal) * 100, 3 * r.nominal) << std::hex << r.item << " " << mv;
  }
}

}  // namespace
