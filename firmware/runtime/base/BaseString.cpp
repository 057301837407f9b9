#include "firmware/runtime/base/BaseString.h"

namespace {

template <typename Char>
UINTN BoundedLength(const Char* String, UINTN Max) {
  if (String == nullptr) {
    return 0;
  }
  UINTN n = 0;
  while (n < Max && String[n] != 0) {
    ++n;
  }
  return n;
}

template <typename Char, typename Unsigned>
INTN BoundedCompare(const Char* A, const Char* B) {
  static const Char kEmpty[1] = {0};
  const Char* a = A != nullptr ? A : kEmpty;
  const Char* b = B != nullptr ? B : kEmpty;
  for (UINTN i = 0; i < kMaxStringLength; ++i) {
    if (a[i] != b[i]) {
      return static_cast<INTN>(static_cast<Unsigned>(a[i])) - static_cast<INTN>(static_cast<Unsigned>(b[i]));
    }
    if (a[i] == 0) {
      break;
    }
  }
  return 0;
}

}  // namespace

UINTN StrnLenS(CONST CHAR16* String, UINTN MaxSize) { return BoundedLength(String, MaxSize); }

UINTN StrLen(CONST CHAR16* String) { return BoundedLength(String, kMaxStringLength + 1); }

UINTN AsciiStrLen(CONST CHAR8* String) { return BoundedLength(String, kMaxStringLength + 1); }

EFI_STATUS StrCpyS(CHAR16* Dest, UINTN DestMax, CONST CHAR16* Source) {
  if (Dest == nullptr || Source == nullptr || DestMax == 0 || DestMax > kMaxStringLength) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN sourceLength = StrnLenS(Source, DestMax);
  if (sourceLength >= DestMax) {
    return EFI_BUFFER_TOO_SMALL;
  }
  // Areas: Dest[0, DestMax) and Source[0, sourceLength] (with terminator).
  const UINTN d = reinterpret_cast<UINTN>(Dest);
  const UINTN s = reinterpret_cast<UINTN>(Source);
  const UINTN dEnd = d + DestMax * sizeof(CHAR16);
  const UINTN sEnd = s + (sourceLength + 1) * sizeof(CHAR16);
  if (d < sEnd && s < dEnd) {
    return EFI_ACCESS_DENIED;
  }
  for (UINTN i = 0; i <= sourceLength; ++i) {
    Dest[i] = Source[i];
  }
  return EFI_SUCCESS;
}

INTN StrCmp(CONST CHAR16* A, CONST CHAR16* B) { return BoundedCompare<CHAR16, UINT16>(A, B); }

INTN AsciiStrCmp(CONST CHAR8* A, CONST CHAR8* B) { return BoundedCompare<CHAR8, UINT8>(A, B); }

EFI_STATUS AsciiStrDecimalToUint64(CONST CHAR8* String, UINT64* Value) {
  if (String == nullptr || Value == nullptr || AsciiStrLen(String) > kMaxStringLength) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR8* p = String;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  while (*p == '0') {
    ++p;
  }
  UINT64 result = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const UINT64 digit = static_cast<UINT64>(*p - '0');
    if (result > (~0ULL - digit) / 10) {
      *Value = ~0ULL;
      return EFI_UNSUPPORTED;
    }
    result = result * 10 + digit;
  }
  *Value = result;
  return EFI_SUCCESS;
}
