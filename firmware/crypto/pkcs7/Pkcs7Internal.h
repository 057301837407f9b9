// The parsed PKCS#7 message and the pieces of Pkcs7Verify shared between its files.
#pragma once

#include "firmware/crypto/Hash.h"
#include "firmware/crypto/X509.h"

#define PKCS7_MAX_CERTIFICATES 32
#define PKCS7_MAX_ALLOCATIONS 96

// Every arena block one Pkcs7Verify call takes, so that all of them go back on every path.
typedef struct {
  VOID* Blocks[PKCS7_MAX_ALLOCATIONS];
  UINTN Count;
} PKCS7_SCRATCH;

VOID* ScratchAlloc(PKCS7_SCRATCH* Scratch, UINTN Size);
VOID ScratchRelease(PKCS7_SCRATCH* Scratch);

typedef enum { ContentData, ContentIndirectData, ContentTstInfo, ContentOther } PKCS7_CONTENT_KIND;
typedef enum { SignatureUnknown, SignaturePkcs1v15, SignaturePss } PKCS7_SIGNATURE_KIND;

typedef struct PKCS7_MESSAGE {
  UINT32 Version;
  PKCS7_CONTENT_KIND ContentKind;
  CONST UINT8* ContentType;  // eContentType OID content octets
  UINTN ContentTypeSize;
  BOOLEAN HasContent;
  CONST UINT8* Content;
  UINTN ContentSize;
  // Authenticode indirect data: the digest it carries.
  CONST UINT8* InnerDigest;
  UINTN InnerDigestSize;
  // Time-stamp info: message imprint and genTime.
  CONST UINT8* Imprint;
  UINTN ImprintSize;
  UINT32 Time;

  X509_CERTIFICATE* Certs[PKCS7_MAX_CERTIFICATES];
  UINTN CertCount;
  // Marks left by the last chain walk.
  BOOLEAN Used[PKCS7_MAX_CERTIFICATES];

  // First SignerInfo.
  BOOLEAN HasSigner;
  X509_NAME SignerIssuer;
  CONST UINT8* SignerSerial;
  UINTN SignerSerialSize;
  HASH_ALGORITHM SignerDigest;
  BOOLEAN HasSignedAttributes;
  CONST UINT8* SignedAttributes;  // whole [0] element; digested with its tag read as SET (0x31)
  UINTN SignedAttributesSize;
  CONST UINT8* MessageDigest;
  UINTN MessageDigestSize;
  CONST UINT8* ContentTypeAttribute;
  UINTN ContentTypeAttributeSize;
  CONST UINT8* SigningCertificateDigest;
  UINTN SigningCertificateDigestSize;
  BOOLEAN HasSigningTime;
  INT64 SigningTime;
  PKCS7_SIGNATURE_KIND SignatureKind;
  CONST UINT8* Signature;
  UINTN SignatureSize;

  // Time-stamp token from the unsigned attributes, parsed as a message of its own.
  struct PKCS7_MESSAGE* Token;
} PKCS7_MESSAGE;

// Parses a ContentInfo(signedData) or a bare SignedData occupying exactly Size bytes. The token of
// the first SignerInfo is parsed when AllowToken is set (one level only).
BOOLEAN Pkcs7ParseMessage(CONST UINT8* Data, UINTN Size, BOOLEAN AllowToken, PKCS7_SCRATCH* Scratch,
                          PKCS7_MESSAGE** Message);

// Index of the certificate whose issuer and serial match the SignerInfo.
BOOLEAN Pkcs7FindSigner(CONST PKCS7_MESSAGE* Message, UINTN* Index);
// Walk from the signer upward, checking every link; marks Used[] and gives the top certificate.
BOOLEAN Pkcs7WalkChain(PKCS7_MESSAGE* Message, UINTN* Signer, UINTN* Top);

// The trust anchor argument: one or more concatenated certificates, or a digest of a
// to-be-signed part (48/64/80 bytes: SHA-256/384/512 and 16 bytes not read).
typedef struct {
  BOOLEAN IsDigest;
  CONST UINT8* Data;
  UINTN Size;
  HASH_ALGORITHM DigestAlgorithm;
  X509_CERTIFICATE* Cert;  // scratch for the certificate being tried
} PKCS7_ANCHOR;

BOOLEAN Pkcs7LoadAnchor(CONST UINT8* Trusted, UINTN TrustedSize, PKCS7_SCRATCH* Scratch, PKCS7_ANCHOR* Anchor);
// Chain check against the anchor: a walked certificate identical to an anchor certificate, or the
// top certificate signed by an anchor; for a digest anchor, a walked certificate with that digest.
BOOLEAN Pkcs7AnchorTrustsChain(PKCS7_ANCHOR* Anchor, CONST PKCS7_MESSAGE* Message, UINTN Top);
// Anchor-search mode: some walked certificate is itself trusted by the anchor (identical, signed
// by it, or of the anchor digest).
BOOLEAN Pkcs7AnchorTrustsAnyWalked(PKCS7_ANCHOR* Anchor, CONST PKCS7_MESSAGE* Message);
// Trusted by the anchor directly (identical, signed by it, or of the anchor digest).
BOOLEAN Pkcs7AnchorTrustsCertificate(PKCS7_ANCHOR* Anchor, CONST X509_CERTIFICATE* Cert);

// CMS signature check of the first SignerInfo; Data (optional) is the content or, for a detached
// signature, the content digest (or the content itself).
BOOLEAN Pkcs7CheckSignature(CONST PKCS7_MESSAGE* Message, CONST UINT8* Data, UINTN DataSize);
// Time-stamp check: token present, its imprint equals the digest of the signature value, and its
// own signature verifies.
BOOLEAN Pkcs7CheckTimeStamp(CONST PKCS7_MESSAGE* Message);

// Certificate chain validation of operation 5.
BOOLEAN Pkcs7ValidateCertificateChain(CONST UINT8* Chain, UINTN ChainSize, CONST UINT8* Trusted, UINTN TrustedSize,
                                      PKCS7_SCRATCH* Scratch);
// Subject name text of operation 19 into Buffer (Capacity bytes, terminated).
BOOLEAN Pkcs7SubjectNameText(CONST UINT8* Cert, UINTN CertSize, CHAR8* Buffer, UINTN Capacity, PKCS7_SCRATCH* Scratch);
