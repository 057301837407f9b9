// Clock and ratio items of group 0x03 through the host: the BCLK generators
// behind the EC, the ratio through the SMU with its CMOS record, and "Core
// Select" pinning the thread for the MSR reads that follow.
#include "sim/machine/Cpu.h"
#include "tests/plugin/items/ItemHost.h"

namespace {

constexpr DWORD kBclkFrequency = 0x03010011;
constexpr DWORD kBclk1 = 0x03010111;
constexpr DWORD kApuMultiplier = 0x03060013;
constexpr DWORD kRecordHigh = 0x0306FF01;
constexpr DWORD kRecordLow = 0x0306FF02;
constexpr DWORD kCoreSelect = 0x030600F0;

constexpr uint32_t kClockSourceOffset = 0xEAC;  // chipset ACPI MMIO block, word 0xFED80EAC

class ClockItems : public ItemHost {
 protected:
  explicit ClockItems(const sim::BoardOptions& options = sim::BoardOptions()) : ItemHost(options) {}
  sim::devices::ClockAndWindow& clock() { return board.clock_generators(); }
  void SetTwoGenerators() { board.chipset().acpi_mmio[kClockSourceOffset + 2] = 0x80; }  // bits 22-23 = 10b
  void ClearBclkCapability() { board.devices().ec.SetRegister(0, 0, 0xD5, 0x00); }
  uint8_t Cmos(uint8_t index) { return board.chipset().cmos.Byte(index); }
};

TEST_F(ClockItems, WithoutTheCapabilityBothBclkItemsStayReadOnlyAndFail) {
  ClearBclkCapability();
  Load();
  for (DWORD id : {kBclkFrequency, kBclk1}) {
    ASSERT_TRUE(Registered(id));
    const ITEM_DESCRIPTOR d = DescribeId(id);
    EXPECT_EQ(d.Attributes, 0x40000000u);
    EXPECT_EQ(Get(id).Status, 0u);
    EXPECT_EQ(Set(id, 400, 2).Status, 0u);
  }
  EXPECT_EQ(clock().GeneratorAt(0).strobes + clock().GeneratorAt(1).strobes, 0u);
}

struct BclkCase {
  DWORD index;
  uint8_t integer;
  uint32_t fraction;
};

TEST_F(ClockItems, OneGeneratorProgramsAndReadsBack) {
  Load();
  const ITEM_DESCRIPTOR d = DescribeId(kBclkFrequency);
  EXPECT_STREQ(d.Name, "BCLK Frequency");
  EXPECT_EQ(d.Attributes, 0x08000000u);
  EXPECT_EQ(DescribeId(kBclk1).Attributes, 0x40000000u);  // the second item needs two generators
  EXPECT_EQ(Get(kBclk1).Status, 0u);
  // Divider 10^16 / f for f = 800000 + 500 index, in units of 100 Hz;
  // integer part and 28 fraction bits.
  const BclkCase cases[] = {{400, 100, 0}, {0, 125, 0}, {18400, 10, 0}, {401, 99, 0x0F334D64}, {1234, 70, 0x092565B5}};
  for (const BclkCase& c : cases) {
    EXPECT_EQ(Set(kBclkFrequency, c.index, 2).Status, 1u);
    EXPECT_EQ(clock().GeneratorAt(0).applied_integer, c.integer) << c.index;
    EXPECT_EQ(clock().GeneratorAt(0).applied_fraction, c.fraction) << c.index;
    // The generator's output is the requested frequency (to 100 Hz).
    const int64_t wanted = 800000 + 500 * static_cast<int64_t>(c.index);
    EXPECT_NEAR(static_cast<double>(clock().Frequency(0)), static_cast<double>(wanted), 1.0);
    EXPECT_EQ(GetValue(kBclkFrequency), c.index);
    EXPECT_EQ(board.devices().ec.Bank(0), 0u);  // page 0 again
  }
  EXPECT_EQ(clock().GeneratorAt(0).strobes, 5u);
  EXPECT_EQ(clock().GeneratorAt(1).strobes, 0u);
  EXPECT_TRUE(Traced("Zelk 0x03010011 BCLK RequestInteger : 0x63\r\n"));
  EXPECT_TRUE(Traced("BclkFrequency: 0xF4434\r\n"));
  // Persist alone programs nothing.
  Set(kBclkFrequency, 0, 1);
  EXPECT_EQ(clock().GeneratorAt(0).strobes, 5u);
}

TEST_F(ClockItems, AGeneratorReadingZeroReportsOneHundredMegahertz) {
  Load();
  clock().GeneratorAt(0).integer = 0;
  clock().GeneratorAt(0).fraction = 0x12345678;
  EXPECT_EQ(GetValue(kBclkFrequency), 400u);
}

TEST_F(ClockItems, TwoGeneratorsNameAndUseBoth) {
  SetTwoGenerators();
  Load();
  EXPECT_STREQ(DescribeId(kBclkFrequency).Name, "BCLK 2");
  EXPECT_STREQ(DescribeId(kBclk1).Name, "BCLK 1");
  EXPECT_EQ(DescribeId(kBclk1).Attributes, 0x08000000u);
  Set(kBclkFrequency, 0, 2);
  Set(kBclk1, 400, 2);
  EXPECT_EQ(clock().GeneratorAt(1).applied_integer, 125u);
  EXPECT_EQ(clock().GeneratorAt(0).applied_integer, 100u);
  EXPECT_EQ(GetValue(kBclkFrequency), 0u);
  EXPECT_EQ(GetValue(kBclk1), 400u);
  EXPECT_TRUE(Traced("Zelk 0x03010011 BCLK2 RequestInteger : 0x7D\r\n"));
  EXPECT_TRUE(Traced("Zelk 0x03010111 BCLK RequestInteger : 0x64\r\n"));
}

TEST_F(ClockItems, WithTheLockHeldByFirmwareTheGeneratorIsNotTouched) {
  Load();
  board.machine().WritePhys32(board.acpi().facs + 16, 2);
  EXPECT_EQ(Get(kBclkFrequency).Status, 0u);
  EXPECT_EQ(Set(kBclkFrequency, 0, 2).Status, 0u);
  EXPECT_EQ(clock().GeneratorAt(0).strobes, 0u);
}

TEST_F(ClockItems, RatioDescriptorComesFromCmosAndTheCapability) {
  board.chipset().cmos[0x66] = 0x90;  // FID: ratio 36.00 with DID 8
  board.chipset().cmos[0x65] = 0x08;
  Load();
  const ITEM_DESCRIPTOR d = DescribeId(kApuMultiplier);
  EXPECT_EQ(d.Attributes, 0x08000000u);
  EXPECT_EQ(d.Default, (3600 - 800) / 25);
  EXPECT_EQ(d.Minimum, 0xFE000320u);
  EXPECT_EQ(d.Step, 25);
  EXPECT_EQ(d.Count, 369);
}

TEST_F(ClockItems, RatioReadsTheCmosRecordThenPStateZero) {
  Load();
  board.chipset().cmos[0x47] = 0x0F;
  board.chipset().cmos[0x48] = 0xA0;  // 4000
  EXPECT_EQ(GetValue(kApuMultiplier), 128u);
  EXPECT_TRUE(Traced("GetItem Cpu Ratio (4000)\r\n"));
  board.chipset().cmos[0x47] = 0;
  board.chipset().cmos[0x48] = 0;
  EXPECT_EQ(GetValue(kApuMultiplier), (3600u - 800) / 25);  // P-state 0 at 36.00
  // A record below 8.00 gives a very large index (unsigned).
  board.chipset().cmos[0x48] = 0x10;
  EXPECT_EQ(GetValue(kApuMultiplier), (0x10u - 800) / 25);
}

TEST_F(ClockItems, PersistStoresTheIndexPlusOne) {
  Load();
  board.smu().ClearRequests();
  Set(kApuMultiplier, 128, 3);
  EXPECT_EQ(Ocmr(0x14, 4), 129u);
  EXPECT_TRUE(board.smu().Requests().empty());  // persist wins over apply
}

TEST_F(ClockItems, ApplySetsEveryProcessorThenTheSmuAndTheCmosRecord) {
  Load();
  board.smu().ClearRequests();
  auto& cpu = board.machine().Processor();
  ASSERT_EQ(cpu.LogicalCount(), 16u);
  EXPECT_EQ(Set(kApuMultiplier, 128, 2).Status, 1u);
  for (unsigned p = 0; p < cpu.LogicalCount(); ++p)
    EXPECT_EQ(cpu.ReadMsrOn(p, sim::kMsrHwcr), sim::kModel19h61.hwcr | (1u << 21)) << p;
  EXPECT_EQ(sim::win32::ThreadAffinity(), 1u);  // left pinned to processor 0
  ASSERT_EQ(board.smu().Requests().size(), 2u);
  EXPECT_EQ(board.smu().Requests()[0].message, 0x24u);
  EXPECT_EQ(board.smu().Requests()[1].message, 0x26u);
  EXPECT_EQ(board.smu().TargetRatio(), 4000u);
  EXPECT_EQ(Cmos(0x47), 0x0F);
  EXPECT_EQ(Cmos(0x48), 0xA0);
  EXPECT_EQ(GetValue(kApuMultiplier), 128u);
}

class ClockItemsWithoutRatioControl : public ClockItems {
 protected:
  ClockItemsWithoutRatioControl() { board.smu().overclock_capability = 0x4; }
};

TEST_F(ClockItemsWithoutRatioControl, RatioIsReadOnlyButRegistered) {
  Load();
  ASSERT_TRUE(Registered(kApuMultiplier));
  EXPECT_EQ(DescribeId(kApuMultiplier).Attributes, 0x48000000u);
}

TEST_F(ClockItems, RecordItemsReachCmosOnEveryCall) {
  Load();
  board.chipset().cmos[0x47] = 0x12;
  EXPECT_EQ(GetValue(kRecordHigh), 0x12u);
  board.chipset().cmos[0x47] = 0x34;
  EXPECT_EQ(GetValue(kRecordHigh), 0x34u);  // no cache
  EXPECT_EQ(Set(kRecordLow, 0x56, 0).Status, 1u);  // written whatever the flags
  EXPECT_EQ(Cmos(0x48), 0x56);
}

class CoreSelect : public ClockItems {
 protected:
  CoreSelect() : ClockItems(WithProcessor(sim::kModel19h78)) {}  // 12 logical processors, 6 cores
};

TEST_F(CoreSelect, PinsTheThreadForTheMsrReadsOfOtherItems) {
  auto& cpu = board.machine().Processor();
  // Processor 5 runs P-state 0 at 40.00.
  cpu.WriteMsrOn(5, sim::kMsrPState0, (1ull << 63) | (8 << 8) | 0xA0);
  Load();
  EXPECT_EQ(DescribeId(kCoreSelect).Count, 6);
  EXPECT_EQ(DescribeId(kCoreSelect).Attributes, 0x40000000u);
  EXPECT_EQ(Get(kCoreSelect).Status, 0u);

  // What the thread's processor is shows in the MSR the ratio item reads.
  const DWORD on_5 = (4000u - 800) / 25, on_0 = (3300u - 800) / 25;
  EXPECT_EQ(Set(kCoreSelect, 5, 0).Status, 1u);
  EXPECT_EQ(sim::win32::ThreadAffinity(), 1u << 5);
  EXPECT_EQ(GetValue(kApuMultiplier), on_5);
  // 255 keeps the affinity.
  EXPECT_EQ(Set(kCoreSelect, 255, 0).Status, 1u);
  EXPECT_EQ(GetValue(kApuMultiplier), on_5);
  // A processor the machine does not have: all processors are allowed again.
  EXPECT_EQ(Set(kCoreSelect, 12, 0).Status, 0u);
  EXPECT_EQ(sim::win32::ThreadAffinity(), 0xFFFu);
  EXPECT_EQ(GetValue(kApuMultiplier), on_0);
  // The mask is 1 << (Value & 31): 37 selects processor 5.
  EXPECT_EQ(Set(kCoreSelect, 37, 0).Status, 1u);
  EXPECT_EQ(GetValue(kApuMultiplier), on_5);
}

}  // namespace
