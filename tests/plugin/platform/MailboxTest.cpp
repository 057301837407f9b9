// Variable fields through the "RAMB" mailbox: the exact request record, the
// one SMI per request, and what happens without a mailbox.
#include "plugin/platform/VariableMailbox.h"

#include <cstring>
#include <string>

#include "plugin/core/CachedItem.h"
#include "plugin/core/EntryPoints.h"
#include "sim/machine/MemoryMap.h"
#include "sim/oem/BoardVariables.h"
#include "tests/plugin/platform/PlatformFixture.h"

namespace {

// The tests place the mailbox at an address of their own, published as RAMB in the DSDT, and issue
// gets and sets through items or the field functions. A request is copied into the mailbox, a
// write to the SMI port makes the simulated firmware answer in place, and the record is copied
// back. The tests then read physical memory and compare it with a record built independently by
// ExpectedRequest. A found location is kept for later requests, so anything that alters discovery
// must happen before the first one.
constexpr uint32_t kMailbox = 0x0D020000;  // away from the default slot

// The request as the firmware must find it, built here byte by byte.
std::vector<uint8_t> ExpectedRequest(uint32_t offset, uint32_t size, uint32_t data, uint32_t command,
                                     const sim::oem::VariableGuid& guid, const std::u16string& name) {
  // 272 bytes are four dwords, a 16-byte GUID and 240 bytes of name, which is 120 UTF-16 units.
  // Zero filling also supplies the name's terminator.
  std::vector<uint8_t> r(272, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0x00, offset);
  put32(0x04, size);
  put32(0x08, data);
  put32(0x0C, command);
  std::memcpy(&r[0x10], guid.bytes.data(), 16);
  // Units are stored low byte first from 0x20. There is no bound check, so callers must pass a
  // name already cut to fit.
  for (size_t i = 0; i < name.size(); ++i) {
    r[0x20 + 2 * i] = static_cast<uint8_t>(name[i]);
    r[0x21 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
  }
  return r;
}

sim::BoardOptions MailboxAt(uint32_t address) {
  sim::BoardOptions o;
  o.acpi.ramb_address = address;
  return o;
}

class Mailbox : public PlatformTest {
 protected:
  explicit Mailbox(const sim::BoardOptions& options = MailboxAt(kMailbox)) : PlatformTest(options) {
    std::vector<uint8_t> data(0x40, 0);
    data[0x37] = 0x5A;
    // A get that read two bytes at 0x37 would return 0x775A, so this neighbour exposes a wrong
    // size.
    data[0x38] = 0x77;  // beyond the 1-byte field
    board.variables().Set(sim::oem::kAutoDetectDataName, sim::oem::kZelkSetupGuid, data);
    board.variables().Set(sim::oem::kAerixSetupDataName, sim::oem::kZelkSetupGuid, std::vector<uint8_t>(16, 0));
  }
  std::vector<uint8_t> MailboxBytes(uint64_t address) {
    std::vector<uint8_t> bytes(272);
    board.machine().ReadPhys(address, bytes.data(), bytes.size());
    return bytes;
  }
  // Offset 48 of the FADT is SMI_CMD, a 32-bit field holding a port number, hence the narrowing.
  // Reading it from the table keeps the test tied to the board's own port.
  uint16_t SmiPort() { return static_cast<uint16_t>(Phys32(board.acpi().fadt + 48)); }
  size_t SmiWrites() { return Events(sim::IoEvent::kPortOut, SmiPort()).size(); }
};

TEST_F(Mailbox, AGetSendsTheExactRequestAndReturnsTheFirmwaresData) {
  ITEM_DESCRIPTOR d{};
  d.ItemId = 0x0300FF37;
  // The arguments after the descriptor are the field's size and its offset, as the expected record
  // below confirms.
  C_AUTODETECT_ITEM item(d, 1, 0x37);
  ITEM_VALUE v{};
  DispatchGet(&item, &v);
  EXPECT_EQ(v.Value, 0x5Au);
  EXPECT_EQ(v.Status, 1u);

  // The firmware answered in place: the record as sent, Data replaced.
  EXPECT_EQ(MailboxBytes(kMailbox),
            ExpectedRequest(0x37, 1, 0x5A, 0x80000006, sim::oem::kZelkSetupGuid, u"AutoDetectData"));
  ASSERT_EQ(board.ramb().Requests().size(), 1u);
  // Data went out as zero, so the 0x5A found in the mailbox can only be the firmware's answer.
  EXPECT_EQ(board.ramb().Requests()[0].data_in, 0u);
  const auto writes = Events(sim::IoEvent::kPortOut, SmiPort());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].value, 0x90u);
  // The default slot stays untouched, which proves that the address was taken from the DSDT and
  // not assumed.
  EXPECT_EQ(MailboxBytes(sim::layout::kRambBuffer), std::vector<uint8_t>(272, 0));
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
}

