/*
 * Checks the firmware's text formatter by comparing what it writes and returns with literal text,
 * or with snprintf where the two agree. Tables of format, value and expected text drive the broad
 * cases through Print8, while the tests of limits and cut output call SPrintWithFlags directly
 * with buffers of chosen size. Many of those fill the buffer with a marker first, so that a write
 * too far becomes visible. The tests share only constants, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/runtime/base/Print.h"

namespace {

constexpr size_t kBuf = 256;

// 8-bit format, 8-bit output; the return value must match the text length.
template <typename... Args>
std::string Print8(const char* format, Args... args) {
  char buffer[kBuf];
  // The non-zero fill means the only zero strlen can meet in the buffer is one the call wrote, so
  // a missing terminator cannot pass by luck.
  std::memset(buffer, 0x7F, sizeof buffer);
  const UINTN n = SPrintWithFlags(buffer, kBuf, 0, format, args...);
  EXPECT_EQ(n, std::strlen(buffer)) << format;
  return std::string(buffer, n);
}

template <typename... Args>
std::u16string Print16(const CHAR16* format, Args... args) {
  CHAR16 buffer[kBuf];
  std::fill(buffer, buffer + kBuf, u'\x7F');
  // This call takes its size in bytes, 512 here, while SPrintWithFlags in Print8 takes a count of
  // characters.
  const UINTN n = UnicodeSPrint(buffer, sizeof buffer, format, args...);
  EXPECT_EQ(n, std::char_traits<char16_t>::length(buffer));
  return std::u16string(buffer, n);
}

const EFI_GUID kGlobalVariable = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

struct IntCase {
  const char* format;
  // Rows for %u and %x pass the same signed 32 bits, so -1 is expected as 4294967295 or FFFFFFFF.
  INT32 value;
  const char* expected;
};

// Rows that depart from C's printf belong here and not in NumbersAgreeWithSnprintf. For %08.5d and
// 42 the precision first makes 00042, then the zero flag fills the width to 00000042, where C
// would ignore the flag and pad with blanks. In the last row 0x263A keeps only 0x3A, the colon.
const IntCase kIntCases[] = {
    {"%,d", 1234567, "1,234,567"},
    {"%,d", -1234567, "-1,234,567"},
    {"%,d", 999, "999"},
    {"%,d", 1000, "1,000"},
    {"%,010d", 1234, "     1,234"},  // comma cancels zero fill
    {"%5d", 42, "   42"},
    {"%-5d|", 42, "42   |"},
    {"%05d", -42, "-0042"},
    {"%-05d|", 42, "42   |"},
    {"%+d", 5, "+5"},
    {"%+d", -5, "-5"},
    {"% d", 5, " 5"},
    {"%+u", 5, "5"},  // sign flags only for signed numbers
    {"%.5d", 42, "00042"},
    {"%8.5d", 42, "   00042"},
    {"%08.5d", 42, "00000042"},  // the "0" flag still fills the width
    {"%8.05d", 42, "   00042"},  // a "0" after "." is a precision digit, not the flag
    {"%.3x", 0xA, "00A"},
    {"%x", 0xBEEF, "BEEF"},  // upper case even for x
    {"%X", 0x1A, "1A"},
    {"%8X", 0x1A, "0000001A"},  // X zero-pads to the width
    {"%-8X|", 0x1A, "1A      |"},
    {"%x", -1, "FFFFFFFF"},  // 32 bits without L
    {"%u", -1, "4294967295"},
    {"%d", INT_MIN, "-2147483648"},
    {"%c", 'A', "A"},
    {"%3c", 'A', "  A"},
    {"%-3c|", 'A', "A  |"},
    {"%c", 0x263A, ":"},  // 8-bit output keeps the low byte
};

TEST(PrintTest, IntegerDirectives) {
  for (const IntCase& c : kIntCases) {
    EXPECT_EQ(Print8(c.format, c.value), c.expected) << c.format;
  }
}

TEST(PrintTest, LongValuesTakeSixtyFourBits) {
  // The magnitude of INT64_MIN is one more than INT64_MAX, so negating it as a signed 64-bit
  // number could not yield these digits.
  EXPECT_EQ(Print8("%Ld", INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(Print8("%lx", ~0ULL), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(Print8("%,Lu", ~0ULL), "18,446,744,073,709,551,615");
  // Without L only the low 32 bits of the slot are used.
  EXPECT_EQ(Print8("%x|%x", 0x1122334455667788ULL, 0x99ULL), "55667788|99");
}

// Decimal, widths and hexadecimal behave like C's printf; glibc is the oracle.
TEST(PrintTest, NumbersAgreeWithSnprintf) {
  // Only formats on which both sides agree may be listed. A zero flag together with a precision,
  // or a width with X, would fail here because the formatter treats them differently from C.
  const char* formats[] = {"%d", "%5d", "%-7d|", "%+d", "% d", "%08d", "%.4d", "%9.4d", "%-9.4d|", "%+06d",
                           "%u", "%12u", "%x", "%08x", "%.6x", "%-6x|"};
  const INT32 values[] = {0, 1, -1, 42, -42, 1234567, INT_MAX, INT_MIN};
  for (const char* format : formats) {
    std::string oracleFormat(format);
    for (char& ch : oracleFormat) {
      // The formatter prints upper-case digits even for x, so the oracle must be asked for X.
      // Replacing every x is harmless because none of the formats has one as plain text.
      ch = ch == 'x' ? 'X' : ch;
    }
    for (INT32 v : values) {
      char expected[64];
      std::snprintf(expected, sizeof expected, oracleFormat.c_str(), v);
      EXPECT_EQ(Print8(format, v), expected) << format << " " << v;
    }
  }
  const INT64 wide[] = {0, -1, INT64_MIN, INT64_MAX, 0x123456789ALL};
  for (INT64 v : wide) {
    char expected[96];
    // The formatter's single L stands for C's ll. The longest text is 25 + 1 + 20 + 1 + 20 = 67
    // characters, which fits the 96-byte array.
    std::snprintf(expected, sizeof expected, "%25lld|%-20llX|%020llu", static_cast<long long>(v),
                  static_cast<unsigned long long>(v), static_cast<unsigned long long>(v));
    EXPECT_EQ(Print8("%25Ld|%-20Lx|%020Lu", v, v, v), expected);
  }
}

TEST(PrintTest, StarTakesWidthAndPrecisionFromArguments) {
  EXPECT_EQ(Print8("%*d", 6, 42), "    42");
  EXPECT_EQ(Print8("%-*d|", 4, 7), "7   |");
  // A negative width argument means left alignment with its magnitude as the width, so -4 and 7
  // give the digit and three blanks.
  EXPECT_EQ(Print8("%*d|", -4, 7), "7   |");
  EXPECT_EQ(Print8("%.*a", 3, "abcdef"), "abc");
  // Arguments are taken in the order width, precision, value: 6, 3 and 5 make 005 and then three
  // leading blanks.
  EXPECT_EQ(Print8("%*.*d", 6, 3, 5), "   005");
}

TEST(PrintTest, PointerIsSixteenUpperCaseDigits) {
  EXPECT_EQ(Print8("%p", reinterpret_cast<VOID*>(0x1234)), "0000000000001234");
  EXPECT_EQ(Print8("%+ p", reinterpret_cast<VOID*>(0xFEDCBA9876543210)), "FEDCBA9876543210");
  EXPECT_EQ(Print8("%20p", reinterpret_cast<VOID*>(0xAB)), "    00000000000000AB");
}

TEST(PrintTest, StringDirectives) {
  EXPECT_EQ(Print8("%a", "abc"), "abc");
  EXPECT_EQ(Print8("%.2a", "abc"), "ab");
  EXPECT_EQ(Print8("%5a|%-5a|", "abc", "abc"), "  abc|abc  |");
  EXPECT_EQ(Print8("%s/%S", u"wide", u"W"), "wide/W");
  EXPECT_EQ(Print8("%s", u"h\u00E9"), "h\xE9");
  EXPECT_EQ(Print8("%a|%s|%S", nullptr, nullptr, nullptr), "<null string>|<null string>|<null string>");
  // The text that replaces a null pointer obeys the precision like an ordinary string.
  EXPECT_EQ(Print8("%.4a", nullptr), "<nul");
  // The precision bounds the read: this array has no terminator.
  const char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(Print8("%.3a", unterminated), "xyz");
}

TEST(PrintTest, GuidTimeAndStatusTexts) {
  EXPECT_EQ(Print8("%g", &kGlobalVariable), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  // The GUID text has 36 characters, so a width of 40 adds four blanks, and the precision of 8
  // below keeps just the first group.
  EXPECT_EQ(Print8("%40g|", &kGlobalVariable), "    8BE4DF61-93CA-11D2-AA0D-00E098032B8C|");
  EXPECT_EQ(Print8("%.8g", &kGlobalVariable), "8BE4DF61");
  EXPECT_EQ(Print8("%g", nullptr), "<null guid>");

  EFI_TIME time = {};
  time.Year = 2023;
  time.Month = 7;
  time.Day = 4;
  time.Hour = 9;
  time.Minute = 5;
  EXPECT_EQ(Print8("%t", &time), "07/04/2023  09:05");
  EXPECT_EQ(Print8("%t", nullptr), "<null time>");
}

struct StatusCase {
  EFI_STATUS status;
  const char* expected;
};

// The %r directive names fewer values than StatusName does: ENCODE_ERROR(34) and
// 0x2000000000000001 have names there but print as hexadecimal here. Rows 5 and 6 mark the end of
// the named warnings. The fallback is eight digits of the low half, so 34 becomes 00000022.
const StatusCase kStatusCases[] = {
    {0, "Success"},
    {1, "Warning Unknown Glyph"},
    {5, "Warning Stale Data"},
    {6, "00000006"},
    {7, "00000007"},
    {EFI_LOAD_ERROR, "Load Error"},
    {EFI_NOT_FOUND, "Not Found"},
    {EFI_VOLUME_CORRUPTED, "Volume Corrupt"},
    {ENCODE_ERROR(29), "Reserved (29)"},
    {EFI_COMPROMISED_DATA, "Compromised Data"},
    {ENCODE_ERROR(34), "00000022"},
    {ENCODE_ERROR(0), "00000000"},
    {0xC00000000000000EULL, "0000000E"},   // bit 62 set: low 63 bits out of range
    {0x8000000100000002ULL, "00000002"},   // only the low 32 bits are printed
    {0x2000000000000001ULL, "00000001"},
};

TEST(PrintTest, StatusNamesAndHexFallback) {
  for (const StatusCase& c : kStatusCases) {
    EXPECT_EQ(Print8("%r", c.status), c.expected) << std::hex << c.status;
  }
  EXPECT_EQ(Print8("[%-20r]", EFI_NOT_FOUND), "[Not Found           ]");
}

struct TextCase {
  const char* format;
  const char* expected;
};

// A CR and an LF next to each other, in either order, count as one break. In the row with LF, CR,
// LF the first two pair up and the last starts a second break, hence two CR LF pairs. An unknown
// type also drops its width, so %5q prints one character.
const TextCase kTextCases[] = {
    {"a\nb", "a\r\nb"},
    {"a\n\rb", "a\r\nb"},      // CR after LF absorbed
    {"a\r\nb", "a\r\nb"},      // LF after CR absorbed
    {"a\rb", "a\rb"},          // lone CR
    {"a\n\nb", "a\r\n\r\nb"},
    {"a\r\rb", "a\r\rb"},
    {"\n\r\n", "\r\n\r\n"},
    {"end\r", "end\r"},
    {"%\n", "\r\n"},           // newline as a directive type
    {"%\n\rx", "\r\nx"},
    {"%\r\n", "\r\n"},
    {"%\rx", "\rx"},
    {"100%%", "100%"},
    {"%q", "q"},               // unknown type prints itself
    {"%5q", "q"},
    {"abc%", "abc"},           // format ends inside a directive
};

TEST(PrintTest, PlainTextPercentAndLineBreaks) {
  for (const TextCase& c : kTextCases) {
    EXPECT_EQ(Print8(c.format), c.expected) << c.format;
  }
}

TEST(PrintTest, EncodingCombinationsOfFormatAndOutput) {
  // 8-bit strings and format characters widen without sign; UCS-2 narrows to
  // its low byte.
  const char* narrowFormat = "x=%d %a %s \xE9!";
  const CHAR16* wideFormat = u"x=%d %a %s \u00E9!";
  const std::u16string expected16 = u"x=5 ab cd \u00E9!";
  const std::string expected8 = "x=5 ab cd \xE9!";
  for (UINTN flags : {UINTN{0}, PRINT_OUTPUT_UCS2, PRINT_FORMAT_UCS2, PRINT_OUTPUT_UCS2 | PRINT_FORMAT_UCS2}) {
    // The format's character size is known only from the flags, so both kinds of pointer go
    // through const VOID*; a flag that did not match the pointer would make the formatter misread
    // the text.
    const VOID* format = (flags & PRINT_FORMAT_UCS2) != 0 ? static_cast<const VOID*>(wideFormat) : narrowFormat;
    if ((flags & PRINT_OUTPUT_UCS2) != 0) {
      CHAR16 out[64];
      const UINTN n = SPrintWithFlags(out, 64, flags, format, 5, "ab", u"cd");
      EXPECT_EQ(std::u16string(out, n), expected16) << flags;
      EXPECT_EQ(out[n], 0);
    } else {
      char out[64];
      const UINTN n = SPrintWithFlags(out, 64, flags, format, 5, "ab", u"cd");
      EXPECT_EQ(std::string(out, n), expected8) << flags;
      EXPECT_EQ(out[n], 0);
    }
  }
  EXPECT_EQ(Print16(u"%c|%s", 0x263A, u"\u263A"), u"\u263A|\u263A");
}

TEST(PrintTest, UnicodeSPrintHalvesTheByteSize) {
  CHAR16 out[8];
  std::fill(out, out + 8, u'#');
  // 11 bytes hold five whole characters: four of text and the terminator in out[4], so out[5] must
  // keep its marker.
  EXPECT_EQ(UnicodeSPrint(out, 11, u"%a", "abcdefgh"), 4u);  // 5 characters
  EXPECT_EQ(std::u16string(out), u"abcd");
  EXPECT_EQ(out[5], u'#');
  // One byte halves to zero characters, so not even a terminator is written, and out[0] still
  // holds the letter from the call above.
  EXPECT_EQ(UnicodeSPrint(out, 1, u"x"), 0u);  // no whole character
  EXPECT_EQ(out[0], u'a');
}

TEST(PrintTest, OutputIsCutOneBeforeTheEndAndTerminated) {
  char out[10];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(SPrintWithFlags(out, 6, 0, "%a%d", "abc", 12345), 5u);
  EXPECT_STREQ(out, "abc12");
  EXPECT_EQ(out[6], '#');

  CHAR16 wide[4];
  // The full text would be nine blanks and the digit, but only three characters fit before the
  // terminator, so the digit is lost.
  EXPECT_EQ(SPrintWithFlags(wide, 4, PRINT_OUTPUT_UCS2, "%10d", 1), 3u);
  EXPECT_EQ(std::u16string(wide), u"   ");

  std::memset(out, '#', sizeof out);
  EXPECT_EQ(SPrintWithFlags(out, 1, 0, "anything"), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], '#');

  // A line break split at the end keeps only what fits.
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(SPrintWithFlags(out, 3, 0, "a\nb"), 2u);
  EXPECT_EQ(std::string(out, 2), "a\r");
  EXPECT_EQ(out[2], 0);
}

TEST(PrintTest, CountOnlyModeWritesNothing) {
  // The count is 5 + 1 + 3 + 2 = 11, since the line feed expands to two characters and the
  // terminator is not counted.
  EXPECT_EQ(SPrintWithFlags(nullptr, 0, PRINT_COUNT_ONLY, "%d-%a\n", 12345, "xyz"), 11u);
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(SPrintWithFlags(out, 4, PRINT_COUNT_ONLY, "%g", &kGlobalVariable), 36u);
  EXPECT_EQ(std::string(out, 4), "####");
  // A huge width is counted, not walked.
  EXPECT_EQ(SPrintWithFlags(nullptr, 0, PRINT_COUNT_ONLY, "%*d%2000000d", 0x7FFFFFFF, 1, 2),
            0x7FFFFFFFu + 2000000u);
  // Width digits saturate instead of wrapping around.
  EXPECT_EQ(SPrintWithFlags(nullptr, 0, PRINT_COUNT_ONLY, "%18446744073709551617d", 1), 0x7FFFFFFFu);
}

TEST(PrintTest, EveryLimitProducesNothing) {
  char out[8];
  // One character more than the accepted 1000000, so that removing a single one further down lands
  // exactly on the limit.
  std::string longFormat(1000001, 'a');
  std::u16string longWide(1000001, u'a');
  struct Case {
    VOID* buffer;
    UINTN size;
    UINTN flags;
    const VOID* format;
  };
  const Case cases[] = {
      {out, 1000001, 0, "x"},                       // buffer size over the limit
      {out, 8, 0, longFormat.c_str()},              // format over the limit
      {out, 8, PRINT_FORMAT_UCS2, longWide.c_str()},
      {nullptr, 0, PRINT_COUNT_ONLY, longFormat.c_str()},
      {out, 0, 0, "x"},                             // size 0 outside count-only mode
      {nullptr, 8, 0, "x"},                         // null buffer with a size
      {out, 8, 0, nullptr},                         // null format
      {nullptr, 0, PRINT_COUNT_ONLY, nullptr},
  };
  for (const Case& c : cases) {
    // Refilled for each case, so that the comparison below proves a refused call leaves the buffer
    // alone, without even a terminator.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(SPrintWithFlags(c.buffer, c.size, c.flags, c.format), 0u);
    EXPECT_EQ(std::string(out, sizeof out), "########");
  }
  // Exactly at the limits the call works.
  longFormat.pop_back();
  EXPECT_EQ(SPrintWithFlags(out, 8, 0, longFormat.c_str()), 7u);
  std::vector<char> big(1000000);
  EXPECT_EQ(SPrintWithFlags(big.data(), big.size(), 0, "%d", 77), 2u);
}

}  // namespace
