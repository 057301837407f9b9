// The board's ACPI tables, read back the way an OS and the plug-in read
// them: RSDP scan, RSDT walk, FADT fields, FACS, DSDT AML.
#include <gtest/gtest.h>

#include "sim/acpi/AcpiTables.h"
#include "sim/machine/Machine.h"
#include "tests/sim/acpi/AcpiReader.h"

namespace {

using namespace acpi_test;
using sim::acpi::AcpiOptions;
using sim::acpi::BuildAcpiTables;

// What a search of the BIOS area turned up. An rsdt of 0 means no pointer was found, and entries
// is then empty.
struct Found {
  uint64_t rsdp = 0;
  uint64_t rsdt = 0;
  std::vector<uint32_t> entries;
};

// RSDP search as ACPI describes it for the BIOS area: 16-byte boundaries
// from 0xE0000 to 0xFFFFF; a 20-byte revision-0 structure summing to 0.
Found Discover(sim::Machine& machine) {
  Found found;
  // The whole 128 KiB area is copied once, so an offset in the copy plus 0xE0000 is the physical
  // address.
  const Bytes area = ReadPhys(machine, 0xE0000, 0x20000);
  // The bound leaves room for the full 20 bytes, so the last start tried is offset 0x1FFE0.
  for (size_t at = 0; at + 20 <= area.size(); at += 16) {
    if (Text(area, at, 8) != "RSD PTR ") continue;
    const Bytes rsdp(area.begin() + at, area.begin() + at + 20);
    // These are EXPECT checks because the ASSERT macros of GoogleTest return without a value and
    // cannot be used in a function that returns one.
    EXPECT_EQ(Sum(rsdp, 20), 0) << "RSDP checksum";
    EXPECT_EQ(rsdp[15], 0) << "RSDP revision";
    found.rsdp = 0xE0000 + at;
    found.rsdt = Le32(rsdp, 16);
    break;
  }
  // Without an address there is no table to read, and going on would take the bytes at address 0
  // for a header.
  if (!found.rsdt) return found;
  const Bytes rsdt = ReadTable(machine, found.rsdt);
  EXPECT_EQ(Text(rsdt, 0, 4), "RSDT");
  EXPECT_EQ(Sum(rsdt, rsdt.size()), 0) << "RSDT checksum";
  // Behind the 36-byte header the RSDT holds only 4-byte table addresses, so the rest must divide
  // evenly.
  EXPECT_EQ((rsdt.size() - 36) % 4, 0u);
  for (size_t at = 36; at + 4 <= rsdt.size(); at += 4) found.entries.push_back(Le32(rsdt, at));
  return found;
}

// Works on a bare machine with no tables in it. Each test calls BuildAcpiTables itself and can
// pass its own options.
class AcpiTablesTest : public ::testing::Test {
 protected:
  sim::Machine machine;
};

TEST_F(AcpiTablesTest, RsdpLeadsToRsdtWhoseTablesAllHaveValidChecksums) {
  const auto built = BuildAcpiTables(machine);
  const Found found = Discover(machine);
  EXPECT_EQ(found.rsdp, sim::layout::kRsdpAddress);
  EXPECT_EQ(found.rsdt, built.rsdt);
  // Only the FADT is listed in the RSDT. The FACS and the DSDT are reached through pointers inside
  // the FADT.
  ASSERT_EQ(found.entries.size(), 1u);
  EXPECT_EQ(found.entries[0], built.fadt);
  for (uint32_t entry : found.entries) {
    const Bytes table = ReadTable(machine, entry);
    // The checksum byte is chosen so that all bytes of a table add up to 0 modulo 256.
    EXPECT_EQ(Sum(table, table.size()), 0) << "checksum of table at " << entry;
  }
  // Everything lies in the ACPI area (the RSDP in the BIOS area).
  for (uint64_t at : {built.rsdt, built.fadt, built.facs, built.dsdt}) {
    EXPECT_GE(at, sim::layout::kAcpiTablesBase);
    EXPECT_LT(at, sim::layout::kAcpiTablesBase + sim::layout::kAcpiTablesSize);
  }
}

TEST_F(AcpiTablesTest, FadtCarriesThePortsAndPointersTheBoardUses) {
  BuildAcpiTables(machine);
  // The table is found by walking from the RSDP, not from the builder's result, so a broken link
  // in that chain fails here too. With no entries, at(0) throws.
  const Bytes fadt = ReadTable(machine, Discover(machine).entries.at(0));
  EXPECT_EQ(Text(fadt, 0, 4), "FACP");
  EXPECT_GE(fadt.size(), 244u);
  EXPECT_GE(fadt[8], 3) << "ACPI 2.0+ FADT revision";
  EXPECT_EQ(Sum(fadt, fadt.size()), 0);

  // One expected FADT field. The loop below reads 4 bytes for size 4 and a single byte for any
  // other size, so a 2-byte field would need a case of its own.
  struct Field {
    size_t offset;
    size_t size;
    uint32_t expected;
    const char* name;
  };
  const Field fields[] = {
      {48, 4, 0xB2, "SMI_CMD"},          {56, 4, 0x800, "PM1a_EVT_BLK"}, {64, 4, 0x804, "PM1a_CNT_BLK"},
      {76, 4, 0x808, "PM_TMR_BLK"},      {88, 1, 4, "PM1_EVT_LEN"},      {89, 1, 2, "PM1_CNT_LEN"},
      {91, 1, 4, "PM_TMR_LEN"},
  };
  for (const auto& f : fields) {
    const uint32_t value = f.size == 4 ? Le32(fadt, f.offset) : fadt[f.offset];
    EXPECT_EQ(value, f.expected) << f.name;
  }

  // The FACS has no checksum, so its signature, length, lock and alignment are checked instead.
  const Bytes facs = ReadPhys(machine, Le32(fadt, 36), 64);
  EXPECT_EQ(Text(facs, 0, 4), "FACS");
  EXPECT_EQ(Le32(facs, 4), 64u);
  EXPECT_EQ(Le32(facs, 16), 0u) << "global lock free";
  EXPECT_EQ(Le32(fadt, 36) % 64, 0u) << "FACS is 64-byte aligned";

  const Bytes dsdt = ReadTable(machine, Le32(fadt, 40));
  EXPECT_EQ(Text(dsdt, 0, 4), "DSDT");
  EXPECT_EQ(Sum(dsdt, dsdt.size()), 0);
  // The 64-bit copies agree with the 32-bit pointers.
  EXPECT_EQ(Le32(fadt, 132), Le32(fadt, 36));
  // Only the low 32 bits of the 64-bit fields at 132 and 140 are compared.
  EXPECT_EQ(Le32(fadt, 140), Le32(fadt, 40));
}

// Walks from the RSDP to the DSDT and returns every Name in it. The AML starts after the 36-byte
// header and must end exactly at the table's length. A caller that needs the raw bytes passes
// dsdt_out.
std::vector<AmlName> DsdtNames(sim::Machine& machine, Bytes* dsdt_out = nullptr) {
  const Bytes fadt = ReadTable(machine, Discover(machine).entries.at(0));
  const Bytes dsdt = ReadTable(machine, Le32(fadt, 40));
  std::vector<AmlName> names;
  EXPECT_TRUE(WalkTermList(dsdt, 36, dsdt.size(), names)) << "DSDT AML is a well-formed TermList";
  if (dsdt_out) *dsdt_out = dsdt;
  return names;
}

TEST_F(AcpiTablesTest, DsdtDeclaresRambAsNameWithDwordAtItsFirstOccurrence) {
  AcpiOptions options;
  options.ramb_address = 0x00345678;
  options.names = {{"RAMA", 0x0D010000}, {"ASFH", 0x0D100000}};
  const auto built = BuildAcpiTables(machine, options);
  Bytes dsdt;
  const auto names = DsdtNames(machine, &dsdt);

  // The first "RAMB" bytes are NameOp 'RAMB' DWordPrefix value, so a plain
  // byte search (as the plug-in does) lands on the declaration.
  const std::string text(dsdt.begin(), dsdt.end());
  const size_t at = text.find("RAMB");
  ASSERT_NE(at, std::string::npos);
  // Around the match lie the NameOp 0x08 one byte before it, the DWordPrefix 0x0C right after the
  // four letters, and then the value in little-endian order, 78 56 34 00.
  EXPECT_EQ(dsdt[at - 1], 0x08);
  EXPECT_EQ(dsdt[at + 4], 0x0C);
  EXPECT_EQ(Le32(dsdt, at + 5), 0x00345678u);
  EXPECT_EQ(built.ramb, 0x00345678u);

  std::vector<std::pair<std::string, uint32_t>> dwords;
  // Names that start with an underscore and names that do not hold a DWord are left out, so the
  // list has just the ones set through the options.
  for (const auto& n : names)
    if (n.type == 0x0C && n.name[0] != '_') dwords.emplace_back(n.name, n.value);
  // Order matters here: RAMB comes first, followed by options.names in the order given.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"RAMB", 0x00345678}, {"RAMA", 0x0D010000}, {"ASFH", 0x0D100000}};
  EXPECT_EQ(dwords, expected);
}

TEST_F(AcpiTablesTest, DsdtWithoutRambHasNoSuchBytes) {
  AcpiOptions options;
  options.ramb_present = false;
  const auto built = BuildAcpiTables(machine, options);
  Bytes dsdt;
  // The returned names are not needed, but the call still checks that the AML is well formed
  // without the declaration.
  DsdtNames(machine, &dsdt);
  // The search covers the raw bytes, so the four letters may not turn up inside other data either.
  EXPECT_EQ(std::string(dsdt.begin(), dsdt.end()).find("RAMB"), std::string::npos);
  EXPECT_FALSE(built.ramb.has_value());
}

// Takes the FADT out of the RSDT, changes its signature and adds two other tables, then checks
// both what is listed and what is only in memory.
TEST_F(AcpiTablesTest, RsdtVariations) {
  AcpiOptions options;
  options.fadt_in_rsdt = false;
  options.fadt_signature = "FACX";
  options.extra_tables = {{"APIC", {1, 2, 3, 4}}, {"SSDT", std::vector<uint8_t>(100, 0xA5)}};
  const auto built = BuildAcpiTables(machine, options);
  const Found found = Discover(machine);
  // Both entries are read by index below, so a wrong count must stop the test.
  ASSERT_EQ(found.entries.size(), 2u);
  const char* signatures[] = {"APIC", "SSDT"};
  // Each length is the 36-byte header plus the body: 36 + 4 = 40 and 36 + 100 = 136.
  const size_t lengths[] = {40, 136};
  for (size_t i = 0; i < 2; ++i) {
    const Bytes table = ReadTable(machine, found.entries[i]);
    EXPECT_EQ(Text(table, 0, 4), signatures[i]);
    EXPECT_EQ(table.size(), lengths[i]);
    EXPECT_EQ(Sum(table, table.size()), 0);
  }
  // The unlisted FADT still exists, under its altered signature, pointing
  // at the DSDT.
  const Bytes fadt = ReadTable(machine, built.fadt);
  // The changed signature still has to be covered by the checksum.
  EXPECT_EQ(Text(fadt, 0, 4), "FACX");
  EXPECT_EQ(Sum(fadt, fadt.size()), 0);
  EXPECT_EQ(Le32(fadt, 40), built.dsdt);
  // What an OS would find: the RSDT and the two listed tables only.
  EXPECT_EQ(built.Find(sim::acpi::Signature("FACP")), nullptr);
  EXPECT_EQ(built.Find(sim::acpi::Signature("DSDT")), nullptr);
  // Find gives a null pointer for a table that is not listed, so this has to hold before the
  // length is read through it.
  ASSERT_NE(built.Find(sim::acpi::Signature("SSDT")), nullptr);
  EXPECT_EQ(built.Find(sim::acpi::Signature("SSDT"))->length, 136u);
}

TEST_F(AcpiTablesTest, MalformedOptionsAreRefused) {
  AcpiOptions bad_name;
  // The name has three lower-case letters, where an AML name segment is four characters long and
  // has no lower-case letters.
  bad_name.names = {{"ram", 1}};
  EXPECT_THROW(BuildAcpiTables(machine, bad_name), std::invalid_argument);
  AcpiOptions bad_signature;
  // A table signature is four characters, and this one has five. It must be refused rather than
  // cut short.
  bad_signature.extra_tables = {{"APICX", {}}};
  EXPECT_THROW(BuildAcpiTables(machine, bad_signature), std::invalid_argument);
}

}  // namespace
