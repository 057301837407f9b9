// PKCS#7 / CMS SignedData parser.
//
// Caution: this function handles external input.
//
// Message ::= ContentInfo 30 L { 06 09 1.2.840.113549.1.7.2, A0 L { SignedData } }  |  SignedData
// SignedData ::= 30 L {
//   02 L version                              1 for id-data and indirect data, 3 for TSTInfo
//   31 L { AlgorithmIdentifier* }             digestAlgorithms; the first is SHA-1/256/384/512
//   30 L { 06 L eContentType, [A0 L eContent] }
//     id-data        A0 { 04 L octets }       content = octets (absent: detached)
//     indirect data  A0 { 30 L { 30 L typeAndValue, 30 L { AlgorithmIdentifier, 04 L digest } } }
//                                             content = value of the outer 30 (Authenticode digest input)
//     TSTInfo        A0 { 04 L { 30 L { 02 version, 06 policy,
//                                  30 L { AlgorithmIdentifier, 04 L imprint }, 02 serial, 18 genTime, ... } } }
//     other types    A0 L { one element }     content = contents octets of that element
//   [A0 L { 30 L Certificate* }]              certificates, message order
//   [A1 L crls]                               skipped
//   31 L { SignerInfo* }                      only the first one is read, the others must be well formed
// }
// SignerInfo ::= 30 L {
//   02 01 01 version                          1: the signer is named by issuer and serial
//   30 L { 30 L issuer Name, 02 L serial }    issuerAndSerialNumber
//   AlgorithmIdentifier digestAlgorithm       SHA-1/256/384/512
//   [A0 L { Attribute* }]                     signed attributes
//   AlgorithmIdentifier signatureAlgorithm    rsaEncryption, sha256/384/512WithRSA, RSASSA-PSS
//   04 L signature
//   [A1 L { Attribute* }]                     unsigned; a time-stamp token when the first one is
//                                             1.3.6.1.4.1.311.3.3.1 and both are >= 256 bytes
// }
// Attribute ::= 30 L { 06 L type, 31 L { value+ } }
#include "firmware/crypto/Der.h"
#include "firmware/crypto/pkcs7/Asn1Time.h"
#include "firmware/crypto/pkcs7/Oids.h"
#include "firmware/crypto/pkcs7/Pkcs7Internal.h"
#include "firmware/crypto/pkcs7/X509Internal.h"

// Parses a PKCS#7 buffer top down into one PKCS7_MESSAGE. Pkcs7ParseMessage removes the optional
// ContentInfo, ParseSignedData takes the fields in their fixed order, and helpers for content,
// certificates and the first signer each fill their part of the message. The version has to be
// read before the content, whose type checks depend on it. A time-stamp token goes through
// Pkcs7ParseMessage again with AllowToken off, which ends the nesting after one level. Content,
// digests, serial and signature are pointers into the input, so that buffer must outlive the
// message.
#define TOKEN_MINIMUM_SIZE 256

typedef struct {
  CONST UINT8* Oid;
  UINTN OidSize;
  HASH_ALGORITHM Hash;
} DIGEST_ALGORITHM_ENTRY;

// OID_ARG supplies both the pointer and the size of an entry. A signer whose digest is not listed
// makes the whole message fail to parse.
static CONST DIGEST_ALGORITHM_ENTRY kDigestAlgorithms[] = {
    {OID_ARG(kOidSha1), HashSha1},
    {OID_ARG(kOidSha256), HashSha256},
    {OID_ARG(kOidSha384), HashSha384},
    {OID_ARG(kOidSha512), HashSha512},
};

typedef struct {
  CONST UINT8* Oid;
  UINTN OidSize;
  PKCS7_SIGNATURE_KIND Kind;
} SIGNATURE_ALGORITHM_ENTRY;