TEST_F(Mailbox, ASetSendsTheValueAndStoresTheField) {
  ITEM_DESCRIPTOR d{};
  C_AERIX_SETUP_ITEM item(d, 2, 4);
  ITEM_VALUE v{};
  // The value is wider than the 2-byte field on purpose. The record carries all 32 bits, but only
  // 0x34 and 0x12 reach the variable, and byte 6 stays zero instead of becoming 0xEF.
  v.Value = 0xBEEF1234;
  v.Flags = 1;
  DispatchSet(&item, &v);
  EXPECT_EQ(v.Status, 1u);
  EXPECT_EQ(MailboxBytes(kMailbox),
            ExpectedRequest(4, 2, 0xBEEF1234, 0x80000007, sim::oem::kZelkSetupGuid, u"ZelkAerixSetupData"));
  const auto stored = board.variables().Get(sim::oem::kAerixSetupDataName, sim::oem::kZelkSetupGuid);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ((*stored)[4], 0x34);
  EXPECT_EQ((*stored)[5], 0x12);
  EXPECT_EQ((*stored)[6], 0x00);
  EXPECT_EQ(SmiWrites(), 1u);
}

TEST_F(Mailbox, TheOcmrVariableUsesItsOwnGuid) {
  // The field starts at offset 2, so the two leading zeros must be skipped. 11 22 33 44 read
  // little-endian is 0x44332211.
  board.variables().Set(sim::oem::kOcmrSettingsName, sim::oem::kOcmrSettingsGuid, {0, 0, 0x11, 0x22, 0x33, 0x44});
  ITEM_DESCRIPTOR d{};
  C_OCMR_ITEM item(d, 4, 2);
  ITEM_VALUE v{};
  DispatchGet(&item, &v);
  EXPECT_EQ(v.Value, 0x44332211u);
  EXPECT_EQ(MailboxBytes(kMailbox), ExpectedRequest(2, 4, 0x44332211, 0x80000006, sim::oem::kOcmrSettingsGuid,
                                                    u"VARSTORE_OCMR_SETTINGS_NAME"));
}

TEST_F(Mailbox, DiscoveryRunsOnceAndWalksTheRsdtEvenWithTheFirmwareTableApi) {
  GetVariableField(u"AutoDetectData", sim::oem::kZelkSetupGuid.bytes.data(), 0x37, 1);
  GetVariableField(u"AutoDetectData", sim::oem::kZelkSetupGuid.bytes.data(), 0x38, 1);
  // Two requests but one scan: the second reuses the location found by the first.
  EXPECT_EQ(MapsAt(0xE0000), 1u);
  EXPECT_EQ(MapsAt(board.acpi().rsdt), 1u);
  EXPECT_EQ(MapsAt(board.acpi().dsdt), 2u);  // header, then the whole table
  EXPECT_EQ(MapsAt(kMailbox), 4u);           // copy in and copy back, twice
  EXPECT_EQ(SmiWrites(), 2u);
  // The kept request is the one copied back, so its Data is the second get's answer, the byte at
  // 0x38.
  EXPECT_EQ(LastMailboxRequest().Data, 0x77u);
}

