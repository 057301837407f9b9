// RSDP scan, RSDT walk and table reads of the plug-in.
#include "plugin/platform/AcpiTables.h"

#include <cstring>

#include "tests/plugin/platform/PlatformFixture.h"

namespace {

// Most tests here switch the firmware table call off, which forces the lookup through physical
// memory: find the RSDP, follow it to the RSDT, then match the listed tables. Two extra tables
// with known contents give the lookups and copies something to compare against. The fixtures hand
// these options to the board at construction, and a derived one spoils the FADT signature. The
// last test uses a plain board instead and expects the read to succeed without mapping anything.
sim::BoardOptions WithoutFirmwareTableApi() {
  sim::BoardOptions o;
  o.firmware_table_api = false;
  o.acpi.extra_tables = {{"TEST", {1, 2, 3, 4}}, {"SSDT", std::vector<uint8_t>(20, 0xEE)}};
  return o;
}

class AcpiDiscovery : public PlatformTest {
 protected:
  explicit AcpiDiscovery(const sim::BoardOptions& options = WithoutFirmwareTableApi()) : PlatformTest(options) {}
};

TEST_F(AcpiDiscovery, FindsTablesListedInTheRsdt) {
  // Signatures are passed as little-endian words: 0x50434146 is the bytes 46 41 43 50, "FACP",
  // which is the FADT's signature.
  EXPECT_EQ(FindAcpiTable(0x50434146), board.acpi().fadt);
  EXPECT_EQ(FindAcpiTable(0x54534554), board.acpi().extra.at(0).address);  // "TEST"
  EXPECT_EQ(FindAcpiTable(0x54445353), board.acpi().extra.at(1).address);  // "SSDT"
  EXPECT_EQ(FindAcpiTable(0x54445344), 0u);  // the DSDT is reached through the FADT only
  EXPECT_EQ(FindAcpiTable(0x4E4F4E45), 0u);
  EXPECT_EQ(MapsAt(0xE0000), 1u);  // the RSDT address is kept
  EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);
}

TEST_F(AcpiDiscovery, ReadCopiesTheTableLengthAndNoMore) {
  const uint64_t table = board.acpi().extra.at(1).address;
  const uint32_t length = Phys32(table + 4);
  // A 36-byte header plus the 20 bytes of 0xEE payload.
  ASSERT_EQ(length, 56u);
  std::vector<uint8_t> expected(length);
  board.machine().ReadPhys(table, expected.data(), length);

  std::vector<uint8_t> buffer(128, 0xCC);
  EXPECT_EQ(ReadAcpiTable(0x54445353, buffer.data(), buffer.size()), 1u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
  // The 0xCC filler occurs past the copy only if nothing was written there: 128 - 56 = 72 bytes
  // must survive.
  EXPECT_EQ(std::count(buffer.begin() + length, buffer.end(), 0xCC), 128 - static_cast<long>(length));

  // The buffer is larger than the size passed, so the byte at 32 acts as a guard. A truncated copy
  // still counts as success.
  std::vector<uint8_t> small(40, 0xCC);
  EXPECT_EQ(ReadAcpiTable(0x54445353, small.data(), 32), 1u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + 32, small.begin()));
  EXPECT_EQ(small[32], 0xCC);
  EXPECT_EQ(ReadAcpiTable(0x4E4F4E45, buffer.data(), buffer.size()), 0u);
}

TEST_F(AcpiDiscovery, NoRsdpMeansNoTables) {
  std::vector<uint8_t> zeros(20, 0);
  board.machine().WritePhys(board.acpi().rsdp, zeros.data(), zeros.size());
  EXPECT_EQ(FindAcpiTable(0x50434146), 0u);
  std::vector<uint8_t> buffer(64);
  EXPECT_EQ(ReadAcpiTable(0x50434146, buffer.data(), buffer.size()), 0u);
}

TEST_F(AcpiDiscovery, AnRsdtShorterThanItsHeaderHasNoEntries) {
  // Offset 4 is the table length. With 10 in it, an unsigned (length - 36) / 4 would wrap to a
  // huge entry count and walk far past the table.
  board.machine().WritePhys32(board.acpi().rsdt + 4, 10);
  EXPECT_EQ(FindAcpiTable(0x50434146), 0u);
}

sim::BoardOptions WithBrokenFadtSignature() {
  sim::BoardOptions o = WithoutFirmwareTableApi();
  o.acpi.fadt_signature = "XXXX";
  return o;
}

class AcpiDiscoveryBrokenFadt : public AcpiDiscovery {
 protected:
  AcpiDiscoveryBrokenFadt() : AcpiDiscovery(WithBrokenFadtSignature()) {}
};

TEST_F(AcpiDiscoveryBrokenFadt, TheFadtIsRecognisedByItsDsdtPointer) {
  EXPECT_EQ(FindAcpiTable(0x50434146), board.acpi().fadt);
  // Only the FADT gets the second pass.
  EXPECT_EQ(FindAcpiTable(0x54534553), 0u);
}

TEST(AcpiDiscoveryApi, GetSystemFirmwareTableServesTheRead) {
  sim::Board board;
  // This test does not use the fixture, so whatever an earlier test's discovery kept has to be
  // dropped first.
  ForgetAcpiDiscovery();
  std::vector<uint8_t> buffer(kFadtCopySize, 0);
  EXPECT_EQ(ReadAcpiTable(0x50434146, buffer.data(), buffer.size()), 1u);
  std::vector<uint8_t> expected(4);
  board.machine().ReadPhys(board.acpi().fadt, expected.data(), 4);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
  // An empty map log shows that the data came from the API and not from a physical memory walk.
  EXPECT_TRUE(sim::vekio::MapLog().empty());
  // A table the firmware does not have is not reported as read.
  EXPECT_EQ(ReadAcpiTable(0x4E4F4E45, buffer.data(), buffer.size()), 0u);
}

}  // namespace
