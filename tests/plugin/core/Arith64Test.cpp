// The plug-in's own 64-bit division against the compiler's.
#include <gtest/gtest.h>

#include <cstdint>

#include "plugin/core/Arith64.h"

namespace {

TEST(Arith64, UnsignedDivisionMatchesNativeDivision) {
  // The list holds zero, small numbers and both sides of 2^32 and 2^63, so pairs cover quotients
  // that need one or both 32-bit halves.
  const uint64_t values[] = {0, 1, 2, 3, 7, 10, 0xFFFFFFFFull, 0x100000000ull, 0x123456789ABCDEFull,
                             0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0x8000000000000001ull,
                             0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull};
  for (uint64_t n : values) {
    for (uint64_t d : values) {
      // Native n / 0 is undefined, so there is nothing to compare with.
      if (d == 0) continue;
      uint64_t r = 0;
      EXPECT_EQ(DivideU64(n, d, &r), n / d) << n << " / " << d;
      EXPECT_EQ(r, n % d) << n << " % " << d;
    }
  }
}

TEST(Arith64, SignedDivisionTruncatesTowardZero) {
  const int64_t values[] = {0, 1, -1, 2, -2, 7, -7, 1000000007, -1000000007, INT64_MAX, INT64_MIN + 1,
                            INT64_MIN};
  for (int64_t n : values) {
    for (int64_t d : values) {
      // INT64_MIN / -1 would be 2^63, one above INT64_MAX, and overflows natively.
      if (d == 0 || (n == INT64_MIN && d == -1)) continue;
      int64_t r = 0;
      EXPECT_EQ(DivideS64(n, d, &r), n / d) << n << " / " << d;
      // The remainder takes the dividend's sign: -7 % 2 is -1.
      EXPECT_EQ(r, n % d) << n << " % " << d;
    }
  }
}

TEST(Arith64, DivisionByZeroGivesZeroInsteadOfATrap) {
  // Starting at 99 shows that the zero remainder was written by the call.
  uint64_t r = 99;
  EXPECT_EQ(DivideU64(123, 0, &r), 0u);
  EXPECT_EQ(r, 0u);
}

}  // namespace