// Only the padding is recorded. The hash named in a sha256WithRSA style OID is not kept;
// SignerDigest comes from the separate digestAlgorithm field.
static CONST SIGNATURE_ALGORITHM_ENTRY kSignatureAlgorithms[] = {
    {OID_ARG(kOidRsaEncryption), SignaturePkcs1v15},
    {OID_ARG(kOidSha256WithRsa), SignaturePkcs1v15},
    {OID_ARG(kOidSha384WithRsa), SignaturePkcs1v15},
    {OID_ARG(kOidSha512WithRsa), SignaturePkcs1v15},
    {OID_ARG(kOidRsassaPss), SignaturePss},
};

// AlgorithmIdentifier of a digest: one of the table, parameters absent or NULL.
static BOOLEAN ReadDigestAlgorithm(DER_CURSOR* Cursor, HASH_ALGORITHM* Hash) {
  DER_ELEMENT Oid, Params;
  if (!DerReadAlgorithm(Cursor, &Oid, &Params) || (Params.Tag != 0 && Params.Tag != DER_TAG_NULL)) {
    return FALSE;
  }
  for (UINTN I = 0; I < sizeof(kDigestAlgorithms) / sizeof(kDigestAlgorithms[0]); I++) {
    if (DerOidIs(&Oid, kDigestAlgorithms[I].Oid, kDigestAlgorithms[I].OidSize)) {
      *Hash = kDigestAlgorithms[I].Hash;
      return TRUE;
    }
  }
  return FALSE;
}

// The single value of an attribute: 31 L { value }.
static BOOLEAN SingleValue(CONST DER_ELEMENT* Values, DER_ELEMENT* Value) {
  // Fails on an empty set as well as on a second value, since DerNext needs one element and
  // DerAtEnd then wants nothing after it. The tag of the value is left for the caller to check.
  DER_CURSOR Cursor;
  DerEnter(Values, &Cursor);
  return DerNext(&Cursor, Value) && DerAtEnd(&Cursor);
}

// 04 L imprint inside 30 L { AlgorithmIdentifier, 04 L digest }.
static BOOLEAN ReadDigestInfo(CONST DER_ELEMENT* Info, CONST UINT8** Digest, UINTN* DigestSize) {
  DER_CURSOR Fields;
  DER_ELEMENT Oid, Params, Value;
  DerEnter(Info, &Fields);
  // The algorithm is checked for form only and then dropped. The digest is handed back with
  // whatever length it has, so a comparison must check the size too.
  if (!DerReadAlgorithm(&Fields, &Oid, &Params) || !DerExpect(&Fields, DER_TAG_OCTET_STRING, &Value) ||
      !DerAtEnd(&Fields)) {
    return FALSE;
  }
  *Digest = Value.Value;
  *DigestSize = Value.Length;
  return TRUE;
}

// Keeps only the imprint and genTime. Version, policy and serial are read into Element just to
// check their tags and step over them, and fields after genTime are not looked at. A failure can
// leave Imprint already set, which does no harm as long as callers drop the message on FALSE.
static BOOLEAN ParseTstInfo(CONST UINT8* Data, UINTN Size, PKCS7_MESSAGE* Message) {
  DER_CURSOR Outer, Fields;
  DER_ELEMENT Info, Element;
  INT64 Seconds;
  DerInit(&Outer, Data, Size);
  if (!DerExpect(&Outer, DER_TAG_SEQUENCE, &Info) || !DerAtEnd(&Outer)) {
    return FALSE;
  }
  DerEnter(&Info, &Fields);
  if (!DerExpect(&Fields, DER_TAG_INTEGER, &Element) || !DerExpect(&Fields, DER_TAG_OID, &Element) ||
      !DerExpect(&Fields, DER_TAG_SEQUENCE, &Element) ||
      !ReadDigestInfo(&Element, &Message->Imprint, &Message->ImprintSize) ||
      !DerExpect(&Fields, DER_TAG_INTEGER, &Element) || !DerExpect(&Fields, DER_TAG_GENERALIZED_TIME, &Element) ||
      !Asn1ParseTime(&Element, &Seconds)) {
    return FALSE;
  }
  // Seconds since 1970 truncated to 32 bits.
  Message->Time = (UINT32)(UINT64)Seconds;
  return TRUE;
}

