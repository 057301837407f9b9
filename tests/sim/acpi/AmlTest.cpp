// AML encodings checked against the reader of AcpiReader.h and against
// byte strings from the ACPI encoding rules.
#include <gtest/gtest.h>

#include "sim/acpi/Aml.h"
#include "tests/sim/acpi/AcpiReader.h"

namespace {

using namespace sim::acpi;

// The encoding is NameOp 0x08, the four name characters, DWordPrefix 0x0C, then the value with its
// low byte first, so 0x0D000000 ends in 0x0D.
TEST(AmlTest, NameDwordBytes) {
  const AmlBytes expected = {0x08, 'R', 'A', 'M', 'B', 0x0C, 0x00, 0x00, 0x00, 0x0D};
  EXPECT_EQ(NameDword("RAMB", 0x0D000000), expected);
}

// Each letter packs into five bits: P=16, N=14, P=16 give 0x41D0. The bytes 41 D0 0A 08 are then
// read as a little-endian dword, hence 0x080AD041.
TEST(AmlTest, EisaIdMatchesCompilerOutput) {
  EXPECT_EQ(EisaId("PNP0A08"), 0x080AD041u);
  EXPECT_EQ(EisaId("PNP0A03"), 0x030AD041u);
}

TEST(AmlTest, PkgLengthRoundTripsAcrossEncodingSizes) {
  // 1-byte (<= 63 total), 2-byte (< 4 KiB), 3-byte (< 1 MiB) and 4-byte forms.
  const struct {
    // The encoded length counts its own bytes: 62 + 1 = 63 still fits one byte, while 63 needs two
    // and decodes to 65.
    size_t payload;
    size_t encoded_bytes;
  } cases[] = {{0, 1}, {62, 1}, {63, 2}, {4093, 2}, {4094, 3}, {(1u << 20) - 4, 3}, {(1u << 20) - 3, 4}};
  for (const auto& c : cases) {
    const AmlBytes encoded = PkgLength(c.payload);
    EXPECT_EQ(encoded.size(), c.encoded_bytes) << c.payload;
    size_t at = 0;
    const auto decoded = acpi_test::DecodePkgLength(encoded, at);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, c.payload + c.encoded_bytes) << c.payload;
  }
}

TEST(AmlTest, LargeDeviceIsAWellFormedTermList) {
  AmlBytes body;
  // Each entry takes 10 bytes, so the 5000-byte body forces a 3-byte package length. Starting at
  // 100 keeps every name four characters long.
  for (int i = 0; i < 500; ++i) {
    const std::string name = "N" + std::to_string(100 + i);
    Append(body, NameDword(name, static_cast<uint32_t>(i)));
  }
  const AmlBytes scope = RootScope("_SB_", Device("BIG0", body));
  std::vector<acpi_test::AmlName> names;
  ASSERT_TRUE(acpi_test::WalkTermList(scope, 0, scope.size(), names));
  ASSERT_EQ(names.size(), 500u);
  EXPECT_EQ(names[499].name, "N599");
  EXPECT_EQ(names[499].value, 499u);
}

TEST(AmlTest, NameSegRules) {
  for (const char* good : {"RAMB", "_SB_", "A1_9"}) EXPECT_TRUE(IsNameSeg(good)) << good;
  for (const char* bad : {"1ABC", "ram", "RAMBX", "RA-B", ""}) EXPECT_FALSE(IsNameSeg(bad)) << bad;
}

}  // namespace
