// 64-bit division without a runtime library (the 32-bit builds' compiler
// helpers call these).
#pragma once

#include <stdint.h>

// Quotient of n / d; *remainder gets n % d. d == 0 gives quotient and
// remainder 0 instead of a trap.
uint64_t DivideU64(uint64_t n, uint64_t d, uint64_t* remainder);
// Truncating signed division, as C's / and %.
int64_t DivideS64(int64_t n, int64_t d, int64_t* remainder);
