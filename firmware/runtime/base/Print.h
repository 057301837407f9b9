// Text formatters of the firmware runtime and their status-name tables.
//
// Every argument occupies one 64-bit slot of the variable argument list:
// 32-bit numbers are passed as int/unsigned (read as 64 bits only with the
// "L"/"l" flag), pointers and EFI_STATUS values as themselves.
#pragma once

#include <stdarg.h>

#include "uefi/UefiBaseType.h"

// Mode flags of SPrintWithFlags.
constexpr UINTN PRINT_OUTPUT_UCS2 = 0x40;   // Buffer receives CHAR16 (else CHAR8)
constexpr UINTN PRINT_FORMAT_UCS2 = 0x100;  // Format is CHAR16 (else CHAR8)
constexpr UINTN PRINT_COUNT_ONLY = 0x2000;  // nothing written; Buffer may be null

// Main formatter. Directives: %[flags][width][.precision]type with the flags
// "-", "+", blank, ",", "0", "L"/"l", "*" and the types d u x X p c a s S g t r.
// A line feed (in text or as a directive type) becomes CR LF and absorbs a CR
// right after it; a CR followed by LF becomes one CR LF.
//
// Returns the characters produced without the terminator (in count-only mode
// the number that would be produced). Output stops one character before the
// end of the buffer and is always terminated. Returns 0 and writes nothing
// when SizeInCharacters or the format length is above 1,000,000, Format is
// null, or (outside count-only mode) Buffer is null or SizeInCharacters is 0.
UINTN SPrintWithFlags(VOID* Buffer, UINTN SizeInCharacters, UINTN Flags, CONST VOID* Format, ...);
UINTN SPrintWithFlagsV(VOID* Buffer, UINTN SizeInCharacters, UINTN Flags, CONST VOID* Format, va_list Marker);

// UCS-2 format to UCS-2 output; the size is given in bytes.
UINTN UnicodeSPrint(CHAR16* Buffer, UINTN BufferSizeInBytes, CONST CHAR16* Format, ...);
UINTN UnicodeVSPrint(CHAR16* Buffer, UINTN BufferSizeInBytes, CONST CHAR16* Format, va_list Marker);

// Compact formatter: UCS-2 in and out. Directives: %% or
// %[0][width|*][l]type with the types s S a c g G r d i x X p; any other type
// drops the "%" and its flags and is copied as text. Returns the characters
// written without the terminator, or all ones when Buffer or Format is null.
UINTN CompactSPrint(CHAR16* Buffer, UINTN SizeInCharacters, CONST CHAR16* Format, ...);
UINTN CompactVSPrint(CHAR16* Buffer, UINTN SizeInCharacters, CONST CHAR16* Format, va_list Marker);

// Symbolic name of a status ("EFI_NOT_FOUND"); "" for the bare error classes
// 0x8000000000000000 and 0xC000000000000000; null for unknown values.
CONST CHAR8* StatusName(EFI_STATUS Status);
