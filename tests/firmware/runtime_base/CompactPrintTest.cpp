/*
 * Pins down the format dialect of CompactSPrint, including where it departs from C's printf. Most
 * checks go through Compact, which prints into a prefilled buffer, compares the returned length
 * with the position of the terminator and hands back the text. Numbers are checked against a table
 * and, where both dialects agree, against snprintf. The size limits are tested by direct calls,
 * because they need to see the characters behind the cut.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "firmware/runtime/base/Print.h"

namespace {

constexpr size_t kBuf = 128;

// The arguments pass on through C varargs, so their types must match the format: an INT64 for %ld,
// an INT32 for %d.
template <typename... Args>
std::u16string Compact(const CHAR16* format, Args... args) {
  CHAR16 buffer[kBuf];
  // The filler is not zero, so a terminator found in the buffer was written by the printer.
  std::fill(buffer, buffer + kBuf, u'\x7F');
  const UINTN n = CompactSPrint(buffer, kBuf, format, args...);
  EXPECT_EQ(n, std::char_traits<char16_t>::length(buffer));
  return std::u16string(buffer, n);
}

std::u16string Widen(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended.
    out.push_back(static_cast<unsigned char>(*text));
  }
  return out;
}

const EFI_GUID kGlobalVariable = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

struct IntCase {
  const CHAR16* format;
  INT32 value;
  const CHAR16* expected;
};

// Each row passes one INT32 whether or not the format uses it. The width includes the sign, and
// zeros go between sign and digits: -26 in %05d becomes "-0026".
const IntCase kIntCases[] = {
    {u"%04X", 0x1A, u"001A"},
    {u"Boot%04X", 1, u"Boot0001"},
    {u"%x", 0xBEEF, u"beef"},
    {u"%X", -26, u"FFFFFFE6"},   // 32-bit two's complement
    {u"%x", -1, u"ffffffff"},
    {u"%d", -26, u"-26"},
    {u"%i", 26, u"26"},
    {u"%05d", -26, u"-0026"},
    {u"%5d", -26, u"  -26"},
    {u"% 5d", 7, u"    7"},     // blanks before the width are skipped
    {u"%+3d", 7, u"  7"},
    {u"%-5d|", 7, u"7|"},       // a negative width pads nothing
    {u"%d", INT_MIN, u"-2147483648"},
    {u"%c", 0x263A, u"\u263A"},
    {u"%u", 5, u"u"},           // unknown type: "%" and flags dropped, no argument used
    {u"%05q rest", 5, u"q rest"},
    {u"%0%", 5, u"%"},
    {u"100%%", 5, u"100%"},
    {u"%", 5, u""},
};

TEST(CompactPrintTest, NumbersCharactersAndUnknownTypes) {
  for (const IntCase& c : kIntCases) {
    EXPECT_EQ(Compact(c.format, c.value), c.expected);
  }
  EXPECT_EQ(Compact(u"%u%d", 5), u"u5");  // the unknown type left the argument for %d
}

TEST(CompactPrintTest, LongNumbersPointersAndStarWidth) {
  EXPECT_EQ(Compact(u"%ld", INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(Compact(u"%lx", 0x123456789ABCDEF0ULL), u"123456789abcdef0");
  // Without the l only the low 32 bits are printed.
  EXPECT_EQ(Compact(u"%x", 0x123456789ABCDEF0ULL), u"9abcdef0");
  EXPECT_EQ(Compact(u"%p", reinterpret_cast<VOID*>(0xAB12)), u"AB12");
  EXPECT_EQ(Compact(u"%018p", reinterpret_cast<VOID*>(0xAB12)), u"00000000000000AB12");
  EXPECT_EQ(Compact(u"%*d", 4, 7), u"   7");
  EXPECT_EQ(Compact(u"%0*X", 4, 0x1A), u"001A");
  // In C a negative star width would left-justify and give "7" with three blanks; here it adds
  // nothing.
  EXPECT_EQ(Compact(u"%*d", -4, 7), u"7");
}

// Decimal and hexadecimal with widths as C prints them (glibc as the oracle).
TEST(CompactPrintTest, NumbersAgreeWithSnprintf) {
  // The list leaves out left-justified widths, the plus flag and %p, whose output here differs
  // from C.
  const char* formats[] = {"%d", "%6d", "%06d", "%x", "%08x", "%X", "%010X", "%ld", "%020ld", "%lx", "%016lX"};
  const INT64 values[] = {0, 1, -1, 42, -42, INT_MAX, INT_MIN, INT64_MAX, INT64_MIN};
  for (const char* format : formats) {
    const bool isLong = std::string(format).find('l') != std::string::npos;
    for (INT64 v : values) {
      char expected[64];
      std::u16string format16 = Widen(format);
      std::u16string actual;
      if (isLong) {
        // The cast relies on long being 64 bits wide.
        std::snprintf(expected, sizeof expected, format, static_cast<long>(v));
        actual = Compact(format16.c_str(), v);
      } else {
        // The cast keeps the low 32 bits, so INT64_MAX is tested as -1 and INT64_MIN as 0.
        std::snprintf(expected, sizeof expected, format, static_cast<INT32>(v));
        actual = Compact(format16.c_str(), static_cast<INT32>(v));
      }
      EXPECT_EQ(actual, Widen(expected)) << format << " " << v;
    }
  }
}

TEST(CompactPrintTest, StringsWidenNarrowBytesWithSignExtension) {
  EXPECT_EQ(Compact(u"%s", u"wide \u00E9"), u"wide \u00E9");
  const std::u16string fromS = Compact(u"%S", "a\x80\xFF");
  // Narrow characters are widened as signed values: 0x80 is -128, which is 0xFF80 in 16 bits.
  EXPECT_EQ(fromS, (std::u16string{u'a', u'\xFF80', u'\xFFFF'}));
  EXPECT_EQ(Compact(u"%a", "\xE9"), std::u16string(1, u'\xFFE9'));
  EXPECT_EQ(Compact(u"[%10s]", u"ab"), u"[ab]");  // strings are not padded
  EXPECT_EQ(Compact(u"[%s|%a]", nullptr, nullptr), u"[|]");
}

TEST(CompactPrintTest, GuidInLowerOrUpperCase) {
  EXPECT_EQ(Compact(u"%g", &kGlobalVariable), u"8be4df61-93ca-11d2-aa0d-00e098032b8c");
  EXPECT_EQ(Compact(u"%G", &kGlobalVariable), u"8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  // Small values show that each field is padded with zeros to its full width.
  const EFI_GUID small = {0x1, 0x2, 0x3, {0, 1, 2, 3, 4, 5, 6, 7}};
  EXPECT_EQ(Compact(u"%g", &small), u"00000001-0002-0003-0001-020304050607");
}

TEST(CompactPrintTest, StatusNamesOrCodes) {
  // A status without a name is shown by its low 32 bits in upper-case hexadecimal, so the error
  // bit is not visible.
  EXPECT_EQ(Compact(u"%r", 0x8000000000000063ULL), u"Status Code(63)");
  EXPECT_EQ(Compact(u"%r", 0x2000000000000001ULL), u"EFI_WARN_INTERRUPT_SOURCE_QUIESCED");
  EXPECT_EQ(Compact(u"%r", EFI_NOT_FOUND), u"EFI_NOT_FOUND");
  // The error bit with code 0 prints nothing at all, not even a number.
  EXPECT_EQ(Compact(u"<%r>", 0x8000000000000000ULL), u"<>");
  EXPECT_EQ(Compact(u"%r", 0x12345678ABCDEF01ULL), u"Status Code(ABCDEF01)");
}

TEST(CompactPrintTest, SizeLimitsAndNullArguments) {
  CHAR16 out[8];
  std::fill(out, out + 8, u'#');
  // The size counts characters including the terminator, so 5 leaves room for "Boot", and out[5]
  // must stay untouched.
  EXPECT_EQ(CompactSPrint(out, 5, u"Boot%04X", 1), 4u);
  EXPECT_EQ(std::u16string(out), u"Boot");
  EXPECT_EQ(out[5], u'#');

  std::fill(out, out + 8, u'#');
  EXPECT_EQ(CompactSPrint(out, 3, u"ab%cd", u'c'), 2u);  // %c counts against the size
  EXPECT_EQ(std::u16string(out), u"ab");

  std::fill(out, out + 8, u'#');
  // The number is 2^64 + 1. Had it wrapped to a width of 1, the output would be "1" instead of
  // seven blanks.
  EXPECT_EQ(CompactSPrint(out, 8, u"%18446744073709551617d", 1), 7u);  // width clamped (no wrap), output cut
  EXPECT_EQ(std::u16string(out), u"       ");

  std::fill(out, out + 8, u'#');
  EXPECT_EQ(CompactSPrint(out, 1, u"abc"), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(CompactSPrint(out, 0, u"abc"), 0u);

  // Null arguments return the largest UINTN, which cannot be mistaken for a length; a size of 0
  // just returns 0.
  EXPECT_EQ(CompactSPrint(nullptr, 8, u"abc"), ~UINTN{0});
  EXPECT_EQ(CompactSPrint(out, 8, nullptr), ~UINTN{0});
}

}  // namespace
