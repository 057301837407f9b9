// Updates for the next reset: "UlxFlashUpd" with the monotonic counter, the capsule mailbox and
// its variable, and the soft-off path that turns power-off into a timed suspend.
#include <cstring>

#include "OstrelBoard.h"
#include "sim/machine/ChipsetDevices.h"

namespace ostrel_test {
namespace {

// Input shorter than 8 bytes is zero-extended. The bytes are taken in little-endian order, so {1,
// 2, 3, 4, 5, 6, 7, 8} reads as 0x0807060504030201.
uint64_t Read64(const Bytes& b) {
  uint64_t v = 0;
  std::memcpy(&v, b.data(), std::min<size_t>(8, b.size()));
  return v;
}

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    // The remaining BoardSetup fields keep their defaults, so these tests run on Brevane with no
    // firmware volumes published. A failed ASSERT here keeps the test body from running.
    ASSERT_EQ(board.Start({RsaKeyPayload(TestKeys().platform), capsule::DefaultLayout(), BOOT_WITH_FULL_CONFIGURATION}),
              EFI_SUCCESS);
    ASSERT_NE(board.secure_flash, nullptr);
  }
  // The record is a packed FLASH_UPDATE_BLOCK: operation at 0, region mask at 1, the 16-byte name
  // at 5, image size at 21 and counter at 25, 29 bytes in all. The mailbox address sits in the
  // first 8 bytes of the name. A missing or too short record gives 0, which no test accepts as an
  // address.
  uint64_t Mailbox() {
    const auto pending = board.GetVariable(u"UlxFlashUpd", kFlashUpdGuid);
    return !pending || pending->size() < 13 ? 0 : Read64(Bytes(pending->begin() + 5, pending->begin() + 13));
  }
  OstrelBoard board;
};

TEST_F(Records, Operation2StoresThePendingUpdateAndTheMailbox) {
  // Stored low byte first, this is the 0x1234 expected in the record; it must be in place before
  // SetMethod writes that record.
  board.SetVariable(u"MonotonicCounter", kMonotonicCounterGuid, {0x34, 0x12, 0, 0});
  ASSERT_TRUE(board.Upload(DefaultCapsule()));
  const FLASH_METHOD_BLOCK result = board.SetMethod(SECURE_FLASH_OP_CAPSULE, 7);
  EXPECT_EQ(result.Status, 0);
  EXPECT_EQ(result.Handle, 0u);
  const auto pending = board.GetVariable(u"UlxFlashUpd", kFlashUpdGuid);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 29u);
  FLASH_UPDATE_BLOCK block;
  std::memcpy(&block, pending->data(), 29);
  // The unary plus makes a copy, because EXPECT_EQ binds references and packed fields may be
  // unaligned.
  EXPECT_EQ(+block.Operation, SECURE_FLASH_OP_CAPSULE);
  EXPECT_EQ(+block.RegionMask, 7u);
  // This is the 0x1000-byte header plus the 0x2000000-byte flash image, the lengths of the first
  // two descriptors below.
  EXPECT_EQ(+block.ImageSize, 0x2001000u);
  EXPECT_EQ(+block.MonotonicCounter, 0x1234u);
  const uint64_t mailbox = Mailbox();
  ASSERT_NE(mailbox, 0u);
  const auto named = board.GetVariable(u"CapsuleUpdateData", kCapsuleVariableGuid);
  ASSERT_TRUE(named);
  EXPECT_EQ(Read64(*named), mailbox);
  // Descriptors: header, flash image, end of list.
  uint64_t d[6];
  // The mailbox value is a physical address and has to be translated before the test can read it.
  // Each descriptor is a length followed by an address, so six words cover three of them; the
  // image starts 0x1000 after the header in the same buffer.
  std::memcpy(d, board.core.HostPointer(mailbox), sizeof d);
  const uint64_t buffer = board.core.PhysicalAddress(board.image_buffer);
  EXPECT_EQ(d[0], 0x1000u);
  EXPECT_EQ(d[1], buffer);
  EXPECT_EQ(d[2], 0x2000000u);
  EXPECT_EQ(d[3], buffer + 0x1000);
  EXPECT_EQ(d[4], 0u);
  EXPECT_EQ(d[5], 0u);
}

