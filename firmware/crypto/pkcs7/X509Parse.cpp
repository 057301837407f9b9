// Certificate parser.
//
// Caution: this function handles external input.
//
// Certificate ::= 30 L {
//   TBSCertificate 30 L {
//     [0] A0 03 02 01 vv        version, optional (absent: v1); vv 0..2 stands for v1..v3
//     02 L serial               INTEGER, any sign
//     30 L AlgorithmIdentifier  signature (inner copy, not used)
//     30 L issuer Name
//     30 L { time, time }       validity: UTCTime or GeneralizedTime, format checked, dates not used
//     30 L subject Name
//     30 L SubjectPublicKeyInfo { AlgorithmIdentifier, 03 L 00 key }
//                               rsaEncryption key: 30 L { 02 L modulus, 02 L exponent }
//     [1] 81 / [2] 82           unique identifiers, optional, v2 and v3 only, skipped
//     [3] A3 L { 30 L { Extension+ } }   v3 only
//       Extension ::= 30 L { 06 L id, [01 01 critical], 04 L value }
//         basicConstraints 2.5.29.19: 30 L { [01 01 cA], [02 L pathLen] }
//         keyUsage 2.5.29.15:         03 L unused-bits bits... (bit 5 keyCertSign)
//   }
//   30 L AlgorithmIdentifier    signatureAlgorithm
//   03 L 00 signature           BIT STRING without unused bits
// }
// Other extensions are skipped; basicConstraints or keyUsage present twice are refused.
#include "firmware/crypto/X509.h"
#include "firmware/crypto/pkcs7/Asn1Time.h"
#include "firmware/crypto/pkcs7/CryptoMem.h"
#include "firmware/crypto/pkcs7/Oids.h"
#include "firmware/crypto/pkcs7/X509Internal.h"

// BIT STRING with a zero unused-bits byte: the bytes after it.
static BOOLEAN OctetAlignedBits(CONST DER_ELEMENT* Element, CONST UINT8** Bits, UINTN* Size) {
  // Length is tested before Value[0], so an empty BIT STRING is refused without a read. Contents
  // of a lone 00 pass with *Size 0, which leaves the callers to refuse them: ParsePublicKey then
  // finds no SEQUENCE, and X509IsSignedBy wants a signature as long as the modulus.
  if (Element->Tag != DER_TAG_BIT_STRING || Element->Length < 1 || Element->Value[0] != 0) {
    return FALSE;
  }
  *Bits = Element->Value + 1;
  *Size = Element->Length - 1;
  return TRUE;
}

static BOOLEAN ParseValidity(CONST DER_ELEMENT* Validity) {
  DER_CURSOR Times;
  DER_ELEMENT Time;
  INT64 Seconds;
  DerEnter(Validity, &Times);
  // Both times go through the same variable because only their form matters here. Their order is
  // not compared, and a third element fails the end check below.
  for (UINTN I = 0; I < 2; I++) {
    if (!DerNext(&Times, &Time) || !Asn1ParseTime(&Time, &Seconds)) {
      return FALSE;
    }
  }
  return DerAtEnd(&Times);
}

// Fills the RSA fields of Cert only after the whole key has passed, so HasRsaKey guarantees that
// Modulus and Exponent are set. Both point into the parsed bytes and nothing is copied.
static BOOLEAN ParsePublicKey(CONST DER_ELEMENT* Spki, X509_CERTIFICATE* Cert) {
  DER_CURSOR Fields, KeyFields;
  DER_ELEMENT Algorithm, Params, KeyBits, Key, Modulus, Exponent;
  DerEnter(Spki, &Fields);
  if (!DerReadAlgorithm(&Fields, &Algorithm, &Params) || !DerExpect(&Fields, DER_TAG_BIT_STRING, &KeyBits) ||
      !DerAtEnd(&Fields)) {
    return FALSE;
  }
  // Keys of other kinds parse; the certificate then simply has no RSA key to use.
  if (!DerOidIs(&Algorithm, OID_ARG(kOidRsaEncryption))) {
    return TRUE;
  }
  CONST UINT8* Bits;
  UINTN BitsSize;
  // The BIT STRING wraps a second DER encoding, so its contents get a cursor of their own, which
  // must end exactly after the one SEQUENCE.
  if (!OctetAlignedBits(&KeyBits, &Bits, &BitsSize)) {
    return FALSE;
  }
  DER_CURSOR KeyCursor;
  DerInit(&KeyCursor, Bits, BitsSize);
  if (!DerExpect(&KeyCursor, DER_TAG_SEQUENCE, &Key) || !DerAtEnd(&KeyCursor)) {
    return FALSE;
  }
  DerEnter(&Key, &KeyFields);
  if (!DerExpect(&KeyFields, DER_TAG_INTEGER, &Modulus) || !DerExpect(&KeyFields, DER_TAG_INTEGER, &Exponent) ||
      !DerAtEnd(&KeyFields) || !DerIsPositiveInteger(&Modulus) || !DerIsPositiveInteger(&Exponent)) {
    return FALSE;
  }
  Cert->HasRsaKey = TRUE;
  // The INTEGER contents are kept as encoded, including a leading 00 that keeps the number
  // positive. X509ModulusMagnitude strips it where the true size matters.
  Cert->Modulus = Modulus.Value;
  Cert->ModulusSize = Modulus.Length;
  Cert->Exponent = Exponent.Value;
  Cert->ExponentSize = Exponent.Length;
  return TRUE;
}