TEST_F(Mailbox, ALongNameIsCutSoThatItsTerminatorFits) {
  const std::u16string name(200, u'N');
  GetVariableField(name.c_str(), sim::oem::kZelkSetupGuid.bytes.data(), 0, 1);
  const std::vector<uint8_t> sent = MailboxBytes(kMailbox);
  // 120 units fit in the name area and one is needed for the terminator, which leaves 119. No
  // variable has this name, and Data stays zero.
  EXPECT_EQ(sent, ExpectedRequest(0, 1, 0, 0x80000006, sim::oem::kZelkSetupGuid, name.substr(0, 119)));
  EXPECT_EQ(board.ramb().Requests().at(0).name, name.substr(0, 119));
}

class MailboxWithoutRamb : public Mailbox {
 protected:
  // Static because it runs before the base class is constructed.
  static sim::BoardOptions Options() {
    sim::BoardOptions o = MailboxAt(kMailbox);
    o.acpi.ramb_present = false;
    return o;
  }
  MailboxWithoutRamb() : Mailbox(Options()) {}
};

TEST_F(MailboxWithoutRamb, GetsReturnZeroAndTheSmiPortIsNeverWritten) {
  EXPECT_EQ(GetVariableField(u"AutoDetectData", sim::oem::kZelkSetupGuid.bytes.data(), 0x37, 1), 0u);
  // A set has no result to check, so the untouched SMI port and the empty request list below are
  // what show that it did nothing.
  SetVariableField(u"AutoDetectData", sim::oem::kZelkSetupGuid.bytes.data(), 0x37, 1, 9);
  EXPECT_EQ(SmiWrites(), 0u);
  EXPECT_TRUE(board.ramb().Requests().empty());
  EXPECT_EQ(MapsAt(kMailbox), 0u);
  // The name is looked for again on every request.
  EXPECT_EQ(MapsAt(board.acpi().dsdt), 4u);
  MailboxLocation location{};
  // The direct search comes after the map counts are checked, so it cannot disturb them.
  EXPECT_FALSE(LocateMailbox(&location));
}

TEST_F(Mailbox, ARambNameWithoutADwordValueIsNoMailbox) {
  // Turn the DWord prefix of Name (RAMB, ...) into something else.
  const uint64_t dsdt = board.acpi().dsdt;
  const uint32_t length = Phys32(dsdt + 4);
  std::vector<uint8_t> table(length);
  board.machine().ReadPhys(dsdt, table.data(), length);
  const std::string text(table.begin(), table.end());
  const size_t at = text.find("RAMB");
  ASSERT_NE(at, std::string::npos);
  // In AML the value follows the four name characters, and 0x0C is the DWord prefix. The assertion
  // stops the test if the match is not the Name object it means to alter.
  ASSERT_EQ(table[at + 4], 0x0C);
  const uint8_t word_prefix = 0x0B;
  // 0x0B is the Word prefix. The patch has to precede the first request, because a mailbox once
  // found is not searched for again.
  board.machine().WritePhys(dsdt + at + 4, &word_prefix, 1);
  EXPECT_EQ(GetVariableField(u"AutoDetectData", sim::oem::kZelkSetupGuid.bytes.data(), 0x37, 1), 0u);
  EXPECT_EQ(SmiWrites(), 0u);
}

TEST_F(Mailbox, AnUnmappableMailboxRaisesNoSmi) {
  // Discovery still succeeds here and only the mapping of the record fails. Raising the SMI anyway
  // would make the firmware act on whatever the mailbox held before.
  sim::vekio::FailMappings(kMailbox, 0x10000);
  EXPECT_EQ(GetVariableField(u"AutoDetectData", sim::oem::kZelkSetupGuid.bytes.data(), 0x37, 1), 0u);
  EXPECT_EQ(SmiWrites(), 0u);
}

}  // namespace
