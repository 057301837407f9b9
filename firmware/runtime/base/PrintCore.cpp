// Main formatter: directive parser and output.
#include "firmware/runtime/base/BaseString.h"
#include "firmware/runtime/base/Print.h"
#include "firmware/runtime/base/PrintSink.h"
#include "firmware/runtime/base/PrintStatus.h"

using print_detail::FormatDigits;
using print_detail::PrintSink;

namespace {

// Tested before any output, in count-only mode too, although the size is otherwise ignored there.
constexpr UINTN kMaxBufferCharacters = 1000000;
// Ceiling for widths and precisions written as digits. It keeps the sums and differences in
// PutNumber and PutText far from wrapping.
constexpr UINTN kMaxFieldWidth = 0x7FFFFFFF;
// Nested GUID, time and status texts are formatted into this much space.
constexpr UINTN kScratchCharacters = 38;

// kHasPrecision tells an explicit precision of 0 from none: "%.0a" prints no text, while "%a"
// prints the whole string.
enum : UINT32 {
  kLeftJustify = 0x01,
  kPlusSign = 0x02,
  kBlankSign = 0x04,
  kGroupDigits = 0x08,
  kZeroFill = 0x10,
  kLongValue = 0x20,
  kHasPrecision = 0x40,
};

struct Directive {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
};

// Reads an 8-bit or UCS-2 format; 8-bit characters are taken as unsigned.
struct FormatReader {
  const VOID* Text;
  bool Wide;
  UINTN Pos;