TEST_F(Records, TheCapsuleVariableIsTheFirstNameFreeOrAlreadyNamingTheMailbox) {
  // Both values differ from the mailbox address, so these two names count as taken and the search
  // moves on to suffix 2.
  board.SetVariable(u"CapsuleUpdateData", kCapsuleVariableGuid, {1, 2, 3, 4, 5, 6, 7, 8});
  board.SetVariable(u"CapsuleUpdateData1", kCapsuleVariableGuid, {8, 7, 6, 5, 4, 3, 2, 1});
  ASSERT_TRUE(board.Upload(DefaultCapsule()));
  ASSERT_EQ(board.SetMethod(SECURE_FLASH_OP_CAPSULE, 7).Status, 0);
  const auto named = board.GetVariable(u"CapsuleUpdateData2", kCapsuleVariableGuid);
  ASSERT_TRUE(named);
  EXPECT_EQ(Read64(*named), Mailbox());
  EXPECT_EQ(Read64(*board.GetVariable(u"CapsuleUpdateData", kCapsuleVariableGuid)), 0x0807060504030201u);
  // A second accepted capsule finds the variable that already names the mailbox.
  ASSERT_EQ(board.SetMethod(SECURE_FLASH_OP_CAPSULE, 7).Status, 0);
  EXPECT_FALSE(board.GetVariable(u"CapsuleUpdateData3", kCapsuleVariableGuid));
  // Two foreign variables plus the one reused by both requests; a fresh variable per request would
  // make four.
  EXPECT_EQ(board.VariableNames(kCapsuleVariableGuid).size(), 3u);
}

TEST_F(Records, RecoveryFromAFileNeedsItsNameAndCountsAnUnreadableCounterAsAllOnes) {
  // The empty name leaves the field all zero, and the refusal must come before anything is stored.
  EXPECT_EQ(board.SetMethod(SECURE_FLASH_OP_RECOVERY, 0, 0, 0, kOsBlock, "").Status, 1);
  EXPECT_FALSE(board.GetVariable(u"UlxFlashUpd", kFlashUpdGuid));
  EXPECT_EQ(board.SetMethod(SECURE_FLASH_OP_RECOVERY, 0, 0, 0, kOsBlock, "BIOS.CAP").Status, 0);
  const auto pending = board.GetVariable(u"UlxFlashUpd", kFlashUpdGuid);
  ASSERT_TRUE(pending);
  EXPECT_EQ(std::memcmp(pending->data() + 5, "BIOS.CAP", 8), 0);
  uint32_t counter;
  std::memcpy(&counter, pending->data() + 25, 4);
  // No test step set "MonotonicCounter" on this board, so the record holds all ones instead of a
  // count.
  EXPECT_EQ(counter, 0xFFFFFFFFu);
}

TEST(PlaceholderKey, OperationTwoStillRecordsTheCapsule) {
  OstrelBoard placeholder;
  Bytes key(256, 0);
  std::memcpy(key.data(), "$BAD", 4);
  ASSERT_EQ(placeholder.Start({capsule::PlatformKeyPayload(capsule::kCertRsa2048Guid, key), {},
                               BOOT_WITH_FULL_CONFIGURATION}),
            EFI_SUCCESS);
  ASSERT_TRUE(placeholder.Upload(DefaultCapsule()));
  // The same uploaded file is refused for operation 4 and accepted for operation 2, so this key
  // blocks immediate flashing but not the record for the next reset.
  EXPECT_EQ(placeholder.SetMethod(SECURE_FLASH_OP_FLASH, 7).Status, 1);
  EXPECT_EQ(placeholder.SetMethod(SECURE_FLASH_OP_CAPSULE, 7).Status, 0);
}