// Classifies the content type, then finds the bytes that count as content. Message->Version must
// already be set, because the three known types are each tied to one version, while other types
// accept any. Each wrapper has to hold exactly one element, so bytes that no digest would cover
// cannot be slipped in beside the content.
static BOOLEAN ParseEncapsulatedContent(CONST DER_ELEMENT* Encapsulated, PKCS7_MESSAGE* Message) {
  DER_CURSOR Fields, Inner;
  DER_ELEMENT Type, Explicit, Value;
  BOOLEAN Present;
  DerEnter(Encapsulated, &Fields);
  if (!DerExpect(&Fields, DER_TAG_OID, &Type) || !DerOptional(&Fields, DER_TAG_CONTEXT(0), &Explicit, &Present) ||
      !DerAtEnd(&Fields)) {
    return FALSE;
  }
  Message->ContentType = Type.Value;
  Message->ContentTypeSize = Type.Length;
  if (DerOidIs(&Type, OID_ARG(kOidData))) {
    Message->ContentKind = ContentData;
    if (Message->Version != 1) {
      return FALSE;
    }
  } else if (DerOidIs(&Type, OID_ARG(kOidIndirectData))) {
    Message->ContentKind = ContentIndirectData;
    if (Message->Version != 1 || !Present) {
      return FALSE;
    }
  } else if (DerOidIs(&Type, OID_ARG(kOidTstInfo))) {
    Message->ContentKind = ContentTstInfo;
    if (Message->Version != 3 || !Present) {
      return FALSE;
    }
  } else {
    Message->ContentKind = ContentOther;
  }
  // Reached without eContent only for id-data and unlisted types. HasContent is not set then,
  // which is how a detached signature shows up in the message.
  if (!Present) {
    return TRUE;
  }
  Message->HasContent = TRUE;
  DerEnter(&Explicit, &Inner);
  if (Message->ContentKind == ContentOther) {
    // The one element inside [0]; its contents octets are what the signer digested.
    if (!DerNext(&Inner, &Value) || !DerAtEnd(&Inner)) {
      return FALSE;
    }
    Message->Content = Value.Value;
    Message->ContentSize = Value.Length;
    return TRUE;
  }
  if (Message->ContentKind == ContentIndirectData) {
    DER_CURSOR Spc;
    DER_ELEMENT TypeAndValue, DigestInfo;
    if (!DerExpect(&Inner, DER_TAG_SEQUENCE, &Value) || !DerAtEnd(&Inner)) {
      return FALSE;
    }
    DerEnter(&Value, &Spc);
    if (!DerExpect(&Spc, DER_TAG_SEQUENCE, &TypeAndValue) || !DerExpect(&Spc, DER_TAG_SEQUENCE, &DigestInfo) ||
        !DerAtEnd(&Spc) || !ReadDigestInfo(&DigestInfo, &Message->InnerDigest, &Message->InnerDigestSize)) {
      return FALSE;
    }
    // Value.Value lies past the tag and length of the outer SEQUENCE. With a header of 30 82 01 00
    // the content starts four bytes in and ContentSize is 256.
    Message->Content = Value.Value;
    Message->ContentSize = Value.Length;
    return TRUE;
  }
  if (!DerExpect(&Inner, DER_TAG_OCTET_STRING, &Value) || !DerAtEnd(&Inner)) {
    return FALSE;
  }
  Message->Content = Value.Value;
  Message->ContentSize = Value.Length;
  // For a time stamp the octets are themselves DER and get parsed here, so a bad TSTInfo fails the
  // message. Plain data is not inspected.
  return Message->ContentKind != ContentTstInfo || ParseTstInfo(Value.Value, Value.Length, Message);
}

