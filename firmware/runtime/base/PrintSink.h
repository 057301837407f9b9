// Output side shared by the formatters (internal to firmware_base).
#pragma once

#include "uefi/UefiBaseType.h"

namespace print_detail {

// Writes 8-bit or UCS-2 characters into a buffer, keeping the last slot for
// the terminator; in count-only mode it only counts.
struct PrintSink {
  VOID* Buffer;
  UINTN Capacity;  // characters available for text (buffer size - 1)
  BOOLEAN Wide;
  BOOLEAN CountOnly;
  UINTN Count;

  bool Full() const { return !CountOnly && Count >= Capacity; }

  void Put(UINT16 Ch) {
    if (CountOnly) {
      ++Count;
      return;
    }
    if (Count >= Capacity) {
      return;
    }
    if (Wide) {
      static_cast<CHAR16*>(Buffer)[Count] = static_cast<CHAR16>(Ch);
    } else {
      static_cast<CHAR8*>(Buffer)[Count] = static_cast<CHAR8>(Ch & 0xFF);
    }
    ++Count;
  }

  // Counting never loops, so a huge width costs nothing in count-only mode.
  void Repeat(UINT16 Ch, UINTN N) {
    if (CountOnly) {
      Count += N;
      return;
    }
    while (N-- != 0 && !Full()) {
      Put(Ch);
    }
  }

  void Terminate() {
    if (CountOnly || Buffer == nullptr) {
      return;
    }
    if (Wide) {
      static_cast<CHAR16*>(Buffer)[Count] = 0;
    } else {
      static_cast<CHAR8*>(Buffer)[Count] = 0;
    }
  }
};

// Longest digit text: 20 decimal digits of a 64-bit number with 6 separators.
constexpr UINTN kMaxDigitText = 32;

// Writes Value in Base (10 or 16) into Out, most significant first, with ","
// between groups of three when Group is set. Returns the text length and the
// number of digits proper in *Digits.
inline UINTN FormatDigits(UINT64 Value, UINT32 Base, bool Upper, bool Group, CHAR8* Out, UINTN* Digits) {
  const char* set = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  CHAR8 reversed[kMaxDigitText];
  UINTN n = 0;
  UINTN digits = 0;
  do {
    if (Group && digits != 0 && digits % 3 == 0) {
      reversed[n++] = ',';
    }
    reversed[n++] = set[Value % Base];
    Value /= Base;
    ++digits;
  } while (Value != 0);
  for (UINTN i = 0; i < n; ++i) {
    Out[i] = reversed[n - 1 - i];
  }
  *Digits = digits;
  return n;
}

}  // namespace print_detail
