// The trace formatter's rules, and the one shared line that reaches
// OutputDebugStringA.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "plugin/core/Trace.h"
#include "sim/board/Board.h"
#include "sim/win32/Win32Sim.h"

namespace {

std::string Format(const char* format, ...) {
  // The fill is non-zero, so a NUL at out[length] must have been written by the formatter.
  // Returning exactly length characters also exposes a length that disagrees with the text.
  char out[kTraceLineSize];
  std::memset(out, 0x5A, sizeof(out));
  va_list args;
  va_start(args, format);
  const uint32_t length = FormatTrace(out, sizeof(out), format, args);
  va_end(args);
  EXPECT_EQ(out[length], '\0');
  return std::string(out, length);
}

// got is computed while the table is built, so the formatting calls have finished before the first
// comparison.
struct Case {
  const char* what;
  std::string got;
  std::string expected;
};

// Padding counts the sign: %06d of -42 is a minus and five digits, -00042, while %6d puts the
// spaces in front of the minus. In the unknown-letter row 7 is the sole argument; if %q took it,
// %u would have nothing left to read.
TEST(TraceFormat, FollowsTheConversionRules) {
  const Case cases[] = {
      {"null format", Format(nullptr), "Null"},
      {"plain text", Format("abc"), "abc"},
      {"line feed becomes CR LF", Format("a\nb\n"), "a\r\nb\r\n"},
      {"carriage returns are dropped", Format("a\rb\r\n"), "ab\r\n"},
      {"item trace", Format("to initialize item %08X\n", 0x030600A0u), "to initialize item 030600A0\r\n"},
      {"lower-case x gives upper-case digits", Format("%x", 0xABCDEFu), "ABCDEF"},
      {"X", Format("%X", 0xdeadbeefu), "DEADBEEF"},
      {"signed negative", Format("%d", -42), "-42"},
      {"signed minimum", Format("%d", static_cast<int>(0x80000000u)), "-2147483648"},
      {"unsigned", Format("%u", 4294967295u), "4294967295"},
      {"zero value has a digit", Format("%u|%x|%d", 0u, 0u, 0), "0|0|0"},
      {"space padding", Format("[%5d]", 42), "[   42]"},
      {"zero padding", Format("[%05u]", 42u), "[00042]"},
      {"several zeros", Format("[%0004X]", 0xAu), "[000A]"},
      {"zero padding after the sign", Format("[%06d]", -42), "[-00042]"},
      {"space padding before the sign", Format("[%6d]", -42), "[   -42]"},
      {"number wider than the field", Format("[%2u]", 12345u), "[12345]"},
      {"character", Format("%c%c", 'o', 'k'), "ok"},
      {"string", Format("dOutValue=%s.", "on"), "dOutValue=on."},
      {"null string", Format("%s", static_cast<const char*>(nullptr)), "Null"},
      {"literal percent", Format("100%%"), "100%"},
      {"unknown letter consumes nothing", Format("%q%u", 7u), "7"},
      {"format ending after %", Format("ab%"), "ab"},
      {"format ending inside a width", Format("ab%08"), "ab"},
      {"arguments in order", Format("%s=%08X (%d)", "bSourceCnt", 0x1Fu, -1), "bSourceCnt=0000001F (-1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(TraceFormat, KeepsAtMost127Characters) {
  const std::string long_text(300, 'x');
  EXPECT_EQ(Format("%s", long_text.c_str()), std::string(127, 'x'));
  EXPECT_EQ(Format(long_text.c_str()), std::string(127, 'x'));
  // Expansion of line feeds and padding counts against the limit too.
  const std::string feeds(100, '\n');
  std::string expected;
  // A hundred line feeds expand to 200 characters. 63 pairs fill 126 places, the next CR takes the
  // 127th, and its LF is cut off.
  for (int i = 0; i < 63; ++i) expected += "\r\n";
  expected += "\r";
  EXPECT_EQ(Format(feeds.c_str()), expected);
  EXPECT_EQ(Format("%0200u", 5u), std::string(127, '0'));
  // This width does not fit in 32 bits; the result must still be a full line, not one shortened by
  // a wrapped number.
  EXPECT_EQ(Format("%999999999999d", 5).size(), 127u);
}

uint32_t FormatInto(char* out, uint32_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const uint32_t length = FormatTrace(out, capacity, format, args);
  va_end(args);
  return length;
}

TEST(TraceFormat, HonoursASmallerBuffer) {
  char out[8];
  std::memset(out, 0x5A, sizeof(out));
  // Capacity includes the terminator: 4 leaves room for 3 of the 6 digits. out[4] is the first
  // byte past that limit and must keep its fill.
  EXPECT_EQ(FormatInto(out, 4, "%u", 123456u), 3u);
  EXPECT_STREQ(out, "123");
  EXPECT_EQ(out[4], 0x5A);
}

TEST(TraceFormat, EachTraceGoesToOutputDebugStringThroughTheSharedLine) {
  sim::Board board;
  Trace("register item %08X\n", 0x13060044u);
  Trace("%s", "second");
  const std::vector<std::string> expected = {"register item 13060044\r\n", "second"};
  EXPECT_EQ(sim::win32::DebugOutput().Calls(), expected);
  // The line is reused, so it holds the last text alone. The first was 24 characters long; length
  // 6 shows that nothing of it is counted.
  EXPECT_STREQ(TraceLine(), "second");
  EXPECT_EQ(TraceLineLength(), 6u);
}

}  // namespace
