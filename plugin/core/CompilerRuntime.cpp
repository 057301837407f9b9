// What the compiler may call on its own in an image without a C runtime:
// block moves for structure copies and, in 32-bit builds, 64-bit division.
// Linked only into the plug-in image, never into test programs.
#include <stddef.h>
#include <stdint.h>

#include "plugin/core/Arith64.h"

extern "C" {

void* memcpy(void* dst, const void* src, size_t length) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < length; ++i) d[i] = s[i];
  return dst;
}

void* memmove(void* dst, const void* src, size_t length) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (d < s) {
    for (size_t i = 0; i < length; ++i) d[i] = s[i];
  } else {
    for (size_t i = length; i > 0; --i) d[i - 1] = s[i - 1];
  }
  return dst;
}

void* memset(void* dst, int value, size_t length) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < length; ++i) d[i] = static_cast<uint8_t>(value);
  return dst;
}

int memcmp(const void* a, const void* b, size_t length) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

#if defined(__i386__)
uint64_t __udivdi3(uint64_t n, uint64_t d) { return DivideU64(n, d, nullptr); }
uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  DivideU64(n, d, &r);
  return r;
}
int64_t __divdi3(int64_t n, int64_t d) { return DivideS64(n, d, nullptr); }
int64_t __moddi3(int64_t n, int64_t d) {
  int64_t r;
  DivideS64(n, d, &r);
  return r;
}
// Quotient and remainder in one call (GCC emits it for a / and % pair).
int64_t __divmoddi4(int64_t n, int64_t d, int64_t* remainder) { return DivideS64(n, d, remainder); }
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder) { return DivideU64(n, d, remainder); }
#endif

}  // extern "C"