// The soft-off path, with the USB runtime's interface present: the call it receives.
struct UsbRuntime {
  // Static because the callback receives no object pointer. The count therefore outlives a test
  // case, and Install resets it.
  static inline int calls = 0;
  static inline uint8_t parameters[32];
  static VOID EFIAPI HandOffRequest(VOID* p) {
    ++calls;
    // Copied during the call, since the caller's block need not exist once it returns.
    std::memcpy(parameters, p, 32);
  }
  void* table[25] = {};
  struct {
    void* hand_off;
    void* requests;
    void* storage;
  } interface{};
  void Install(sim::smm::SmmCore& core) {
    calls = 0;
    // Byte offset 0x90 is slot 18 of the 25; the other slots stay null, so a call through one of
    // them would fail at once.
    table[0x90 / 8] = reinterpret_cast<void*>(&HandOffRequest);
    interface.requests = table;
    EFI_HANDLE handle = nullptr;
    const EFI_GUID guid = {0x3EF7500E, 0xCF55, 0x474F, {0x8E, 0x7E, 0x00, 0x9E, 0x0E, 0xAC, 0xEC, 0xD2}};
    // The interface is published by address and points into this object, so the object must stay
    // alive and in place while SMIs may use it.
    core.SmmProtocols().Install(&handle, &guid, &interface);
  }
};

// Clock values are BCD, written as hex digits: 0x59 means 59. register_b is the RTC's mode
// register, where bit 1 selects 24-hour time.
struct AlarmCase {
  uint8_t hours, minutes, seconds, register_b;
  uint8_t alarm_hours, alarm_minutes, alarm_seconds;
};

class SoftOff : public Records, public ::testing::WithParamInterface<AlarmCase> {};

TEST_P(SoftOff, APendingCapsuleArmsTheAlarmAndTurnsOffIntoSuspend) {
  const AlarmCase& c = GetParam();
  UsbRuntime usb;
  usb.Install(board.core);
  ASSERT_TRUE(board.Upload(DefaultCapsule()));
  ASSERT_EQ(board.SetMethod(SECURE_FLASH_OP_CAPSULE, 7).Status, 0);
  sim::Chipset& chip = board.machine.Chip();
  // The registers are loaded with values that differ from the expected ones, so the checks after
  // the sleep request show what the handler changed and which bits it kept.
  chip.cmos[0x00] = c.seconds;
  chip.cmos[0x02] = c.minutes;
  chip.cmos[0x04] = c.hours;
  chip.cmos[0x0B] = c.register_b;
  chip.cmos[0x0D] = 0xFF;
  chip.pm.control = 7 << 10 | 1;
  chip.acpi_mmio[0x30B] = 0x02;
  chip.acpi_mmio[0x2B0] = 0xFF;
  // Cleared so that the search for the port 0x80 write sees the soft-off path alone.
  board.machine.ClearIoLog();
  EXPECT_EQ(board.core.RaiseSx(SxS5, SxEntry), 1u);
  EXPECT_EQ(chip.cmos[0x05], c.alarm_hours);
  EXPECT_EQ(chip.cmos[0x03], c.alarm_minutes);
  EXPECT_EQ(chip.cmos[0x01], c.alarm_seconds);
  // Starting from 0xFF, the low seven bits are cleared and bit 7 is kept.
  EXPECT_EQ(chip.cmos[0x0D], 0x80);
  // The alarm interrupt bit is added and the clock mode bits stay as they were.
  EXPECT_EQ(chip.cmos[0x0B], c.register_b | 0x20);
  EXPECT_EQ(chip.pm.enable & 0x400, 0x400);
  // The sleep type in bits 10 to 12 goes from 7 to 3, while bit 0 survives.
  EXPECT_EQ(chip.pm.control, 3 << 10 | 1);
  EXPECT_EQ(chip.acpi_mmio[0x3BE] & 0x20, 0x20);
  EXPECT_EQ(chip.acpi_mmio[0x30B], 0x01);
  // From 0xFF, bits 2 and 3 are cleared and the rest kept.
  EXPECT_EQ(chip.acpi_mmio[0x2B0], 0xF3);
  EXPECT_EQ(UsbRuntime::calls, 1);
  EXPECT_EQ(UsbRuntime::parameters[1], 0);
  bool post = false;
  for (const auto& e : board.machine.IoLog())
    post = post || (e.kind == sim::IoEvent::kPortOut && e.address == 0x80 && e.value == 0x75);
  EXPECT_TRUE(post);
}