// Stores the certificates in message order, which matters because the signer lookup and the chain
// walk take the first match. A 33rd certificate, an element that is not a SEQUENCE or a single
// certificate that does not parse fails the whole message, even if the chain would not have used
// it.
static BOOLEAN ParseCertificates(CONST DER_ELEMENT* Set, PKCS7_MESSAGE* Message, PKCS7_SCRATCH* Scratch) {
  DER_CURSOR Cursor;
  DerEnter(Set, &Cursor);
  while (!DerAtEnd(&Cursor)) {
    DER_ELEMENT Element;
    if (Message->CertCount == PKCS7_MAX_CERTIFICATES || !DerExpect(&Cursor, DER_TAG_SEQUENCE, &Element)) {
      return FALSE;
    }
    X509_CERTIFICATE* Cert = (X509_CERTIFICATE*)ScratchAlloc(Scratch, sizeof(X509_CERTIFICATE));
    // Start and TotalSize pass the element with its own header, because the certificate parser
    // expects the complete 30 L encoding.
    if (Cert == NULL || !X509ParseCertificate(Element.Start, Element.TotalSize, Cert)) {
      return FALSE;
    }
    Message->Certs[Message->CertCount++] = Cert;
  }
  return TRUE;
}

// Checks the outer form of each attribute and records four known types; others are stepped over.
// Nothing is required to be present here, so code that needs the message digest or content type
// must test for it.
static BOOLEAN ParseSignedAttributes(CONST DER_ELEMENT* Set, PKCS7_MESSAGE* Message) {
  DER_CURSOR Cursor;
  DerEnter(Set, &Cursor);
  while (!DerAtEnd(&Cursor)) {
    DER_ELEMENT Attribute, Type, Values, Value;
    DER_CURSOR Fields;
    if (!DerExpect(&Cursor, DER_TAG_SEQUENCE, &Attribute)) {
      return FALSE;
    }
    DerEnter(&Attribute, &Fields);
    if (!DerExpect(&Fields, DER_TAG_OID, &Type) || !DerExpect(&Fields, DER_TAG_SET, &Values) || !DerAtEnd(&Fields)) {
      return FALSE;
    }
    if (DerOidIs(&Type, OID_ARG(kOidMessageDigest))) {
      // The pointer doubles as the mark for an attribute already seen, so a second one is refused.
      // This holds for an empty octet string too, as its Value still points past the header.
      if (Message->MessageDigest != NULL || !SingleValue(&Values, &Value) || Value.Tag != DER_TAG_OCTET_STRING) {
        return FALSE;
      }
      Message->MessageDigest = Value.Value;
      Message->MessageDigestSize = Value.Length;
    } else if (DerOidIs(&Type, OID_ARG(kOidContentType))) {
      if (Message->ContentTypeAttribute != NULL || !SingleValue(&Values, &Value) || Value.Tag != DER_TAG_OID) {
        return FALSE;
      }
      Message->ContentTypeAttribute = Value.Value;
      Message->ContentTypeAttributeSize = Value.Length;
    } else if (DerOidIs(&Type, OID_ARG(kOidSigningTime))) {
      // Needs a flag of its own, because 0 is a valid time, 1970-01-01. Asn1ParseTime also rejects
      // values with a tag other than the two time types.
      if (Message->HasSigningTime || !SingleValue(&Values, &Value) || !Asn1ParseTime(&Value, &Message->SigningTime)) {
        return FALSE;
      }
      Message->HasSigningTime = TRUE;
    } else if (DerOidIs(&Type, OID_ARG(kOidSigningCertificate))) {
      // SigningCertificate ::= 30 L { 30 L { ESSCertID 30 L { 04 L certHash, ... } ... }, ... }
      DER_CURSOR Outer, Ids, Id;
      DER_ELEMENT CertIds, First, Hash;
      // Goes down through the list of certificate IDs to its first entry and takes that entry's
      // leading octet string. Later entries and trailing fields are not read, hence no DerAtEnd on
      // these cursors.
      if (!SingleValue(&Values, &Value) || Value.Tag != DER_TAG_SEQUENCE) {
        return FALSE;
      }
      DerEnter(&Value, &Outer);
      if (!DerExpect(&Outer, DER_TAG_SEQUENCE, &CertIds)) {
        return FALSE;
      }
      DerEnter(&CertIds, &Ids);
      if (!DerExpect(&Ids, DER_TAG_SEQUENCE, &First)) {
        return FALSE;
      }
      DerEnter(&First, &Id);
      if (!DerExpect(&Id, DER_TAG_OCTET_STRING, &Hash)) {
        return FALSE;
      }
      Message->SigningCertificateDigest = Hash.Value;
      Message->SigningCertificateDigestSize = Hash.Length;
    }
  }
  return TRUE;
}

