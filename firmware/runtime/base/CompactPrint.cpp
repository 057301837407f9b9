// Compact formatter: UCS-2 format, UCS-2 output, symbolic status names.
#include "firmware/runtime/base/Print.h"
#include "firmware/runtime/base/PrintSink.h"

using print_detail::FormatDigits;
using print_detail::PrintSink;

namespace {

constexpr UINT64 kMaxWidth = 0x7FFFFFFF;

// 8-bit text is widened with sign extension: bytes 0x80..0xFF become
// 0xFF80..0xFFFF, as this formatter has always done for S and a.
void PutNarrow(PrintSink& Sink, const CHAR8* Text) {
  for (; Text != nullptr && *Text != 0 && !Sink.Full(); ++Text) {
    Sink.Put(static_cast<UINT16>(static_cast<INT16>(static_cast<INT8>(*Text))));
  }
}

void PutWide(PrintSink& Sink, const CHAR16* Text) {
  for (; Text != nullptr && *Text != 0 && !Sink.Full(); ++Text) {
    Sink.Put(*Text);
  }
}

// Number padded on the left to Width: zeros go between sign and digits.
void PutNumber(PrintSink& Sink, UINT64 Magnitude, bool Negative, UINT32 Base, bool Upper, UINTN Width,
               bool ZeroPad) {
  CHAR8 digits[print_detail::kMaxDigitText];
  UINTN digitCount = 0;
  const UINTN length = FormatDigits(Magnitude, Base, Upper, false, digits, &digitCount);
  const UINTN body = length + (Negative ? 1 : 0);
  const UINTN pad = Width > body ? Width - body : 0;
  if (!ZeroPad) {
    Sink.Repeat(' ', pad);
  }
  if (Negative) {
    Sink.Put('-');
  }
  if (ZeroPad) {
    Sink.Repeat('0', pad);
  }
  for (UINTN i = 0; i < length; ++i) {
    Sink.Put(digits[i]);
  }
}

void PutGuid(PrintSink& Sink, const EFI_GUID* Guid, bool Upper) {
  if (Guid == nullptr) {
    return;
  }
  // Data1-Data2-Data3-Data4[0..1]-Data4[2..7], fixed digit counts.
  PutNumber(Sink, Guid->Data1, false, 16, Upper, 8, true);
  Sink.Put('-');
  PutNumber(Sink, Guid->Data2, false, 16, Upper, 4, true);
  Sink.Put('-');
  PutNumber(Sink, Guid->Data3, false, 16, Upper, 4, true);
  Sink.Put('-');
  for (UINTN i = 0; i < 8; ++i) {
    if (i == 2) {
      Sink.Put('-');
    }
    PutNumber(Sink, Guid->Data4[i], false, 16, Upper, 2, true);
  }
}

bool IsDigit(CHAR16 Ch) { return Ch >= '0' && Ch <= '9'; }

}  // namespace

UINTN CompactVSPrint(CHAR16* Buffer, UINTN SizeInCharacters, CONST CHAR16* Format, va_list Marker) {
  if (Buffer == nullptr || Format == nullptr) {
    return ~static_cast<UINTN>(0);
  }
  if (SizeInCharacters == 0) {
    return 0;
  }
  PrintSink sink{Buffer, SizeInCharacters - 1, TRUE, FALSE, 0};
  const CHAR16* f = Format;

  while (*f != 0 && !sink.Full()) {
    CHAR16 ch = *f++;
    if (ch != '%') {
      sink.Put(ch);
      continue;
    }
    if (*f == '%') {
      ++f;
      sink.Put('%');
      continue;
    }

    const bool zeroPad = *f == '0';
    if (zeroPad) {
      ++f;
    }
    // Width: "*" or [blanks/tabs][sign]digits; a negative width pads nothing.
    INT64 width = 0;
    if (*f == '*') {
      ++f;
      width = va_arg(Marker, INT32);
    } else {
      while (*f == ' ' || *f == '\t') {
        ++f;
      }
      const bool negative = *f == '-';
      if (*f == '-' || *f == '+') {
        ++f;
      }
      UINT64 w = 0;
      for (; IsDigit(*f); ++f) {
        w = w * 10 + (*f - '0');
        if (w > kMaxWidth) {
          w = kMaxWidth;
        }
      }
      width = negative ? -static_cast<INT64>(w) : static_cast<INT64>(w);
    }
    const UINTN pad = width > 0 ? static_cast<UINTN>(width) : 0;
    const bool isLong = *f == 'l';
    if (isLong) {
      ++f;
    }
    ch = *f;
    if (ch == 0) {
      break;
    }
    ++f;

    switch (ch) {
      case 's':
        PutWide(sink, va_arg(Marker, const CHAR16*));
        break;
      case 'S':
      case 'a':
        PutNarrow(sink, va_arg(Marker, const CHAR8*));
        break;
      case 'c':
        sink.Put(static_cast<UINT16>(va_arg(Marker, UINT32) & 0xFFFF));
        break;
      case 'g':
      case 'G':
        PutGuid(sink, va_arg(Marker, const EFI_GUID*), ch == 'G');
        break;
      case 'r': {
        const EFI_STATUS status = va_arg(Marker, EFI_STATUS);
        const CHAR8* name = StatusName(status);
        if (name != nullptr) {
          PutNarrow(sink, name);
        } else {
          PutNarrow(sink, "Status Code");
          sink.Put('(');
          PutNumber(sink, static_cast<UINT32>(status), false, 16, true, 0, false);
          sink.Put(')');
        }
        break;
      }
      case 'd':
      case 'i': {
        const INT64 v = isLong ? va_arg(Marker, INT64) : va_arg(Marker, INT32);
        const UINT64 magnitude = v < 0 ? 0 - static_cast<UINT64>(v) : static_cast<UINT64>(v);
        PutNumber(sink, magnitude, v < 0, 10, false, pad, zeroPad);
        break;
      }
      case 'x':
      case 'X': {
        // 32-bit values show their 32-bit two's complement.
        const UINT64 v = isLong ? va_arg(Marker, UINT64) : va_arg(Marker, UINT32);
        PutNumber(sink, v, false, 16, ch == 'X', pad, zeroPad);
        break;
      }
      case 'p':
        PutNumber(sink, reinterpret_cast<UINTN>(va_arg(Marker, VOID*)), false, 16, true, pad, zeroPad);
        break;
      default:
        sink.Put(ch);
        break;
    }
  }
  sink.Terminate();
  return sink.Count;
}

UINTN CompactSPrint(CHAR16* Buffer, UINTN SizeInCharacters, CONST CHAR16* Format, ...) {
  va_list marker;
  va_start(marker, Format);
  const UINTN n = CompactVSPrint(Buffer, SizeInCharacters, Format, marker);
  va_end(marker);
  return n;
}