  // Does not advance, so PutLineBreak can look at the following character and leave it for the
  // main loop if it is not part of the break.
  UINT16 Peek() const {
    return Wide ? static_cast<UINT16>(static_cast<const CHAR16*>(Text)[Pos]) : static_cast<const UINT8*>(Text)[Pos];
  }
  UINT16 Next() {
    const UINT16 ch = Peek();
    // The position never moves past the terminator. Reading again after the end, as a directive
    // cut off after "%" or PutLineBreak may do, yields 0 again.
    if (ch != 0) {
      ++Pos;
    }
    return ch;
  }
};

// A line feed becomes CR LF and swallows a CR right after it; a CR becomes
// CR LF when a line feed follows (swallowed), else stays a lone CR.
void PutLineBreak(PrintSink& Sink, FormatReader& Reader, UINT16 Ch) {
  // Ch is already consumed and must be a line feed or a carriage return. At most one partner is
  // absorbed, so CR CR LF gives a lone CR followed by one CR LF.
  if (Ch == '\n') {
    if (Reader.Peek() == '\r') {
      Reader.Next();
    }
    Sink.Put('\r');
    Sink.Put('\n');
    return;
  }
  if (Reader.Peek() == '\n') {
    Reader.Next();
    Sink.Put('\r');
    Sink.Put('\n');
    return;
  }
  Sink.Put('\r');
}

// A string argument: at most Precision characters, blank-padded to Width.
void PutText(PrintSink& Sink, const Directive& D, const VOID* Text, bool WideText) {
  // The limit is tested before each 8-bit character is read, so with "%.4a" an array of four
  // characters needs no terminator.
  const UINTN limit = (D.Flags & kHasPrecision) != 0 && D.Precision < kMaxStringLength ? D.Precision
                                                                                       : kMaxStringLength;
  UINTN length = 0;
  if (WideText) {
    length = StrnLenS(static_cast<const CHAR16*>(Text), limit);
  } else {
    const UINT8* t = static_cast<const UINT8*>(Text);
    while (length < limit && t[length] != 0) {
      ++length;
    }
  }
  const UINTN pad = D.Width > length ? D.Width - length : 0;
  if ((D.Flags & kLeftJustify) == 0) {
    Sink.Repeat(' ', pad);
  }
  // Characters of an argument are copied unchanged: a line feed inside a string stays a single
  // line feed, unlike one in the format.
  for (UINTN i = 0; i < length && !Sink.Full(); ++i) {
    Sink.Put(WideText ? static_cast<UINT16>(static_cast<const CHAR16*>(Text)[i]) : static_cast<const UINT8*>(Text)[i]);
  }
  if ((D.Flags & kLeftJustify) != 0) {
    Sink.Repeat(' ', pad);
  }
}

// Layout: [blanks][sign][zeros][digits] or, left-justified,
// [sign][zeros][digits][blanks]. Precision sets the minimum digit count; the
// "0" flag fills up to the width with zeros (also with a precision), except
// with "-" or ",".
void PutNumber(PrintSink& Sink, const Directive& D, UINT64 Magnitude, bool Negative, bool Signed, UINT32 Base) {
  CHAR8 digits[print_detail::kMaxDigitText];
  UINTN digitCount = 0;
  const bool group = Base == 10 && (D.Flags & kGroupDigits) != 0;
  // textLength includes the separators, digitCount does not. 1234567 grouped has 9 characters but
  // 7 digits, so a precision of 8 adds one zero: "01,234,567".
  const UINTN textLength = FormatDigits(Magnitude, Base, true, group, digits, &digitCount);

  // 0 stands for no sign character. A minus wins over the flags, and "+" wins over blank.
  CHAR8 sign = 0;
  if (Negative) {
    sign = '-';
  } else if (Signed && (D.Flags & kPlusSign) != 0) {
    sign = '+';
  } else if (Signed && (D.Flags & kBlankSign) != 0) {
    sign = ' ';
  }
  // FormatDigits yields at least one digit, so the value 0 prints as "0" even with a precision of
  // 0.
  UINTN zeros = (D.Flags & kHasPrecision) != 0 && D.Precision > digitCount ? D.Precision - digitCount : 0;
  UINTN body = (sign != 0 ? 1 : 0) + zeros + textLength;
  const bool zeroFill = (D.Flags & kZeroFill) != 0 &&
                        (D.Flags & (kLeftJustify | kGroupDigits)) == 0;
  // "%08.3d" with -5 starts with 2 zeros and a body of 4. The missing 4 become zeros as well,
  // giving "-0000005", and body then equals the width so that no blanks follow.
  if (zeroFill && D.Width > body) {
    zeros += D.Width - body;
    body = D.Width;
  }
  const UINTN pad = D.Width > body ? D.Width - body : 0;
  if ((D.Flags & kLeftJustify) == 0) {
    Sink.Repeat(' ', pad);
  }
  if (sign != 0) {
    Sink.Put(sign);
  }
  Sink.Repeat('0', zeros);
  for (UINTN i = 0; i < textLength; ++i) {
    Sink.Put(digits[i]);
  }
  if ((D.Flags & kLeftJustify) != 0) {
    Sink.Repeat(' ', pad);
  }
}

void AddDigit(UINTN& Field, UINT16 Ch) {
  const UINTN digit = Ch - '0';
  // Compares before multiplying, so the field sticks at the ceiling instead of wrapping. With
  // 214748364 so far, a 7 still fits exactly and an 8 saturates.
  Field = Field > (kMaxFieldWidth - digit) / 10 ? kMaxFieldWidth : Field * 10 + digit;
}

// "*" value: a negative width means left-justify, a negative precision none.
void TakeStarValue(Directive& D, bool InPrecision, INT32 Value) {
  if (InPrecision) {
    if (Value < 0) {
      // Only the flag is cleared, which is enough because PutText and PutNumber look at Precision
      // only when it is set.
      D.Flags &= ~kHasPrecision;
    } else {
      D.Precision = static_cast<UINTN>(Value);
    }
    return;
  }
  if (Value < 0) {
    D.Flags |= kLeftJustify;
    // Widened before negation because the smallest INT32 has no positive counterpart in 32 bits;
    // it becomes 2147483648.
    D.Width = static_cast<UINTN>(-static_cast<INT64>(Value));
  } else {
    D.Width = static_cast<UINTN>(Value);
  }
}

}  // namespace

