// The plug-in's own byte routines (it links no C runtime).
#pragma once

#include <stdint.h>

// Copies upwards from the first byte, so overlapping ranges come out right only when dst lies
// below src.
inline void CopyBytes(void* dst, const void* src, uint32_t length) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  for (uint32_t i = 0; i < length; ++i) d[i] = s[i];
}

inline void FillBytes(void* dst, uint8_t value, uint32_t length) {
  uint8_t* d = static_cast<uint8_t*>(dst);
  for (uint32_t i = 0; i < length; ++i) d[i] = value;
}

// Stops at the first difference; a length of 0 counts as equal.
inline bool SameBytes(const void* a, const void* b, uint32_t length) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  for (uint32_t i = 0; i < length; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// Little-endian loads from table images (no alignment assumed).
inline uint32_t LoadLe32(const uint8_t* p) {
  // Bytes 78 56 34 12 give 0x12345678. The casts come before the shifts so that a top byte of 0x80
  // or more is not shifted into the sign bit of an int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
