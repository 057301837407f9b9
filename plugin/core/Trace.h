// The diagnostic trace: every line is formatted into one shared 128-byte
// buffer and handed to OutputDebugStringA.
//
// Format rules: a null format gives "Null"; "\n" becomes CR LF and a carriage
// return in the format is dropped; "%" takes any number of "0" (zero padding),
// an optional decimal width and one of d u x X c s % (x and X both give
// upper-case digits); each of d u x X c s consumes one 32-bit argument (a
// pointer for s), an unknown letter is skipped without consuming one, and a
// format that ends inside a conversion ends the output. At most 127
// characters are kept.
#pragma once

#include <stdarg.h>
#include <stdint.h>

constexpr uint32_t kTraceLineSize = 128;

// Formats into out (capacity bytes, at least 1), always NUL-terminated;
// returns the number of characters written.
uint32_t FormatTrace(char* out, uint32_t capacity, const char* format, va_list args);

void Trace(const char* format, ...);

// The shared line buffer and its fill count after the last Trace call.
const char* TraceLine();
uint32_t TraceLineLength();
