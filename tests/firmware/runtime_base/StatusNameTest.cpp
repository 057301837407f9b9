/*
 * Checks StatusName, which turns a status value into its spelled-out name and returns null for
 * values it does not know. One test walks the known values, one tries values just outside each
 * group, and one measures the distance between returned pointers to pin down how the names are
 * stored. An empty name and a null result are different answers, and the tests keep them apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "firmware/runtime/base/Print.h"

namespace {

// The status macros' own spelling is the oracle for the plain rows.
#define ROW(status) {status, #status}

struct NameCase {
  EFI_STATUS status;
  const char* name;
};

// ROW turns its argument into text before the macro is expanded, so the name is the macro's
// spelling and not its number. Rows written by hand give the expected name as a literal.
const NameCase kNamedRows[] = {
    ROW(EFI_SUCCESS), ROW(EFI_WARN_UNKNOWN_GLYPH), ROW(EFI_WARN_DELETE_FAILURE), ROW(EFI_WARN_WRITE_FAILURE),
    ROW(EFI_WARN_BUFFER_TOO_SMALL), ROW(EFI_WARN_STALE_DATA),
    ROW(EFI_LOAD_ERROR), ROW(EFI_INVALID_PARAMETER), ROW(EFI_UNSUPPORTED), ROW(EFI_BAD_BUFFER_SIZE),
    ROW(EFI_BUFFER_TOO_SMALL), ROW(EFI_NOT_READY), ROW(EFI_DEVICE_ERROR), ROW(EFI_WRITE_PROTECTED),
    ROW(EFI_OUT_OF_RESOURCES), ROW(EFI_VOLUME_CORRUPTED), ROW(EFI_VOLUME_FULL), ROW(EFI_NO_MEDIA),
    ROW(EFI_MEDIA_CHANGED), ROW(EFI_NOT_FOUND), ROW(EFI_ACCESS_DENIED), ROW(EFI_NO_RESPONSE), ROW(EFI_NO_MAPPING),
    ROW(EFI_TIMEOUT), ROW(EFI_NOT_STARTED), ROW(EFI_ALREADY_STARTED), ROW(EFI_ABORTED), ROW(EFI_ICMP_ERROR),
    ROW(EFI_TFTP_ERROR), ROW(EFI_PROTOCOL_ERROR), ROW(EFI_INCOMPATIBLE_VERSION), ROW(EFI_SECURITY_VIOLATION),
    ROW(EFI_CRC_ERROR), ROW(EFI_END_OF_MEDIA), ROW(EFI_END_OF_FILE), ROW(EFI_INVALID_LANGUAGE),
    ROW(EFI_COMPROMISED_DATA),
    {ENCODE_ERROR(29), "EFI_UNDEFINED_29"},
    {ENCODE_ERROR(30), "EFI_UNDEFINED_30"},
    {ENCODE_ERROR(34), "EFI_IP_ADDRESS_CONFLICT"},
    {ENCODE_ERROR(35), "EFI_HTTP_ERROR"},
    {0x2000000000000000ULL, "EFI_WARN_INTERRUPT_SOURCE_PENDING"},
    {0x2000000000000001ULL, "EFI_WARN_INTERRUPT_SOURCE_QUIESCED"},
    {0xA000000000000000ULL, "EFI_INTERRUPT_PENDING"},
    {0xA000000000000001ULL, "EFI_REQUEST_UNLOAD_IMAGE"},
    {0xA000000000000002ULL, "EFI_NOT_AVAILABLE_YET"},
    {0xC000000000000001ULL, "EFI_DBE_EOF"},
    {0xC000000000000002ULL, "EFI_DBE_BOF"},
    {0x8000000000000000ULL, ""},  // bare error classes: empty, not null
    {0xC000000000000000ULL, ""},
};

#undef ROW

TEST(StatusNameTest, EveryRowHasItsName) {
  for (const NameCase& c : kNamedRows) {
    const CHAR8* name = StatusName(c.status);
    // Stops the test before a null result reaches the std::string constructor, which does not
    // accept one.
    ASSERT_NE(name, nullptr) << std::hex << c.status;
    EXPECT_EQ(std::string(name), c.name) << std::hex << c.status;
  }
}

TEST(StatusNameTest, ValuesOutsideTheRowsHaveNoName) {
  // The index is everything below the class bits, not just the low half: cutting
  // 0x8000000100000001 to 32 bits would leave 1 and wrongly yield the name of EFI_LOAD_ERROR.
  const EFI_STATUS unnamed[] = {
      6, 36, 0x1000000000000000ULL,
      0x2000000000000002ULL,                          // past the interrupt-source warnings
      0x4000000000000000ULL, 0x6000000000000000ULL,  // no warning classes with bit 62
      ENCODE_ERROR(36),
      0x8000000100000001ULL,                          // high low-bits make the index large
      0xA000000000000003ULL,
      0xC000000000000003ULL,
      0xE000000000000000ULL, 0xFFFFFFFFFFFFFFFFULL,
  };
  for (EFI_STATUS s : unnamed) {
    EXPECT_EQ(StatusName(s), nullptr) << std::hex << s;
  }
}

// The names sit in fixed-stride, zero-padded arrays.
TEST(StatusNameTest, TablesHaveFixedStrides) {
  // Differences are in bytes, and both pointers of a pair must come from one table. The strides
  // match the longest name plus its terminator, for example 25 + 1 = 26 for
  // EFI_WARN_BUFFER_TOO_SMALL.
  EXPECT_EQ(StatusName(EFI_WARN_UNKNOWN_GLYPH) - StatusName(EFI_SUCCESS), 26);
  EXPECT_EQ(StatusName(0x2000000000000001ULL) - StatusName(0x2000000000000000ULL), 35);
  EXPECT_EQ(StatusName(ENCODE_ERROR(35)) - StatusName(EFI_LOAD_ERROR), 34 * 25);
  EXPECT_EQ(StatusName(0xA000000000000002ULL) - StatusName(0xA000000000000000ULL), 2 * 25);
  EXPECT_EQ(StatusName(0xC000000000000002ULL) - StatusName(0xC000000000000000ULL), 2 * 25);
}

}  // namespace
