#include "plugin/core/Arith64.h"

uint64_t DivideU64(uint64_t n, uint64_t d, uint64_t* remainder) {
  uint64_t quotient = 0;
  uint64_t rest = 0;
  if (d != 0) {
    // Shift-subtract long division: one quotient bit per step.
    for (int bit = 63; bit >= 0; --bit) {
      // The bit shifted out of rest counts: rest may exceed 2^63 when d does.
      const bool carry = (rest >> 63) != 0;
      rest = (rest << 1) | ((n >> bit) & 1);
      if (carry || rest >= d) {
        rest -= d;
        quotient |= 1ull << bit;
      }
    }
  }
  if (remainder != nullptr) *remainder = rest;
  return quotient;
}

int64_t DivideS64(int64_t n, int64_t d, int64_t* remainder) {
  const bool n_negative = n < 0;
  const bool d_negative = d < 0;
  const uint64_t un = n_negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const uint64_t ud = d_negative ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  uint64_t urest = 0;
  const uint64_t uq = DivideU64(un, ud, &urest);
  // The remainder takes the sign of the dividend.
  if (remainder != nullptr) *remainder = static_cast<int64_t>(n_negative ? 0 - urest : urest);
  return static_cast<int64_t>(n_negative != d_negative ? 0 - uq : uq);
}
