// Group 0x04 through the host's entries, checked on the device models.
#include "tests/plugin/items/DeviceItemHost.h"

namespace {

using sim::devices::EmbeddedController;
using sim::devices::RegisterAccess;

constexpr DWORD kCpuFanMode = 0x04060018;
constexpr DWORD kSysFanMode = 0x04070078;
constexpr DWORD kPort1P2Mode = 0x040700F2;
constexpr DWORD kCpuLowSpeed = 0x040D001D;
constexpr DWORD kAux0LowSpeed = 0x040D006D;
constexpr DWORD kMultiSource = 0x040D002B;
constexpr DWORD kFanCurve = 0x04060021;
constexpr DWORD kGpuFeed = 0x0406002C;
constexpr DWORD kDramFeed = 0x0406002D;
constexpr DWORD kOtherTemperature = 0x0406002E;
// Ends a word list, both in the input of the source switch and in the list read back.
constexpr DWORD kEnd = 0xFFFFFFFF;
// Sources are named by item ids. kGpu equals kGpuFeed, so the same id stands for the forwarded GPU
// temperature and for a fan source.
constexpr DWORD kCpu = 0x06030012, kGpu = 0x0406002C, kVrm = 0x06030021;

// Fixture for the fan items. Tests send values or word buffers through the host and then read the
// EC, hardware monitor and Super I/O models directly. A header has a different number in each
// place: fan index 5 of the source switch is EC fan 2 and monitor bank 3.
class FanItems : public DeviceItemHost {
 protected:
  EmbeddedController& ec() { return devices().ec; }
  uint8_t EcFan(uint8_t fan, uint8_t reg) { return ec().FanRegister(fan, reg); }
  uint8_t Hwm(uint8_t bank, uint8_t reg) { return devices().hwm.Register(bank, reg); }
  // Sums the writes to the three chips, so a test can take it before and after a call to show that
  // nothing was written. Level changes on mode_gpio are not part of the sum.
  size_t HardwareWrites() {
    return ec().Record().WriteCount() + devices().hwm.Record().WriteCount() + devices().sio.Record().WriteCount();
  }
};

TEST_F(FanItems, PwmDcModeComesFromTheFanSetupVariables) {
  struct Case {
    DWORD item;
    uint8_t fan;
    uint8_t control;
    uint8_t detect;
    DWORD status;
    // The CPU item counts its modes from 0 and the 0x0407 items count from 1, so the same detected
    // first mode reads 0 for the CPU fan and 1 for the SYS fan.
    DWORD value;
  } cases[] = {
      {kCpuFanMode, 0, 0, 1, 1, 0}, {kSysFanMode, 1, 0, 1, 1, 1},  // detected first mode
      {kCpuFanMode, 0, 0, 0, 1, 1}, {kSysFanMode, 1, 0, 0, 1, 2},  // detected second mode
      {kCpuFanMode, 0, 1, 0, 1, 0}, {kSysFanMode, 1, 2, 1, 1, 2},  // forced
      {kCpuFanMode, 0, 3, 1, 0, 0},                                // no such control mode
      {0x04070008, 6, 1, 0, 1, 1},                                 // AUX4: block 6
  };
  for (const Case& c : cases) {
    // Each fan has a block of 29 bytes whose first byte is the control mode, so fan 6 is at 174.
    // Control 0 follows the detect byte, 1 and 2 force a mode, and 3 fails.
    SetSetupByte(sim::oem::kAerixSetupDataName, 29 * c.fan, c.control);
    SetSetupByte(sim::oem::kFanSetupFeaturesName, c.fan, c.detect);
    const ITEM_VALUE v = Get(c.item);
    EXPECT_EQ(v.Status, c.status) << std::hex << c.item << " control " << int(c.control);
    // The value is compared only when the read succeeded, since a failed read promises nothing
    // about it.
    if (c.status == 1) {
      EXPECT_EQ(v.Value, c.value) << std::hex << c.item << " control " << int(c.control);
    }
  }
  EXPECT_TRUE(TraceHas("Group04 GetFanModeFromNVRAM DetectMode = 1, Control = 0\r\n"));
}

TEST_F(FanItems, ExtensionPortsAlwaysReportTheSecondMode) {
  // A detect byte of 1 makes a header report its first mode, so the answer 2 below cannot come
  // from detection.
  SetSetupByte(sim::oem::kFanSetupFeaturesName, 3, 1);
  const ITEM_VALUE v = Get(kPort1P2Mode);
  EXPECT_EQ(v.Status, 1u);
  EXPECT_EQ(v.Value, 2u);
  EXPECT_EQ(Set(kPort1P2Mode, 1, 0).Status, 2u);
}

TEST_F(FanItems, LowSpeedReadingUsesTheModePinOfTheHeader) {
  // CPU fan: row 0, mode pin 12; AUX0: the first row with FanId 2 (Chassis Fan 2, pin 14).
  devices().mode_gpio.SetLevel(12, false);
  ITEM_VALUE v = Get(kCpuLowSpeed);
  EXPECT_EQ(v.Status, 1u);
  EXPECT_EQ(v.Value, 0u);
  EXPECT_TRUE(TraceHas("Group04 EQ mode - GetItem 0x40D001D, Mode 0 (PWM=1, DC=0).\r\n"));
  EXPECT_EQ(Get(kAux0LowSpeed).Value, 1u);
  // A pin that cannot be read has to fail the item rather than pass for a low level, which would
  // read as mode 0.
  devices().mode_gpio.SetUnavailable(14, true);
  EXPECT_EQ(Get(kAux0LowSpeed).Status, 0u);
}

TEST_F(FanItems, LowSpeedSwitchOnNeverTouchesTheModePins) {
  // The first byte is the switch, 1 for on and 0 for off, and the second is the mode. It asks for
  // mode 1 here, yet switching on must leave the pins alone.
  uint8_t input[2] = {1, 1};
  const ITEM_VALUE v = SetBuffer(kCpuLowSpeed, 0, input, 2);
  EXPECT_EQ(v.Status, 1u);
  EXPECT_EQ(v.BufferSize, 18u);
  // Bit 1 of this register belongs to the CPU fan: switching on sets it, giving 0x02, and
  // switching off clears it, turning 0xFF into 0xFD in the next test.
  EXPECT_EQ(devices().sio.Register(0x0D, 0xE1), 0x02);
  // Nothing written to the GPIO logical devices 7, 8 and 9.
  for (uint16_t ldn : {7, 8, 9}) EXPECT_TRUE(devices().sio.Record().WritesIn(ldn).empty()) << ldn;
  EXPECT_FALSE(TraceHas("ConfigSioGpio"));
}

TEST_F(FanItems, LowSpeedSwitchOffProgramsTheOutputModePair) {
  // Starting with all bits set shows that switching off clears the CPU fan's bit and keeps the
  // other seven.
  devices().sio.SetRegister(0x0D, 0xE1, 0xFF);
  struct Case {
    uint8_t mode;
    const char* trace;
    // Mode 1 leaves pin B as an input and drives pin A high. Mode 0 turns pin B into an output and
    // drives pin A low.
    bool b_input;
    bool a_level;
  } cases[] = {{1, "PWM MODE\r\n", true, true}, {0, "DC Mode\r\n", false, false}};
  for (const Case& c : cases) {
    uint8_t input[2] = {0, c.mode};
    EXPECT_EQ(SetBuffer(kCpuLowSpeed, 0, input, 2).Status, 1u);
    EXPECT_EQ(devices().sio.Register(0x0D, 0xE1), 0xFD);
    // CPU fan pair: pin A 5, pin B 6 (group 0: LDN 8, enable bit 0x02).
    EXPECT_FALSE(devices().sio.PinIsInput(5));
    EXPECT_EQ(devices().sio.PinLevel(5), c.a_level);
    EXPECT_EQ(devices().sio.PinIsInput(6), c.b_input);
    EXPECT_TRUE(devices().sio.PinEnabled(5));
    EXPECT_TRUE(TraceHas(c.trace));
  }
}

TEST_F(FanItems, ASingleCpuSourceNeedsNoEcRelay) {
  devices().hwm.SetRegister(0x03, 0x00, 0xE0);  // bits 5-7 are kept
  // Bit 0 is set beforehand so that the check below sees it being cleared. It ends up set for two
  // applied sources and clear for one.
  devices().hwm.SetRegister(0x03, 0x1F, 0x01);
  // Bit 0 turns the EC relay on. Starting from 0x03 shows that a lone CPU source clears just that
  // bit and leaves 0x02.
  ec().SetFanRegister(2, 0x5A, 0x03);
  // The first word is the fan index and the sources follow. The first traced count includes the
  // index, so one source is logged as 2 and then as 1.
  EXPECT_EQ(SetWords(kMultiSource, {5, kCpu, kEnd}).Status, 1u);
  for (const char* line : {"Group04 MultiSource Switch - SetItem 0x40D002B.\r\n", "bSourceCnt = 00000002.\r\n",
                           "SetSourceCnt = 00000001:\t", "SetSource = 06030012:\t",
                           "AerixMultiSourceSelection, FanId = 5, Source = 6030012 \r\n"})
    EXPECT_TRUE(Traced(line)) << line;

  EXPECT_EQ(Hwm(0x03, 0x1F) & 1, 0);
  EXPECT_EQ(Hwm(0x03, 0x00), 0xE0 | 28);
  // The EC fan number is written to 0x43 exactly once, and fan 2 is the one whose registers are
  // checked next.
  EXPECT_EQ(ec().Record().Writes(EmbeddedController::Space(0, 0), 0x43), std::vector<uint32_t>{2});
  // 0xFF marks a relay slot without a source.
  for (uint8_t reg : {0x47, 0x44, 0x45, 0x46}) EXPECT_EQ(EcFan(2, reg), 0xFF) << std::hex << int(reg);
  EXPECT_EQ(EcFan(2, 0x48), 0);
  EXPECT_EQ(EcFan(2, 0x5A), 0x02);
  // Sources are reprogrammed with LDN 7 register 0x28 bit 4 cleared.
  const std::vector<uint32_t> latch = devices().sio.Record().Writes(sim::devices::SuperIo::kGlobalSpace, 0x28);
  // Exactly two writes are expected, and their order matters: the first clears bit 4 before the
  // sources change and the second sets it again afterwards.
  ASSERT_EQ(latch.size(), 2u);
  EXPECT_EQ(latch[0] & 0x10, 0u);
  EXPECT_EQ(latch[1] & 0x10, 0x10u);

  DWORD out[17];
  const ITEM_VALUE v = SourceList(5, out, sizeof out);
  EXPECT_EQ(v.Status, 1u);
  // The size covers the sources without the terminator: one source is 4 bytes, although two words
  // were filled in.
  EXPECT_EQ(v.BufferSize, 4u);
  EXPECT_EQ(out[0], kCpu);
  EXPECT_EQ(out[1], kEnd);
  EXPECT_TRUE(Traced("GetSourceCnt  = 00000001:\t"));
  EXPECT_TRUE(Traced("GetSource = 06030012:\t"));
}

TEST_F(FanItems, GpuAndCpuSourcesTurnTheEcRelayOn) {
  EXPECT_EQ(SetWords(kMultiSource, {1, kGpu, kCpu, kEnd}).Status, 1u);
  EXPECT_EQ(EcFan(1, 0x47), 0);
  // The relay slots hold the EC's own source numbers, in list order: 36 for the GPU and 0 for the
  // CPU. The slot left over gets 0xFF.
  EXPECT_EQ(EcFan(1, 0x44), 36);
  EXPECT_EQ(EcFan(1, 0x45), 0);
  EXPECT_EQ(EcFan(1, 0x46), 0xFF);
  EXPECT_EQ(EcFan(1, 0x5A) & 1, 1);
  // Only bits 0-4 carry the source code. Here 11 selects the value relayed by the EC, while the
  // CPU keeps its direct code 28 in 0x1D.
  EXPECT_EQ(Hwm(0x01, 0x00) & 0x1F, 11);
  EXPECT_EQ(Hwm(0x01, 0x1D) & 0x1F, 28);
  EXPECT_EQ(Hwm(0x01, 0x1E) & 0x1F, 31);
  EXPECT_EQ(Hwm(0x01, 0x1F) & 1, 1);
}

TEST_F(FanItems, SourcesOfTheBank11HeaderAndTheEcOnlyPorts) {
  // AIO pump (bank 0x0B): the relay code is 31, unmapped codes become 10.
  EXPECT_EQ(SetWords(kMultiSource, {9, kVrm, kCpu, kEnd}).Status, 1u);
  EXPECT_EQ(Hwm(0x0B, 0x00) & 0x1F, 31);
  EXPECT_EQ(Hwm(0x0B, 0x1D) & 0x1F, 28);
  // Other banks use 31 for an unmapped source, as the test above shows for bank 1. In this bank 31
  // already means the relay, so 10 has to take its place.
  EXPECT_EQ(Hwm(0x0B, 0x1E) & 0x1F, 10);
  EXPECT_EQ(EcFan(6, 0x44), 3);
  EXPECT_EQ(EcFan(6, 0x47), 0);
  // Chassis fan 1P1 (EC only, fan 0x20): any EC index turns the relay on.
  const size_t hwm_writes = devices().hwm.Record().WriteCount();
  EXPECT_EQ(SetWords(kMultiSource, {2, kGpu, kEnd}).Status, 1u);
  // This port has no monitor bank, so the whole selection must happen in the EC.
  EXPECT_EQ(devices().hwm.Record().WriteCount(), hwm_writes);
  EXPECT_EQ(EcFan(0x20, 0x44), 36);
  EXPECT_EQ(EcFan(0x20, 0x47), 0xFF);
  EXPECT_EQ(EcFan(0x20, 0x5A) & 1, 1);
  // Five words: only the first source is applied, four are stored.
  EXPECT_EQ(SetWords(kMultiSource, {5, kVrm, kCpu, kGpu, 0x06030020, kEnd}).Status, 1u);
  // With a single source applied this bit stays clear, just as for a list that holds only one
  // source.
  EXPECT_EQ(Hwm(0x03, 0x1F) & 1, 0);
  EXPECT_EQ(Hwm(0x03, 0x00) & 0x1F, 11);
  DWORD out[17];
  // Four stored sources make 4 * 4 = 16 bytes, even though the hardware follows only the first.
  EXPECT_EQ(SourceList(5, out, sizeof out).BufferSize, 16u);
}

TEST_F(FanItems, BadSourceListInputChangesNothing) {
  struct Case {
    const char* what;
    std::vector<DWORD> words;
  } cases[] = {
      {"fan index 0", {0, kCpu, kEnd}},
      {"fan index 10 (no header row)", {10, kCpu, kEnd}},
      {"fan index 15 (no header row)", {15, kCpu, kGpu, kEnd}},
      {"fan index 16", {16, kCpu, kEnd}},
      {"only the fan index", {5, kEnd}},
  };
  for (const Case& c : cases) {
    const size_t writes = HardwareWrites();
    // Bad input still gets status 1, so the unchanged write count is the only sign that the call
    // was dropped.
    EXPECT_EQ(SetWords(kMultiSource, c.words).Status, 1u) << c.what;
    EXPECT_EQ(HardwareWrites(), writes) << c.what;
    DWORD out[17];
    const ITEM_VALUE v = SourceList(c.words[0] & 0xFF, out, sizeof out);
    EXPECT_EQ(v.Status, 1u) << c.what;
    EXPECT_EQ(out[0], kEnd) << c.what;
    // Indices up to 15 give an empty list of size 0. An index above 15 gives just the terminator
    // but reports its 4 bytes.
    EXPECT_EQ(v.BufferSize, c.words[0] > 15 ? 4u : 0u) << c.what;
  }
  EXPECT_FALSE(TraceHas("AerixMultiSourceSelection"));
  // A buffer without room for the sources and the terminator is refused.
  ASSERT_EQ(SetWords(kMultiSource, {5, kCpu, kGpu, kEnd}).Status, 1u);
  // Two sources and the terminator need three words, 12 bytes, and this buffer has 8.
  DWORD small[2];
  EXPECT_EQ(SourceList(5, small, sizeof small).Status, 0u);
}

TEST_F(FanItems, FanCurveLoadsThreeOrFourPoints) {
  // code, count, first values 0-2, second values 0-2, point 3
  EXPECT_EQ(SetWords(kFanCurve, {0xE1, 4, 30, 50, 70, 20, 40, 90, 85, 100}).Status, 1u);
  const std::map<uint8_t, std::pair<uint8_t, uint8_t>> expected = {
      {0, {20, 30}}, {1, {40, 50}}, {2, {90, 70}}, {3, {100, 85}}};
  // Code 0xE1 selects EC fan 0x21. Each point pairs the second value with the first, so point 0 is
  // 20, 30. The last two words form point 3 and are swapped the same way, from 85, 100 to 100, 85.
  EXPECT_EQ(ec().CurvePoints(0x21), expected);
  EXPECT_EQ(EcFan(0x21, 0x5A) & 1, 1);

  const size_t writes = ec().Record().WriteCount();
  // Only counts 3 and 4 are accepted, and the next line uses a code that has no fan. Both must be
  // refused before the first EC write.
  EXPECT_EQ(SetWords(kFanCurve, {0xE0, 5, 1, 2, 3, 4, 5, 6, 7, 8}).Status, 0u);
  EXPECT_EQ(SetWords(kFanCurve, {0xE5, 3, 1, 2, 3, 4, 5, 6}).Status, 0u);
  EXPECT_EQ(ec().Record().WriteCount(), writes);
  EXPECT_EQ(Get(kFanCurve).Status, 2u);
}

TEST_F(FanItems, EcFanSettingsReachTheSelectedExtensionFan) {
  struct Case {
    DWORD item;
    std::vector<DWORD> words;
    uint8_t reg;
    uint8_t expected;
    DWORD buffer_size;
  } cases[] = {
      {0x04060029, {0xE2, 7}, 0x55, 7, 8},           {0x0406002A, {0xE2, 3}, 0x56, 3, 8},
      {0x04060027, {0xE2, 1}, 0x5A, 0x02, 8},        {0x04070025, {0xE2, 1}, 0x5A, 0x0A, 8},
      {0x04060027, {0xE2, 0}, 0x5A, 0x08, 8},        {0x04060028, {0xE2, 0x1234, 0x0056}, 0x51, 0x12, 12},
  };
  // The cases share one fan, so their order matters for 0x5A: the RPM switch sets bit 1 (0x02),
  // fan-off adds bit 3 (0x0A), and RPM off then clears only bit 1 (0x08).
  for (const Case& c : cases) {
    const ITEM_VALUE v = SetWords(c.item, c.words);
    EXPECT_EQ(v.Status, 1u) << std::hex << c.item;
    EXPECT_EQ(v.BufferSize, c.buffer_size) << std::hex << c.item;
    EXPECT_EQ(EcFan(0x22, c.reg), c.expected) << std::hex << c.item;
  }
  // Each tolerance is a 16-bit value stored high byte first: 0x1234 fills 0x51 and 0x52, and
  // 0x0056 fills 0x53 and 0x54.
  EXPECT_EQ(EcFan(0x22, 0x52), 0x34);
  EXPECT_EQ(EcFan(0x22, 0x53), 0x00);
  EXPECT_EQ(EcFan(0x22, 0x54), 0x56);
  EXPECT_EQ(SetWords(0x04060029, {0x01, 7}).Status, 0u);  // not an extension fan
  EXPECT_EQ(Get(0x04070025).Status, 1u);
  EXPECT_EQ(Get(0x04060029).Status, 2u);
}

TEST_F(FanItems, ForwardedTemperaturesGoToEcBankOne) {
  // An untouched slot is reported as a failure, so it cannot be mistaken for a reading of 0
  // degrees.
  EXPECT_EQ(Get(kGpuFeed).Status, 0u);  // nothing forwarded yet
  EXPECT_EQ(Set(kGpuFeed, 71, 0).Status, 1u);
  EXPECT_EQ(Set(kDramFeed, 44, 0).Status, 1u);
  EXPECT_EQ(ec().Register(0, 1, 0x14), 71);
  EXPECT_EQ(ec().Register(0, 1, 0x15), 44);
  // The writes go to bank 1, and the bank select has to be back at 0 afterwards.
  EXPECT_EQ(ec().Bank(0), 0);
  const ITEM_VALUE v = Get(kGpuFeed);
  EXPECT_EQ(v.Status, 1u);
  EXPECT_EQ(v.Value, 71u);
}

TEST_F(FanItems, OtherTemperatureBecomesInternalWhenRead) {
  // Checked before the read, so that the flag seen at the end can only come from the Get.
  EXPECT_EQ(DescribeId(kOtherTemperature).Attributes & kItemInternal, 0u);
  const ITEM_VALUE v = Get(kOtherTemperature);
  EXPECT_EQ(v.Status, 1u);
  EXPECT_EQ(v.Value, 0u);
  EXPECT_NE(DescribeId(kOtherTemperature).Attributes & kItemInternal, 0u);
}

// Without the global lock nothing reaches the hardware and the item leaves
// Status unset; the dispatcher answers failure and names the item.
TEST_F(FanItems, NoGlobalLockMeansNoHardwareAndAFailureFromTheDispatcher) {
  FirmwareHoldsLock();
  uint8_t low_speed[2] = {1, 0};
  std::vector<DWORD> curve = {0xE0, 3, 1, 2, 3, 4, 5, 6};
  std::vector<DWORD> step = {0xE0, 4};
  struct Case {
    DWORD item;
    bool set;
    void* buffer;
    DWORD size;
  } cases[] = {
      {kCpuFanMode, false, nullptr, 0},
      {kCpuLowSpeed, true, low_speed, 2},
      {kFanCurve, true, curve.data(), 32},
      {0x04060029, true, step.data(), 8},
      {0x04060028, true, step.data(), 12},
      {kGpuFeed, true, nullptr, 0},
      {kOtherTemperature, false, nullptr, 0},
      {0x06030012, false, nullptr, 0},
      {0x06040013, false, nullptr, 0},
      {0x06020080, false, nullptr, 0},
  };
  std::vector<DWORD> step3 = {0xE0, 4, 4};
  // The tolerance case declares 12 bytes but step holds only two words. It needs this three-word
  // buffer before the loop runs, or the item could read past the end of step.
  cases[4].buffer = step3.data();
  for (const Case& c : cases) {
    const size_t writes = HardwareWrites();
    // Sensor reads write nothing to the chips, so window reads are counted too; otherwise a
    // voltage read without the lock would go unnoticed.
    const size_t window_reads = devices().hwm.WindowReads().size();
    const ITEM_VALUE v = c.set ? SetBuffer(c.item, 60, c.buffer, c.size) : Get(c.item);
    EXPECT_EQ(v.Status, 0u) << std::hex << c.item;
    EXPECT_EQ(HardwareWrites(), writes) << std::hex << c.item;
    EXPECT_EQ(devices().hwm.WindowReads().size(), window_reads) << std::hex << c.item;
    char line[64];
    std::snprintf(line, sizeof line, "item %08X reported no status\r\n", c.item);
    EXPECT_TRUE(TraceHas(line)) << line;
  }
  // A read that stops at the lock must not have the side effect of a successful one: the item
  // stays visible.
  EXPECT_EQ(DescribeId(kOtherTemperature).Attributes & kItemInternal, 0u);
  // The source selection reports done even when it cannot take the lock.
  const size_t writes = HardwareWrites();
  EXPECT_EQ(SetWords(kMultiSource, {5, kCpu, kEnd}).Status, 1u);
  EXPECT_EQ(HardwareWrites(), writes);
}

}  // namespace