// Looks for a time-stamp token in the first unsigned attribute only. When tokens are not allowed
// or the set is shorter than 256 bytes, the contents are not parsed at all and the message is
// accepted without a token. Unsigned attributes lie outside the signature, so a different first
// attribute is no error either.
static BOOLEAN ParseUnsignedAttributes(CONST DER_ELEMENT* Set, PKCS7_MESSAGE* Message, BOOLEAN AllowToken,
                                       PKCS7_SCRATCH* Scratch) {
  DER_CURSOR Cursor, Fields;
  DER_ELEMENT Attribute, Type, Values, Value;
  if (!AllowToken || Set->Length < TOKEN_MINIMUM_SIZE) {
    return TRUE;
  }
  DerEnter(Set, &Cursor);
  if (!DerExpect(&Cursor, DER_TAG_SEQUENCE, &Attribute)) {
    return FALSE;
  }
  DerEnter(&Attribute, &Fields);
  if (!DerExpect(&Fields, DER_TAG_OID, &Type) || !DerExpect(&Fields, DER_TAG_SET, &Values) || !DerAtEnd(&Fields)) {
    return FALSE;
  }
  if (!DerOidIs(&Type, OID_ARG(kOidTimeStampToken))) {
    return TRUE;
  }
  // The type has now been recognised as a token, so a malformed or short value is an error and no
  // longer counts as a missing token.
  if (!SingleValue(&Values, &Value) || Value.TotalSize < TOKEN_MINIMUM_SIZE) {
    return FALSE;
  }
  // Passes the value with its header, as Pkcs7ParseMessage expects a complete element. Token is
  // set only if the nested parse succeeds, and its blocks go into the same Scratch.
  return Pkcs7ParseMessage(Value.Start, Value.TotalSize, FALSE, Scratch, &Message->Token);
}