// Each alarm is three seconds ahead. 23:59:58 carries through all fields to 00:00:01, 11:59:59 in
// 12-hour mode wraps its hour to 0x00, 08:30:56 needs no carry, and 08:30:57 carries into the
// minute as 08:31:00.
INSTANTIATE_TEST_SUITE_P(Clock, SoftOff,
                         ::testing::Values(AlarmCase{0x23, 0x59, 0x58, 0x02, 0x00, 0x00, 0x01},
                                           AlarmCase{0x11, 0x59, 0x59, 0x00, 0x00, 0x00, 0x02},
                                           AlarmCase{0x08, 0x30, 0x56, 0x02, 0x08, 0x30, 0x59},
                                           AlarmCase{0x08, 0x30, 0x57, 0x02, 0x08, 0x31, 0x00}));

// The counterpart of the test above: without a record there is no port 0x80 write and the RTC wake
// enable stays clear.
TEST_F(Records, SoftOffWithoutAPendingCapsuleDoesNothing) {
  board.machine.ClearIoLog();
  board.core.RaiseSx(SxS5, SxEntry);
  for (const auto& e : board.machine.IoLog()) EXPECT_FALSE(e.kind == sim::IoEvent::kPortOut && e.address == 0x80);
  EXPECT_EQ(board.machine.Chip().pm.enable & 0x400, 0);
}

// Arming needs a size query of "CapsuleUpdateData" that answers buffer too small; Brevane always
// does for a variable it holds, so the failing query comes from the stand-in table.
TEST(SoftOffStandIn, AnAlarmThatCannotBeArmedEndsInAWarmReset) {
  OstrelBoard board;
  BoardSetup setup{RsaKeyPayload(TestKeys().platform), capsule::DefaultLayout()};
  setup.test_variable_table = true;
  ASSERT_EQ(board.Start(setup), EFI_SUCCESS);
  ASSERT_TRUE(board.Upload(DefaultCapsule()));
  ASSERT_EQ(board.SetMethod(SECURE_FLASH_OP_CAPSULE, 7).Status, 0);
  // Switched on after SetMethod, so the capsule is recorded with normal answers and the failure is
  // met in the soft-off path.
  board.variables.size_query_fails = true;
  std::vector<uint32_t> cf9;
  board.machine.port_write_observer = [&](uint16_t port, uint32_t value, unsigned) {
    if (port != 0xCF9) return;
    cf9.push_back(value);
  };
  // The warm reset stops the processor inside the SMI; the core records it.
  board.core.RaiseSx(SxS5, SxEntry);
  ASSERT_FALSE(board.core.Stops().empty());
  EXPECT_EQ(board.core.Stops().back().kind, sim::smm::FirmwareStop::kReset);
  // The observer holds a reference to cf9, which is destroyed before board, so it is removed while
  // both exist.
  board.machine.port_write_observer = nullptr;
  // 0x02 selects the warm reset and 0x06 adds the bit that triggers it, so the order of the two
  // writes matters.
  EXPECT_EQ(cf9, (std::vector<uint32_t>{0x02, 0x06}));
  EXPECT_EQ(board.machine.Chip().pm.enable & 0x400, 0);
}

}  // namespace
}  // namespace ostrel_test