// An empty SEQUENCE is valid: IsCa keeps the FALSE from the initial zeroing, while
// HasBasicConstraints still becomes TRUE, so X509IsValidIssuer refuses such a certificate as an
// issuer.
static BOOLEAN ParseBasicConstraints(CONST UINT8* Value, UINTN Size, X509_CERTIFICATE* Cert) {
  DER_CURSOR Outer, Fields;
  DER_ELEMENT Sequence, Element;
  BOOLEAN Present;
  DerInit(&Outer, Value, Size);
  if (!DerExpect(&Outer, DER_TAG_SEQUENCE, &Sequence) || !DerAtEnd(&Outer)) {
    return FALSE;
  }
  DerEnter(&Sequence, &Fields);
  if (!DerOptional(&Fields, DER_TAG_BOOLEAN, &Element, &Present)) {
    return FALSE;
  }
  if (Present && !DerGetBoolean(&Element, &Cert->IsCa)) {
    return FALSE;
  }
  if (!DerOptional(&Fields, DER_TAG_INTEGER, &Element, &Present)) {
    return FALSE;
  }
  if (Present) {
    if (!DerGetSmallUnsigned(&Element, &Cert->PathLength)) {
      return FALSE;
    }
    // Kept apart from the value because a path length of 0 is a real limit and must differ from an
    // absent one.
    Cert->HasPathLength = TRUE;
  }
  Cert->HasBasicConstraints = TRUE;
  return DerAtEnd(&Fields);
}

static BOOLEAN ParseKeyUsage(CONST UINT8* Value, UINTN Size, X509_CERTIFICATE* Cert) {
  DER_CURSOR Outer;
  DER_ELEMENT Bits;
  DerInit(&Outer, Value, Size);
  // The unused-bits count must be 0 to 7, and must be 0 when no bit bytes follow. The length test
  // comes first because the later ones read Value[0].
  if (!DerExpect(&Outer, DER_TAG_BIT_STRING, &Bits) || !DerAtEnd(&Outer) || Bits.Length < 1 ||
      Bits.Value[0] > 7 || (Bits.Length == 1 && Bits.Value[0] != 0)) {
    return FALSE;
  }
  Cert->HasKeyUsage = TRUE;
  // Bits are numbered from the top of the byte, so bit 5 is 0x80 >> 5 = 0x04. Contents 01 06 give
  // 0x06 & 0x04 = 0x04, so KeyCertSign is TRUE; contents of a lone 00 carry no bits and give
  // FALSE.
  Cert->KeyCertSign = Bits.Length >= 2 && (Bits.Value[1] & 0x04) != 0;
  return TRUE;
}

static BOOLEAN ParseExtensions(CONST DER_ELEMENT* Wrapper, X509_CERTIFICATE* Cert) {
  DER_CURSOR Outer, List;
  DER_ELEMENT Sequence;
  DerEnter(Wrapper, &Outer);
  if (!DerExpect(&Outer, DER_TAG_SEQUENCE, &Sequence) || !DerAtEnd(&Outer) || Sequence.Length == 0) {
    return FALSE;
  }
  DerEnter(&Sequence, &List);
  while (!DerAtEnd(&List)) {
    DER_ELEMENT Extension, Id, Critical, Value;
    DER_CURSOR Fields;
    BOOLEAN Present, IsCritical;
    if (!DerExpect(&List, DER_TAG_SEQUENCE, &Extension)) {
      return FALSE;
    }
    DerEnter(&Extension, &Fields);
    if (!DerExpect(&Fields, DER_TAG_OID, &Id) || !DerOptional(&Fields, DER_TAG_BOOLEAN, &Critical, &Present)) {
      return FALSE;
    }
    if (Present && !DerGetBoolean(&Critical, &IsCritical)) {
      return FALSE;
    }
    if (!DerExpect(&Fields, DER_TAG_OCTET_STRING, &Value) || !DerAtEnd(&Fields)) {
      return FALSE;
    }
    if (DerOidIs(&Id, OID_ARG(kOidBasicConstraints))) {
      // The Has flag doubles as the duplicate marker. It is tested before the parse, which sets
      // it, so a second copy cannot overwrite the first one's values.
      if (Cert->HasBasicConstraints || !ParseBasicConstraints(Value.Value, Value.Length, Cert)) {
        return FALSE;
      }
    } else if (DerOidIs(&Id, OID_ARG(kOidKeyUsage))) {
      if (Cert->HasKeyUsage || !ParseKeyUsage(Value.Value, Value.Length, Cert)) {
        return FALSE;
      }
    }
  }
  return TRUE;
}