// Reads one SignerInfo in field order and copies what the later signature check needs into the
// message. The optional [0] and [1] fields are found by their tags, so the sequence of reads must
// follow the encoding exactly. Any failure fails the message, not just the signer.
static BOOLEAN ParseSignerInfo(CONST DER_ELEMENT* Info, PKCS7_MESSAGE* Message, BOOLEAN AllowToken,
                               PKCS7_SCRATCH* Scratch) {
  DER_CURSOR Fields, Sid;
  DER_ELEMENT Element, Name, Serial, Oid, Params;
  BOOLEAN Present;
  UINT32 Version;
  DerEnter(Info, &Fields);
  // Version 1 goes with issuerAndSerialNumber, the only signer identifier read here.
  if (!DerExpect(&Fields, DER_TAG_INTEGER, &Element) || !DerGetSmallUnsigned(&Element, &Version) || Version != 1 ||
      !DerExpect(&Fields, DER_TAG_SEQUENCE, &Element)) {
    return FALSE;
  }
  DerEnter(&Element, &Sid);
  if (!DerExpect(&Sid, DER_TAG_SEQUENCE, &Name) || !X509ParseName(&Name, &Message->SignerIssuer) ||
      !DerExpect(&Sid, DER_TAG_INTEGER, &Serial) || !DerAtEnd(&Sid)) {
    return FALSE;
  }
  // Keeps the raw integer octets, including a leading 00. Pkcs7FindSigner compares them byte for
  // byte with the certificate's serial, so neither side may be normalised alone.
  Message->SignerSerial = Serial.Value;
  Message->SignerSerialSize = Serial.Length;
  if (!ReadDigestAlgorithm(&Fields, &Message->SignerDigest)) {
    return FALSE;
  }
  if (!DerOptional(&Fields, DER_TAG_CONTEXT(0), &Element, &Present)) {
    return FALSE;
  }
  if (Present) {
    Message->HasSignedAttributes = TRUE;
    // Start is used instead of Value because the signed digest covers the tag and length as well
    // as the attributes.
    Message->SignedAttributes = Element.Start;
    Message->SignedAttributesSize = Element.TotalSize;
    if (!ParseSignedAttributes(&Element, Message)) {
      return FALSE;
    }
  }
  if (!DerReadAlgorithm(&Fields, &Oid, &Params)) {
    return FALSE;
  }
  // An algorithm missing from the table is no parse error: the kind stays SignatureUnknown and its
  // parameters are not checked, which leaves the decision to the signature check.
  Message->SignatureKind = SignatureUnknown;
  for (UINTN I = 0; I < sizeof(kSignatureAlgorithms) / sizeof(kSignatureAlgorithms[0]); I++) {
    if (DerOidIs(&Oid, kSignatureAlgorithms[I].Oid, kSignatureAlgorithms[I].OidSize)) {
      Message->SignatureKind = kSignatureAlgorithms[I].Kind;
    }
  }
  // v1.5 algorithms take NULL parameters or none; PSS parameters (a SEQUENCE) are not read, the
  // salt length being fixed.
  if ((Message->SignatureKind == SignaturePkcs1v15 && Params.Tag != 0 && Params.Tag != DER_TAG_NULL) ||
      (Message->SignatureKind == SignaturePss && Params.Tag != 0 && Params.Tag != DER_TAG_SEQUENCE)) {
    return FALSE;
  }
  if (!DerExpect(&Fields, DER_TAG_OCTET_STRING, &Element)) {
    return FALSE;
  }
  Message->Signature = Element.Value;
  Message->SignatureSize = Element.Length;
  if (!DerOptional(&Fields, DER_TAG_CONTEXT(1), &Element, &Present) || !DerAtEnd(&Fields)) {
    return FALSE;
  }
  // Set once the required fields are in place. Pkcs7FindSigner refuses a message without it, so
  // the signer fields are not used before they are filled.
  Message->HasSigner = TRUE;
  return !Present || ParseUnsignedAttributes(&Element, Message, AllowToken, Scratch);
}

