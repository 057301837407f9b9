// Strict DER element reader; the accepted byte layout is described in Der.h.
#include "firmware/crypto/Der.h"

// Reads DER one element at a time from a cursor over the bytes still unread. DerNext checks the
// header and length against those bytes, fills the element with pointers into the caller's buffer
// and moves the cursor on; DerExpect and DerOptional look at the tag first and then go through it.
// DerEnter opens a cursor on an element's contents, and DerAtEnd lets callers refuse trailing
// bytes. A failed DerNext leaves the cursor where it was.
VOID DerInit(DER_CURSOR* Cursor, CONST VOID* Data, UINTN Size) {
  Cursor->Data = (CONST UINT8*)Data;
  Cursor->Size = (Data == NULL) ? 0 : Size;
}

VOID DerEnter(CONST DER_ELEMENT* Element, DER_CURSOR* Inner) {
  Inner->Data = Element->Value;
  Inner->Size = Element->Length;
}

BOOLEAN DerAtEnd(CONST DER_CURSOR* Cursor) { return Cursor->Size == 0; }

BOOLEAN DerPeekTag(CONST DER_CURSOR* Cursor, UINT8* Tag) {
  if (Cursor->Size == 0) {
    return FALSE;
  }
  *Tag = Cursor->Data[0];
  return TRUE;
}

BOOLEAN DerNext(DER_CURSOR* Cursor, DER_ELEMENT* Element) {
  CONST UINT8* P = Cursor->Data;
  UINTN Avail = Cursor->Size;
  // Five set low bits announce a tag number in further bytes, which a one-byte Tag cannot hold.
  if (Avail < 2 || (P[0] & 0x1F) == 0x1F) {
    return FALSE;
  }
  UINTN Header = 2;
  UINTN Length = P[1];
  if (Length & 0x80) {
    UINTN Count = Length & 0x7F;
    // Count 0 is the indefinite form, which DER forbids, and a zero first length byte would be
    // padding. 82 01 00 gives Count 2, Length 256 and Header 4.
    if (Count == 0 || Count > 4 || Avail < 2 + Count || P[2] == 0) {
      return FALSE;
    }
    Length = 0;
    for (UINTN I = 0; I < Count; I++) {
      Length = (Length << 8) | P[2 + I];
    }
    // Lengths below 128 must use the short form, so 81 7F is refused.
    if (Length < 0x80) {
      return FALSE;
    }
    Header += Count;
  }
  // Header never exceeds Avail here, so the subtraction cannot wrap, while a sum of Header and
  // Length might on a 32-bit UINTN.
  if (Length > Avail - Header) {
    return FALSE;
  }
  Element->Tag = P[0];
  Element->Start = P;
  Element->TotalSize = Header + Length;
  Element->Value = P + Header;
  Element->Length = Length;
  Cursor->Data = P + Header + Length;
  Cursor->Size = Avail - Header - Length;
  return TRUE;
}

BOOLEAN DerExpect(DER_CURSOR* Cursor, UINT8 Tag, DER_ELEMENT* Element) {
  if (Cursor->Size == 0 || Cursor->Data[0] != Tag) {
    return FALSE;
  }
  return DerNext(Cursor, Element);
}

BOOLEAN DerOptional(DER_CURSOR* Cursor, UINT8 Tag, DER_ELEMENT* Element, BOOLEAN* Present) {
  *Present = FALSE;
  // Absence is a success with Present FALSE, and the cursor stays put for the next field. FALSE is
  // returned only when the tag matches but the element is malformed.
  if (Cursor->Size == 0 || Cursor->Data[0] != Tag) {
    return TRUE;
  }
  if (!DerNext(Cursor, Element)) {
    return FALSE;
  }
  *Present = TRUE;
  return TRUE;
}

BOOLEAN DerOidIs(CONST DER_ELEMENT* Oid, CONST UINT8* Content, UINTN ContentSize) {
  if (Oid->Tag != DER_TAG_OID || Oid->Length != ContentSize) {
    return FALSE;
  }
  for (UINTN I = 0; I < ContentSize; I++) {
    if (Oid->Value[I] != Content[I]) {
      return FALSE;
    }
  }
  return TRUE;
}

// 30 L { 06 L oid, [one parameter element of any tag] }
BOOLEAN DerReadAlgorithm(DER_CURSOR* Cursor, DER_ELEMENT* Oid, DER_ELEMENT* Params) {
  DER_ELEMENT Sequence;
  if (!DerExpect(Cursor, DER_TAG_SEQUENCE, &Sequence)) {
    return FALSE;
  }
  DER_CURSOR Inner;
  DerEnter(&Sequence, &Inner);
  if (!DerExpect(&Inner, DER_TAG_OID, Oid) || Oid->Length == 0) {
    return FALSE;
  }
  // Tag 0 tells callers that the parameters are absent.
  Params->Tag = 0;
  Params->Length = 0;
  Params->Value = NULL;
  if (!DerAtEnd(&Inner)) {
    if (!DerNext(&Inner, Params) || !DerAtEnd(&Inner)) {
      return FALSE;
    }
    if (Params->Tag == DER_TAG_NULL && Params->Length != 0) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN DerGetBoolean(CONST DER_ELEMENT* Element, BOOLEAN* Value) {
  if (Element->Tag != DER_TAG_BOOLEAN || Element->Length != 1) {
    return FALSE;
  }
  if (Element->Value[0] != 0x00 && Element->Value[0] != 0xFF) {
    return FALSE;
  }
  *Value = Element->Value[0] == 0xFF;
  return TRUE;
}

static BOOLEAN IsMinimalInteger(CONST DER_ELEMENT* Element) {
  if (Element->Tag != DER_TAG_INTEGER || Element->Length == 0) {
    return FALSE;
  }
  if (Element->Length > 1) {
    UINT8 First = Element->Value[0];
    UINT8 Next = Element->Value[1];
    // The first nine bits may not all be equal: 00 7F and FF 80 are refused, while 00 80 stays as
    // 128.
    if ((First == 0x00 && (Next & 0x80) == 0) || (First == 0xFF && (Next & 0x80) != 0)) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN DerIsPositiveInteger(CONST DER_ELEMENT* Element) {
  if (!IsMinimalInteger(Element) || (Element->Value[0] & 0x80) != 0) {
    return FALSE;
  }
  return !(Element->Length == 1 && Element->Value[0] == 0);
}

BOOLEAN DerGetSmallUnsigned(CONST DER_ELEMENT* Element, UINT32* Value) {
  if (!IsMinimalInteger(Element) || (Element->Value[0] & 0x80) != 0) {
    return FALSE;
  }
  UINTN Length = Element->Length;
  CONST UINT8* P = Element->Value;
  // Drops the sign byte before the size test, so 00 FF FF FF FF still fits 32 bits.
  if (P[0] == 0 && Length > 1) {
    P++;
    Length--;
  }
  if (Length > 4) {
    return FALSE;
  }
  UINT32 Result = 0;
  for (UINTN I = 0; I < Length; I++) {
    Result = (Result << 8) | P[I];
  }
  *Value = Result;
  return TRUE;
}
