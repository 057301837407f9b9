/*
 * Turns a printf-like format and its arguments into one bounded line and sends it to the debug
 * output. Trace passes its arguments to FormatTrace, which parses the format and writes through a
 * LineWriter that drops what does not fit. The text and its length stay in one shared buffer until
 * the next Trace call, so a pointer kept from TraceLine then shows the newer line.
 */
#include "plugin/core/Trace.h"

#include "os/include/WinApi.h"

namespace {

constinit char g_line[kTraceLineSize] = {};
constinit uint32_t g_line_length = 0;

// Appends to a bounded buffer, keeping room for the terminator.
struct LineWriter {
  char* out;
  uint32_t limit;  // characters that fit before the terminator
  uint32_t length;

  // Characters past the limit are dropped without an error, so a newline with one place left keeps
  // its CR and loses its LF.
  void Put(char c) {
    if (length < limit) out[length++] = c;
  }
  bool Full() const { return length >= limit; }
};

void PutNumber(LineWriter& w, uint32_t magnitude, bool negative, uint32_t base, uint32_t width,
               bool zero_pad) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Twelve places are enough, as a 32-bit value has at most 10 decimal or 8 hexadecimal digits.
  // They are stored lowest first and emitted backwards.
  char digits[12];
  uint32_t count = 0;
  do {
    digits[count++] = kDigits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  const uint32_t used = count + (negative ? 1 : 0);
  // The sign counts towards the width: -42 in width 5 has used 3 and pad 2, which gives -0042 with
  // zero padding and two spaces before -42 without.
  uint32_t pad = width > used ? width - used : 0;
  // Zero padding goes between the sign and the digits, space padding before the sign.
  if (!zero_pad) {
    for (; pad > 0 && !w.Full(); --pad) w.Put(' ');
  }
  if (negative) w.Put('-');
  for (; pad > 0 && !w.Full(); --pad) w.Put('0');
  while (count > 0) w.Put(digits[--count]);
}

}  // namespace

uint32_t FormatTrace(char* out, uint32_t capacity, const char* format, va_list args) {
  LineWriter w{out, capacity - 1, 0};
  if (format == nullptr) format = "Null";
  for (const char* p = format; *p != '\0' && !w.Full(); ++p) {
    const char c = *p;
    if (c == '\r') continue;
    if (c == '\n') {
      w.Put('\r');
      w.Put('\n');
      continue;
    }
    if (c != '%') {
      w.Put(c);
      continue;
    }
    bool zero_pad = false;
    while (p[1] == '0') {
      zero_pad = true;
      ++p;
    }
    uint32_t width = 0;
    while (p[1] >= '0' && p[1] <= '9') {
      // Any width past the line length pads to the end of the line.
      if (width < kTraceLineSize) width = width * 10 + static_cast<uint32_t>(p[1] - '0');
      ++p;
    }
    const char letter = *++p;
    // p now stands on the terminator, so the loop must end before its own step moves p beyond the
    // string.
    if (letter == '\0') break;
    switch (letter) {
      case 'd': {
        const int32_t v = va_arg(args, int32_t);
        // Negating as unsigned avoids signed overflow for the lowest value: -2147483648 gives
        // 2147483648.
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        PutNumber(w, magnitude, v < 0, 10, width, zero_pad);
        break;
      }
      case 'u':
        PutNumber(w, va_arg(args, uint32_t), false, 10, width, zero_pad);
        break;
      case 'x':
      case 'X':
        PutNumber(w, va_arg(args, uint32_t), false, 16, width, zero_pad);
        break;
      case 'c':
        w.Put(static_cast<char>(va_arg(args, uint32_t)));
        break;
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == nullptr) s = "Null";
        while (*s != '\0' && !w.Full()) w.Put(*s++);
        break;
      }
      case '%':
        w.Put('%');
        break;
      default:
        break;  // unknown conversion: skipped, no argument consumed
    }
  }
  out[w.length] = '\0';
  return w.length;
}

void Trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  g_line_length = FormatTrace(g_line, kTraceLineSize, format, args);
  va_end(args);
  OutputDebugStringA(g_line);
}

const char* TraceLine() { return g_line; }
uint32_t TraceLineLength() { return g_line_length; }