// Takes the SignedData fields in order, reusing Element for each, so whatever is needed from a
// field must be consumed before the next read. Certificates and CRLs are optional; the digest
// list, content and signer set are not.
static BOOLEAN ParseSignedData(CONST DER_ELEMENT* SignedData, PKCS7_MESSAGE* Message, BOOLEAN AllowToken,
                               PKCS7_SCRATCH* Scratch) {
  DER_CURSOR Fields, Algorithms, Signers;
  DER_ELEMENT Element;
  BOOLEAN Present;
  HASH_ALGORITHM FirstDigest;
  DerEnter(SignedData, &Fields);
  if (!DerExpect(&Fields, DER_TAG_INTEGER, &Element) || !DerGetSmallUnsigned(&Element, &Message->Version)) {
    return FALSE;
  }
  if (!DerExpect(&Fields, DER_TAG_SET, &Element)) {
    return FALSE;
  }
  DerEnter(&Element, &Algorithms);
  // Checks that the first listed digest is a supported one and then drops it. An empty list fails
  // here, and later entries are not looked at.
  if (!ReadDigestAlgorithm(&Algorithms, &FirstDigest)) {
    return FALSE;
  }
  if (!DerExpect(&Fields, DER_TAG_SEQUENCE, &Element) || !ParseEncapsulatedContent(&Element, Message)) {
    return FALSE;
  }
  if (!DerOptional(&Fields, DER_TAG_CONTEXT(0), &Element, &Present)) {
    return FALSE;
  }
  if (Present && !ParseCertificates(&Element, Message, Scratch)) {
    return FALSE;
  }
  // Stepping over the CRLs is enough to bring the cursor to the signer set; no revocation data is
  // kept.
  if (!DerOptional(&Fields, DER_TAG_CONTEXT(1), &Element, &Present)) {
    return FALSE;
  }
  if (!DerExpect(&Fields, DER_TAG_SET, &Element) || !DerAtEnd(&Fields)) {
    return FALSE;
  }
  DerEnter(&Element, &Signers);
  // An empty signer set still parses, which allows a message that only carries certificates.
  // HasSigner is not set, so Pkcs7FindSigner fails on it.
  if (DerAtEnd(&Signers)) {
    return TRUE;
  }
  if (!DerExpect(&Signers, DER_TAG_SEQUENCE, &Element) || !ParseSignerInfo(&Element, Message, AllowToken, Scratch)) {
    return FALSE;
  }
  // For the further signers only the tag and length are checked; their fields are not opened.
  while (!DerAtEnd(&Signers)) {
    if (!DerExpect(&Signers, DER_TAG_SEQUENCE, &Element)) {
      return FALSE;
    }
  }
  return TRUE;
}

// Entry point for the outer message and for a nested token. The parser tests CertCount and several
// pointers before anything here writes them, so ScratchAlloc has to return zeroed memory. The
// output pointer is written only on success; after a failure the block is still recorded in
// Scratch and goes back with the rest.
BOOLEAN Pkcs7ParseMessage(CONST UINT8* Data, UINTN Size, BOOLEAN AllowToken, PKCS7_SCRATCH* Scratch,
                          PKCS7_MESSAGE** Message) {
  DER_CURSOR Input, Fields;
  DER_ELEMENT Outer, First, Element;
  UINT8 Tag;
  PKCS7_MESSAGE* Parsed = (PKCS7_MESSAGE*)ScratchAlloc(Scratch, sizeof(PKCS7_MESSAGE));
  if (Parsed == NULL) {
    return FALSE;
  }
  DerInit(&Input, Data, Size);
  // Both tests together demand one SEQUENCE that fills the input exactly, so padding after the
  // message is refused.
  if (!DerExpect(&Input, DER_TAG_SEQUENCE, &Outer) || !DerAtEnd(&Input)) {
    return FALSE;
  }
  DerEnter(&Outer, &Fields);
  if (!DerPeekTag(&Fields, &Tag)) {
    return FALSE;
  }
  // The first inner tag tells the two layouts apart: ContentInfo begins with an OID, a bare
  // SignedData with its INTEGER version. Peeking leaves the cursor in place for the read that
  // follows.
  if (Tag == DER_TAG_OID) {
    // ContentInfo: the SignedData is the only element of the explicit [0].
    DER_CURSOR Explicit;
    if (!DerExpect(&Fields, DER_TAG_OID, &First) || !DerOidIs(&First, OID_ARG(kOidSignedData)) ||
        !DerExpect(&Fields, DER_TAG_CONTEXT(0), &Element) || !DerAtEnd(&Fields)) {
      return FALSE;
    }
    DerEnter(&Element, &Explicit);
    // Replaces Outer with the inner SEQUENCE, so that from here on both layouts continue the same
    // way.
    if (!DerExpect(&Explicit, DER_TAG_SEQUENCE, &Outer) || !DerAtEnd(&Explicit)) {
      return FALSE;
    }
  }
  if (!ParseSignedData(&Outer, Parsed, AllowToken, Scratch)) {
    return FALSE;
  }
  *Message = Parsed;
  return TRUE;
}