// Walks the fields with one cursor in their fixed order, so each read depends on the one before it
// having moved past its field. Version has to be settled first, since it decides which of the
// trailing optional fields are allowed.
static BOOLEAN ParseTbs(CONST DER_ELEMENT* TbsElement, X509_CERTIFICATE* Cert) {
  DER_CURSOR Fields;
  DER_ELEMENT Element, Oid, Params;
  BOOLEAN Present;
  DerEnter(TbsElement, &Fields);

  Cert->Version = 1;
  if (!DerOptional(&Fields, DER_TAG_CONTEXT(0), &Element, &Present)) {
    return FALSE;
  }
  if (Present) {
    DER_CURSOR VersionCursor;
    DER_ELEMENT Version;
    UINT32 Value;
    DerEnter(&Element, &VersionCursor);
    if (!DerExpect(&VersionCursor, DER_TAG_INTEGER, &Version) || !DerAtEnd(&VersionCursor) ||
        !DerGetSmallUnsigned(&Version, &Value) || Value > 2) {
      return FALSE;
    }
    // The encoded number is one less than the version: 02 01 02 gives Value 2 and Version 3.
    Cert->Version = Value + 1;
  }

  if (!DerExpect(&Fields, DER_TAG_INTEGER, &Element)) {
    return FALSE;
  }
  Cert->Serial = Element.Value;
  Cert->SerialSize = Element.Length;

  // Read only to move the cursor on. The algorithm stored in Cert comes from the outer field, in
  // X509ParseCertificate.
  if (!DerReadAlgorithm(&Fields, &Oid, &Params)) {
    return FALSE;
  }
  if (!DerExpect(&Fields, DER_TAG_SEQUENCE, &Element) || !X509ParseName(&Element, &Cert->Issuer)) {
    return FALSE;
  }
  if (!DerExpect(&Fields, DER_TAG_SEQUENCE, &Element) || !ParseValidity(&Element)) {
    return FALSE;
  }
  if (!DerExpect(&Fields, DER_TAG_SEQUENCE, &Element) || !X509ParseName(&Element, &Cert->Subject)) {
    return FALSE;
  }
  if (!DerExpect(&Fields, DER_TAG_SEQUENCE, &Element) || !ParsePublicKey(&Element, Cert)) {
    return FALSE;
  }
  // Tries tag 81 and then 82, so both may be present but only in that order. In the reverse order
  // 81 is left over and the later reads or the final end check fail.
  for (UINT8 Tag = DER_TAG_CONTEXT_PRIMITIVE(1); Tag <= DER_TAG_CONTEXT_PRIMITIVE(2); Tag++) {
    if (!DerOptional(&Fields, Tag, &Element, &Present)) {
      return FALSE;
    }
    if (Present && Cert->Version < 2) {
      return FALSE;
    }
  }
  if (!DerOptional(&Fields, DER_TAG_CONTEXT(3), &Element, &Present)) {
    return FALSE;
  }
  if (Present && (Cert->Version != 3 || !ParseExtensions(&Element, Cert))) {
    return FALSE;
  }
  return DerAtEnd(&Fields);
}

// Cert receives pointers into Data, not copies, so Data must stay in place and unchanged while
// Cert is used. After a FALSE return Cert may be partly filled and must not be used.
BOOLEAN X509ParseCertificate(CONST UINT8* Data, UINTN Size, X509_CERTIFICATE* Cert) {
  DER_CURSOR Input, Fields;
  DER_ELEMENT Whole, Tbs, Oid, Params, Signature;
  if (Data == NULL || Cert == NULL) {
    return FALSE;
  }
  // The sub-parsers rely on this: they leave absent fields alone, and the Has flags must start
  // FALSE for the duplicate checks.
  BytesZero(Cert, sizeof(*Cert));
  DerInit(&Input, Data, Size);
  // Bytes after the outer SEQUENCE are not refused here. DerSize reports how much was used, and a
  // caller that needs an exact fit compares it with its own size, as X509GetRsaModulus does.
  if (!DerExpect(&Input, DER_TAG_SEQUENCE, &Whole)) {
    return FALSE;
  }
  DerEnter(&Whole, &Fields);
  if (!DerExpect(&Fields, DER_TAG_SEQUENCE, &Tbs) || !DerReadAlgorithm(&Fields, &Oid, &Params) ||
      !DerExpect(&Fields, DER_TAG_BIT_STRING, &Signature) || !DerAtEnd(&Fields)) {
    return FALSE;
  }
  if (!OctetAlignedBits(&Signature, &Cert->Signature, &Cert->SignatureSize) || !ParseTbs(&Tbs, Cert)) {
    return FALSE;
  }
  Cert->SignatureAlgorithm = Oid.Value;
  Cert->SignatureAlgorithmSize = Oid.Length;
  Cert->SignatureParametersTag = Params.Tag;
  // Start and TotalSize take in the tag and length bytes, unlike Value and Length. The signature
  // covers the complete TBS encoding, so hashing the contents alone would give a different digest.
  Cert->Tbs = Tbs.Start;
  Cert->TbsSize = Tbs.TotalSize;
  Cert->Der = Whole.Start;
  Cert->DerSize = Whole.TotalSize;
  return TRUE;
}
