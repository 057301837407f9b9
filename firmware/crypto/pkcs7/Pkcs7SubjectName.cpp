// Subject name text (operation 19).
//
// Caution: this function handles external input.
//
// With a CN attribute: the first CN value ("%a"), which must be shorter than the buffer.
// Otherwise: "%a=%a" per attribute (label, value) joined by ", ", then "/emailAddress=%a" when the
// name has an e-mail address; cut to the buffer and always terminated. Values are printed as
// ASCII bytes up to their end or their first NUL.
#include "firmware/crypto/pkcs7/Pkcs7Internal.h"

typedef struct {
  CHAR8* Buffer;
  UINTN Capacity;  // including the terminator
  UINTN Length;  // characters written
} TEXT_WRITER;

static VOID AppendBytes(TEXT_WRITER* Writer, CONST UINT8* Text, UINTN Size) {
  for (UINTN I = 0; I < Size && Text[I] != 0; I++) {
    if (Writer->Length + 1 < Writer->Capacity) {
      Writer->Buffer[Writer->Length++] = (CHAR8)Text[I];
    }
  }
}

static VOID AppendString(TEXT_WRITER* Writer, CONST CHAR8* Text) {
  UINTN Size = 0;
  while (Text[Size] != 0) {
    Size++;
  }
  AppendBytes(Writer, (CONST UINT8*)Text, Size);
}

static UINTN PrintedLength(CONST UINT8* Text, UINTN Size) {
  UINTN Length = 0;
  while (Length < Size && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

BOOLEAN Pkcs7SubjectNameText(CONST UINT8* Cert, UINTN CertSize, CHAR8* Buffer, UINTN Capacity, PKCS7_SCRATCH* Scratch) {
  if (Buffer == NULL || Capacity == 0) {
    return FALSE;
  }
  X509_CERTIFICATE* Parsed = (X509_CERTIFICATE*)ScratchAlloc(Scratch, sizeof(X509_CERTIFICATE));
  if (Parsed == NULL || !X509ParseCertificate(Cert, CertSize, Parsed) || Parsed->DerSize != CertSize) {
    return FALSE;
  }
  CONST X509_NAME* Subject = &Parsed->Subject;
  TEXT_WRITER Writer = {Buffer, Capacity, 0};
  for (UINTN I = 0; I < Subject->Count; I++) {
    CONST X509_NAME_ATTRIBUTE* Attribute = &Subject->Attributes[I];
    if (Attribute->Type == X509AttributeCommonName) {
      if (PrintedLength(Attribute->Value, Attribute->ValueSize) >= Capacity) {
        return FALSE;
      }
      AppendBytes(&Writer, Attribute->Value, Attribute->ValueSize);
      Buffer[Writer.Length] = 0;
      return TRUE;
    }
  }
  for (UINTN I = 0; I < Subject->Count; I++) {
    CONST X509_NAME_ATTRIBUTE* Attribute = &Subject->Attributes[I];
    if (I > 0) {
      AppendString(&Writer, ", ");
    }
    AppendString(&Writer, X509AttributeLabel(Attribute->Type));
    AppendString(&Writer, "=");
    AppendBytes(&Writer, Attribute->Value, Attribute->ValueSize);
  }
  if (Subject->Email != NULL) {
    AppendString(&Writer, "/emailAddress=");
    AppendBytes(&Writer, Subject->Email, Subject->EmailSize);
  }
  Buffer[Writer.Length] = 0;
  return TRUE;
}
