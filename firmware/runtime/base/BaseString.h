// String helpers of the firmware runtime. No routine looks at more than
// kMaxStringLength characters of a string (plus the one that proves it is
// longer).
#pragma once

#include "uefi/UefiBaseType.h"

constexpr UINTN kMaxStringLength = 1000000;

// Characters before the terminator, at most MaxSize; 0 for a null string.
UINTN StrnLenS(CONST CHAR16* String, UINTN MaxSize);

// Copies Source with its terminator into Dest (DestMax characters).
//   EFI_INVALID_PARAMETER  null pointer, DestMax 0 or above kMaxStringLength
//   EFI_BUFFER_TOO_SMALL   Source has DestMax or more characters
//   EFI_ACCESS_DENIED      the source string and Dest[0..DestMax) overlap
// Dest is left untouched on every error.
EFI_STATUS StrCpyS(CHAR16* Dest, UINTN DestMax, CONST CHAR16* Source);

// Length of a UCS-2 / 8-bit string: 0 for null, kMaxStringLength + 1 when the
// string is longer than kMaxStringLength.
UINTN StrLen(CONST CHAR16* String);
UINTN AsciiStrLen(CONST CHAR8* String);

// 0 when equal, else the difference of the first differing characters
// (unsigned). A null pointer compares like an empty string; comparison stops
// after kMaxStringLength characters.
INTN StrCmp(CONST CHAR16* A, CONST CHAR16* B);
INTN AsciiStrCmp(CONST CHAR8* A, CONST CHAR8* B);

// Decimal text to number. Leading blanks, tabs and zeros are skipped and
// conversion stops at the first non-digit (no digits gives 0).
//   EFI_SUCCESS            *Value holds the number
//   EFI_INVALID_PARAMETER  null pointer, or a string over kMaxStringLength
//   EFI_UNSUPPORTED        the number exceeds 64 bits; *Value is all ones
EFI_STATUS AsciiStrDecimalToUint64(CONST CHAR8* String, UINT64* Value);
