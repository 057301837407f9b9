// EMSA-PKCS1-v1_5 check of an RSA-decrypted signature block.
#include "firmware/crypto/Pkcs1.h"

namespace {

constexpr UINTN kMinBlockSize = 27;
constexpr UINTN kMinPadding = 8;
constexpr UINT8 kTagSequence = 0x30;
constexpr UINT8 kTagOid = 0x06;
constexpr UINT8 kTagNull = 0x05;
constexpr UINT8 kTagOctetString = 0x04;

// Reads one DER header (tag, definite length in short form or long form of at most two bytes)
// at Data[*Pos], leaving *Pos at the contents; FALSE when the tag differs, the length is badly
// encoded or the contents would run past End.
BOOLEAN ReadHeader(CONST UINT8* Data, UINTN End, UINTN* Pos, UINT8 Tag, UINTN* Length) {
  UINTN P = *Pos;
  if (P + 2 > End || Data[P] != Tag) return FALSE;
  UINT8 First = Data[P + 1];
  P += 2;
  UINTN L;
  if (First < 0x80) {
    L = First;
  } else if (First == 0x81) {
    if (P + 1 > End || Data[P] < 0x80) return FALSE;  // DER: the short form must have been used
    L = Data[P];
    P += 1;
  } else if (First == 0x82) {
    if (P + 2 > End || Data[P] == 0) return FALSE;
    L = ((UINTN)Data[P] << 8) | Data[P + 1];
    P += 2;
  } else {
    return FALSE;
  }
  if (L > End - P) return FALSE;
  *Pos = P;
  *Length = L;
  return TRUE;
}

}  // namespace

// Block layout (k bytes):
//   00 01 FF*n 00 DigestInfo,  n >= 8
//   DigestInfo = 30 len { 30 len { 06 len OID [05 00] } 04 len digest }, ending exactly at byte k.
EFI_STATUS Pkcs1v15CheckBlock(CONST UINT8* Block, UINTN BlockSize, CONST UINT8* Digest, UINTN DigestSize) {
  if (Block == nullptr || Digest == nullptr || DigestSize == 0 || BlockSize < kMinBlockSize) {
    return EFI_SECURITY_VIOLATION;
  }
  if (Block[0] != 0x00 || Block[1] != 0x01 || Block[2] != 0xFF) return EFI_SECURITY_VIOLATION;
  UINTN Pos = 2;
  while (Pos < BlockSize && Block[Pos] == 0xFF) ++Pos;
  if (Pos - 2 < kMinPadding || Pos >= BlockSize || Block[Pos] != 0x00) return EFI_SECURITY_VIOLATION;
  ++Pos;

  UINTN Length;
  if (!ReadHeader(Block, BlockSize, &Pos, kTagSequence, &Length) || Pos + Length != BlockSize) {
    return EFI_SECURITY_VIOLATION;
  }
  // The algorithm identifier: its OID is read but not compared.
  if (!ReadHeader(Block, BlockSize, &Pos, kTagSequence, &Length)) return EFI_SECURITY_VIOLATION;
  UINTN AlgorithmEnd = Pos + Length;
  UINTN OidLength;
  if (!ReadHeader(Block, AlgorithmEnd, &Pos, kTagOid, &OidLength) || OidLength == 0) return EFI_SECURITY_VIOLATION;
  Pos += OidLength;
  if (Pos != AlgorithmEnd) {
    UINTN NullLength;
    if (!ReadHeader(Block, AlgorithmEnd, &Pos, kTagNull, &NullLength) || NullLength != 0 || Pos != AlgorithmEnd) {
      return EFI_SECURITY_VIOLATION;
    }
  }
  UINTN DigestLength;
  if (!ReadHeader(Block, BlockSize, &Pos, kTagOctetString, &DigestLength) || Pos + DigestLength != BlockSize ||
      DigestLength != DigestSize) {
    return EFI_SECURITY_VIOLATION;
  }
  UINT8 Difference = 0;
  for (UINTN I = 0; I < DigestSize; ++I) Difference |= (UINT8)(Block[Pos + I] ^ Digest[I]);
  return Difference == 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
