/*
 * Checks the bounded string helpers for CHAR16 and ASCII text: length, copy, compare and decimal
 * conversion. The expected values are written out by hand, and the limit kMaxStringLength is
 * probed on both sides. Where a call must refuse its arguments, the output is filled beforehand so
 * that a stray write would show. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/runtime/base/BaseString.h"

namespace {

TEST(StrnLenSTest, CountsUpToTerminatorOrMax) {
  // Null counts as an empty string here, not as an error.
  EXPECT_EQ(StrnLenS(nullptr, 10), 0u);
  EXPECT_EQ(StrnLenS(u"", 10), 0u);
  EXPECT_EQ(StrnLenS(u"abc", 10), 3u);
  EXPECT_EQ(StrnLenS(u"abcdef", 4), 4u);  // no terminator within Max
  EXPECT_EQ(StrnLenS(u"abc", 0), 0u);
}

TEST(StrCpySTest, RefusesBadArgumentsAndLeavesDestUntouched) {
  CHAR16 dest[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
  struct Case {
    CHAR16* dest;
    UINTN max;
    const CHAR16* src;
    EFI_STATUS expected;
  };
  // For the size cases the terminator counts too: "abc" needs four characters, so a DestMax of 3
  // is too small.
  const Case cases[] = {
      {nullptr, 8, u"ab", EFI_INVALID_PARAMETER},
      {dest, 8, nullptr, EFI_INVALID_PARAMETER},
      {dest, 0, u"ab", EFI_INVALID_PARAMETER},
      {dest, kMaxStringLength + 1, u"ab", EFI_INVALID_PARAMETER},
      {dest, 3, u"abc", EFI_BUFFER_TOO_SMALL},  // length not below DestMax
      {dest, 3, u"abcdefgh", EFI_BUFFER_TOO_SMALL},
      {dest, 8, dest + 2, EFI_ACCESS_DENIED},  // source lies inside Dest
  };
  // The last case reads its source from dest + 2, so dest needs a terminator before the loop. The
  // source is then five characters long and passes the size check, which leaves the overlap as the
  // reason for refusal.
  dest[7] = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(StrCpyS(c.dest, c.max, c.src), c.expected);
    EXPECT_EQ(std::u16string(dest, 7), u"xxxxxxx");
  }
}

TEST(StrCpySTest, CopiesWithTerminatorWhenItFits) {
  CHAR16 dest[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(StrCpyS(dest, 4, u"abc"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(dest), u"abc");
  // A DestMax of 1 has room for just the terminator.
  EXPECT_EQ(StrCpyS(dest, 1, u""), EFI_SUCCESS);
  EXPECT_EQ(dest[0], 0);

  // Source just below Dest, ending before it: no overlap.
  CHAR16 area[8] = {u'a', u'b', 0, u'q', u'q', u'q', u'q', u'q'};
  // The source fills area[0] to area[2] with its terminator, and Dest begins at area[3].
  EXPECT_EQ(StrCpyS(area + 3, 5, area), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(area + 3), u"ab");
  // Source string's terminator is the first Dest character: overlap.
  CHAR16 tight[6] = {u'a', u'b', 0, u'q', u'q', 0};
  EXPECT_EQ(StrCpyS(tight + 2, 3, tight), EFI_ACCESS_DENIED);
  // Source starts at the last Dest character.
  CHAR16 tail[6] = {u'q', u'q', u'q', u'a', 0, 0};
  // Copying "a" would write only tail[0] and tail[1]. It is refused all the same, because the
  // overlap is judged against all DestMax characters of Dest.
  EXPECT_EQ(StrCpyS(tail, 4, tail + 3), EFI_ACCESS_DENIED);
  EXPECT_EQ(tail[0], u'q');
}

TEST(StrCpySTest, AcceptsTheLargestDestMax) {
  std::vector<CHAR16> big(kMaxStringLength, u'z');
  EXPECT_EQ(StrCpyS(big.data(), kMaxStringLength, u"hi"), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(big.data()), u"hi");
}

TEST(StringLengthTest, StopsOneAfterTheLimit) {
  EXPECT_EQ(AsciiStrLen(nullptr), 0u);
  EXPECT_EQ(AsciiStrLen("hello"), 5u);
  EXPECT_EQ(StrLen(nullptr), 0u);
  EXPECT_EQ(StrLen(u"hello"), 5u);
  // A result of kMaxStringLength + 1 means "too long", whatever the real length is; twice the
  // limit gives the same answer as one over it.
  for (size_t n : {kMaxStringLength, kMaxStringLength + 1, 2 * kMaxStringLength}) {
    const size_t expected = n > kMaxStringLength ? kMaxStringLength + 1 : n;
    std::string narrow(n, 'a');
    std::u16string wide(n, u'a');
    EXPECT_EQ(AsciiStrLen(narrow.c_str()), expected) << n;
    EXPECT_EQ(StrLen(wide.c_str()), expected) << n;
  }
}

TEST(StringCompareTest, ComparesUnsignedAndTreatsNullAsEmpty) {
  EXPECT_EQ(AsciiStrCmp("abc", "abc"), 0);
  EXPECT_LT(AsciiStrCmp("abc", "abd"), 0);
  // The result is the difference of the first unequal characters, here the terminator 0 minus 'c'.
  EXPECT_EQ(AsciiStrCmp("ab", "abc"), -'c');
  // As a signed char 0xE9 would be negative and sort below 'a'. Taken as unsigned it gives 233 -
  // 97 = 136.
  EXPECT_EQ(AsciiStrCmp("\xE9", "a"), 0xE9 - 'a');
  EXPECT_EQ(AsciiStrCmp(nullptr, ""), 0);
  EXPECT_GT(AsciiStrCmp("a", nullptr), 0);
  EXPECT_EQ(StrCmp(u"Setup", u"Setup"), 0);
  EXPECT_EQ(StrCmp(u"\xFFFF", u"a"), 0xFFFF - u'a');
  EXPECT_LT(StrCmp(u"Boot0001", u"Boot0002"), 0);
  EXPECT_EQ(StrCmp(nullptr, nullptr), 0);
}

TEST(AsciiStrDecimalToUint64Test, ConvertsSkipsAndDetectsOverflow) {
  struct Case {
    const char* text;
    EFI_STATUS status;
    UINT64 value;
  };
  // Leading zeros do not count towards overflow, and text without digits converts to 0
  // successfully. On overflow the value is all ones, which is also the largest valid result, so
  // only the status tells the two apart.
  const Case cases[] = {
      {"0", EFI_SUCCESS, 0},
      {"12345", EFI_SUCCESS, 12345},
      {" \t 007", EFI_SUCCESS, 7},
      {"42abc", EFI_SUCCESS, 42},
      {"", EFI_SUCCESS, 0},
      {"x1", EFI_SUCCESS, 0},
      {"18446744073709551615", EFI_SUCCESS, ~0ULL},
      {"0000000000000000000000018446744073709551615", EFI_SUCCESS, ~0ULL},
      {"18446744073709551616", EFI_UNSUPPORTED, ~0ULL},
      {"99999999999999999999", EFI_UNSUPPORTED, ~0ULL},
      {"184467440737095516150", EFI_UNSUPPORTED, ~0ULL},
  };
  for (const Case& c : cases) {
    // The preset value shows that the output is written in every case of the table, overflow
    // included.
    UINT64 value = 0x5555;
    EXPECT_EQ(AsciiStrDecimalToUint64(c.text, &value), c.status) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(AsciiStrDecimalToUint64Test, RefusesNullAndOverlongStrings) {
  UINT64 value = 0x5555;
  EXPECT_EQ(AsciiStrDecimalToUint64(nullptr, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(AsciiStrDecimalToUint64("1", nullptr), EFI_INVALID_PARAMETER);
  // The string's value would be 0, so its length alone is the reason for refusal. Removing one
  // character brings it to the limit, and it converts.
  std::string longText(kMaxStringLength + 1, '0');
  EXPECT_EQ(AsciiStrDecimalToUint64(longText.c_str(), &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(value, 0x5555u);
  longText.pop_back();
  EXPECT_EQ(AsciiStrDecimalToUint64(longText.c_str(), &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0u);
}

}  // namespace
