// Strict DER reader over untrusted bytes.
//
// Caution: everything read through here is outside input. The reader never touches a byte outside
// the (pointer, length) it was given, and an element's value never extends past its parent.
//
// Element layout accepted (X.690 DER):
//   tag     1 byte: class (bits 7-6), constructed (bit 5), number (bits 4-0, 0..30 only; the
//           high-tag-number form 0x1F is refused)
//   length  0x00..0x7F             short form
//           0x81 LL                LL >= 0x80
//           0x82..0x84 LL..        first length byte non-zero (minimal), at most 4 bytes
//           0x80 (indefinite) and 0x85..0xFF are refused
//   value   exactly length bytes, all inside the enclosing input
// Expected tags are compared as whole bytes, so class and constructed bit are checked together.
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

#define DER_TAG_BOOLEAN 0x01
#define DER_TAG_INTEGER 0x02
#define DER_TAG_BIT_STRING 0x03
#define DER_TAG_OCTET_STRING 0x04
#define DER_TAG_NULL 0x05
#define DER_TAG_OID 0x06
#define DER_TAG_UTC_TIME 0x17
#define DER_TAG_GENERALIZED_TIME 0x18
#define DER_TAG_SEQUENCE 0x30
#define DER_TAG_SET 0x31
// [n] constructed (EXPLICIT or IMPLICIT constructed) and [n] primitive.
#define DER_TAG_CONTEXT(n) ((UINT8)(0xA0 | (n)))
#define DER_TAG_CONTEXT_PRIMITIVE(n) ((UINT8)(0x80 | (n)))

// The bytes still to be read at one nesting level.
typedef struct {
  CONST UINT8* Data;
  UINTN Size;
} DER_CURSOR;

// One element: Start/TotalSize cover tag, length and value; Value/Length the value only.
typedef struct {
  UINT8 Tag;
  CONST UINT8* Start;
  UINTN TotalSize;
  CONST UINT8* Value;
  UINTN Length;
} DER_ELEMENT;

VOID DerInit(DER_CURSOR* Cursor, CONST VOID* Data, UINTN Size);
// A cursor over the value of Element (its children).
VOID DerEnter(CONST DER_ELEMENT* Element, DER_CURSOR* Inner);
BOOLEAN DerAtEnd(CONST DER_CURSOR* Cursor);
// Tag of the next element without consuming it; FALSE at the end.
BOOLEAN DerPeekTag(CONST DER_CURSOR* Cursor, UINT8* Tag);

// Reads the next element of any tag. FALSE (cursor unchanged) on any encoding error.
BOOLEAN DerNext(DER_CURSOR* Cursor, DER_ELEMENT* Element);
// Reads the next element, which must carry Tag.
BOOLEAN DerExpect(DER_CURSOR* Cursor, UINT8 Tag, DER_ELEMENT* Element);
// Reads the next element when it carries Tag (*Present TRUE); leaves the cursor alone when the
// next tag differs or the level is at its end (*Present FALSE). FALSE only for a broken encoding.
BOOLEAN DerOptional(DER_CURSOR* Cursor, UINT8 Tag, DER_ELEMENT* Element, BOOLEAN* Present);

// Value of an OBJECT IDENTIFIER element equals the given content octets.
BOOLEAN DerOidIs(CONST DER_ELEMENT* Oid, CONST UINT8* Content, UINTN ContentSize);
// AlgorithmIdentifier: 30 L { 06 L oid, [parameters] } with at most one parameter element.
// Params->Tag is 0 when there are none.
BOOLEAN DerReadAlgorithm(DER_CURSOR* Cursor, DER_ELEMENT* Oid, DER_ELEMENT* Params);
// BOOLEAN: one value byte, 0x00 or 0xFF.
BOOLEAN DerGetBoolean(CONST DER_ELEMENT* Element, BOOLEAN* Value);
// Non-negative minimal INTEGER that fits in 32 bits.
BOOLEAN DerGetSmallUnsigned(CONST DER_ELEMENT* Element, UINT32* Value);
// Positive INTEGER in minimal form (a leading 0x00 only before a byte with the top bit set).
BOOLEAN DerIsPositiveInteger(CONST DER_ELEMENT* Element);