// Copies plain text to the sink and, for each "%", collects flags and fields into a Directive
// before the type character picks the argument to read. The g, t and r cases may call
// SPrintWithFlags again with formats that use only d and x, so the nesting is one level deep.
// Marker is consumed here, and the caller must not read further arguments from it afterwards.
UINTN SPrintWithFlagsV(VOID* Buffer, UINTN SizeInCharacters, UINTN Flags, CONST VOID* Format, va_list Marker) {
  const bool countOnly = (Flags & PRINT_COUNT_ONLY) != 0;
  const bool wideFormat = (Flags & PRINT_FORMAT_UCS2) != 0;
  if (Format == nullptr || SizeInCharacters > kMaxBufferCharacters) {
    return 0;
  }
  if (!countOnly && (Buffer == nullptr || SizeInCharacters == 0)) {
    return 0;
  }
  const UINTN formatLength = wideFormat ? StrLen(static_cast<const CHAR16*>(Format))
                                        : AsciiStrLen(static_cast<const CHAR8*>(Format));
  if (formatLength > kMaxStringLength) {
    return 0;
  }

  // The check above guarantees a size of at least 1, so the subtraction cannot wrap. With size 1
  // the sink is full at once and only the terminator is written.
  PrintSink sink{countOnly ? nullptr : Buffer, countOnly ? 0 : SizeInCharacters - 1,
                 (Flags & PRINT_OUTPUT_UCS2) != 0 ? TRUE : FALSE, countOnly ? TRUE : FALSE, 0};
  FormatReader reader{Format, wideFormat, 0};
  CHAR8 scratch[kScratchCharacters];

  while (!sink.Full()) {
    UINT16 ch = reader.Next();
    if (ch == 0) {
      break;
    }
    if (ch == '\n' || ch == '\r') {
      PutLineBreak(sink, reader, ch);
      continue;
    }
    if (ch != '%') {
      sink.Put(ch);
      continue;
    }

    Directive d{0, 0, 0};
    bool inPrecision = false;
    bool widthStarted = false;
    // Flags and fields are accepted in any order until another character, or the end of the
    // format, leaves the loop.
    for (;;) {
      ch = reader.Next();
      if (ch == '.') {
        inPrecision = true;
        d.Flags |= kHasPrecision;
        d.Precision = 0;
      } else if (ch == '-') {
        d.Flags |= kLeftJustify;
      } else if (ch == '+') {
        d.Flags |= kPlusSign;
      } else if (ch == ' ') {
        d.Flags |= kBlankSign;
      } else if (ch == ',') {
        d.Flags |= kGroupDigits;
      } else if (ch == 'L' || ch == 'l') {
        d.Flags |= kLongValue;
      } else if (ch == '*') {
        // Star values are taken from the list before the value itself: "%*.*d" reads width,
        // precision, then number.
        TakeStarValue(d, inPrecision, va_arg(Marker, INT32));
        widthStarted = widthStarted || !inPrecision;
      } else if (ch == '0' && !inPrecision && !widthStarted) {
        d.Flags |= kZeroFill;
      } else if (ch >= '0' && ch <= '9') {
        AddDigit(inPrecision ? d.Precision : d.Width, ch);
        widthStarted = widthStarted || !inPrecision;
      } else {
        break;
      }
    }

    const bool isLong = (d.Flags & kLongValue) != 0;
    switch (ch) {
      // The format ended inside a directive: nothing is printed for it, and the test after the
      // switch ends the main loop.
      case 0:
        break;
      case 'd': {
        const INT64 v = isLong ? va_arg(Marker, INT64) : va_arg(Marker, INT32);
        // Negating as unsigned gives the right magnitude even for the smallest INT64, where signed
        // negation would overflow.
        const UINT64 magnitude = v < 0 ? 0 - static_cast<UINT64>(v) : static_cast<UINT64>(v);
        PutNumber(sink, d, magnitude, v < 0, true, 10);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        const UINT64 v = isLong ? va_arg(Marker, UINT64) : va_arg(Marker, UINT32);
        // Both hex types print uppercase digits; X differs by filling with zeros. For 0x1F, "%4X"
        // gives "001F" and "%4x" gives two blanks and "1F".
        if (ch == 'X') {
          d.Flags |= kZeroFill;
        }
        PutNumber(sink, d, v, false, false, ch == 'u' ? 10 : 16);
        break;
      }
      case 'p': {
        const UINT64 v = reinterpret_cast<UINTN>(va_arg(Marker, VOID*));
        // Dropping "," matters because PutNumber refuses zero fill while it is set.
        d.Flags &= ~(kPlusSign | kBlankSign | kGroupDigits);
        d.Flags |= kHasPrecision;
        // Replaces any precision in the directive, so 0x1000 prints as "0000000000001000".
        d.Precision = 16;
        PutNumber(sink, d, v, false, false, 16);
        break;
      }
      case 'c': {
        const UINT16 c = static_cast<UINT16>(va_arg(Marker, UINT32) & 0xFFFF);
        const UINTN pad = d.Width > 1 ? d.Width - 1 : 0;
        if ((d.Flags & kLeftJustify) == 0) {
          sink.Repeat(' ', pad);
        }
        sink.Put(c);
        if ((d.Flags & kLeftJustify) != 0) {
          sink.Repeat(' ', pad);
        }
        break;
      }
      case 'a': {
        const CHAR8* s = va_arg(Marker, const CHAR8*);
        // The placeholder passes through PutText like any string, so "%.5a" with null prints
        // "<null".
        PutText(sink, d, s != nullptr ? s : "<null string>", false);
        break;
      }
      case 's':
      case 'S': {
        const CHAR16* s = va_arg(Marker, const CHAR16*);
        if (s != nullptr) {
          PutText(sink, d, s, true);
        } else {
          PutText(sink, d, "<null string>", false);
        }
        break;
      }
      case 'g': {
        const EFI_GUID* g = va_arg(Marker, const EFI_GUID*);
        if (g == nullptr) {
          PutText(sink, d, "<null guid>", false);
          break;
        }
        // Flags 0 selects 8-bit format and output whatever the outer mode is. The text is 36
        // characters plus the terminator, which fits the scratch space; the outer width and
        // precision are applied afterwards.
        SPrintWithFlags(scratch, kScratchCharacters, 0, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                        g->Data1, g->Data2, g->Data3, g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3],
                        g->Data4[4], g->Data4[5], g->Data4[6], g->Data4[7]);
        PutText(sink, d, scratch, false);
        break;
      }
      case 't': {
        const EFI_TIME* t = va_arg(Marker, const EFI_TIME*);
        if (t == nullptr) {
          PutText(sink, d, "<null time>", false);
          break;
        }
        SPrintWithFlags(scratch, kScratchCharacters, 0, "%02d/%02d/%04d  %02d:%02d", t->Month, t->Day, t->Year,
                        t->Hour, t->Minute);
        PutText(sink, d, scratch, false);
        break;
      }
      case 'r': {
        const EFI_STATUS status = va_arg(Marker, EFI_STATUS);
        const CHAR8* name = print_detail::MainStatusText(status);
        if (name == nullptr) {
          // Only the low 32 bits are shown: 0x80000000000000FF prints as "000000FF", without its
          // error bit.
          SPrintWithFlags(scratch, kScratchCharacters, 0, "%08X", static_cast<UINT32>(status));
          name = scratch;
        }
        PutText(sink, d, name, false);
        break;
      }
      case '\n':
      case '\r':
        PutLineBreak(sink, reader, ch);
        break;
      // Covers "%%" too: the type character prints itself, flags and width are dropped, and no
      // value is read.
      default:
        sink.Put(ch);
        break;
    }
    if (ch == 0) {
      break;
    }
  }
  // Count never exceeds Capacity here, so the terminator lands at the latest in the slot held back
  // for it.
  sink.Terminate();
  return sink.Count;
}

UINTN SPrintWithFlags(VOID* Buffer, UINTN SizeInCharacters, UINTN Flags, CONST VOID* Format, ...) {
  va_list marker;
  va_start(marker, Format);
  const UINTN n = SPrintWithFlagsV(Buffer, SizeInCharacters, Flags, Format, marker);
  va_end(marker);
  return n;
}

UINTN UnicodeVSPrint(CHAR16* Buffer, UINTN BufferSizeInBytes, CONST CHAR16* Format, va_list Marker) {
  // An odd byte count rounds down, so a size of 1 byte becomes 0 characters and nothing is
  // written.
  return SPrintWithFlagsV(Buffer, BufferSizeInBytes / sizeof(CHAR16), PRINT_OUTPUT_UCS2 | PRINT_FORMAT_UCS2, Format,
                          Marker);
}

UINTN UnicodeSPrint(CHAR16* Buffer, UINTN BufferSizeInBytes, CONST CHAR16* Format, ...) {
  va_list marker;
  va_start(marker, Format);
  const UINTN n = UnicodeVSPrint(Buffer, BufferSizeInBytes, Format, marker);
  va_end(marker);
  return n;
}
