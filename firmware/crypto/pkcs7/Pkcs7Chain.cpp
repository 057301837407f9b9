// Signer lookup, the chain walk and the trust anchor checks.
#include "firmware/crypto/pkcs7/CryptoMem.h"
#include "firmware/crypto/pkcs7/Pkcs7Internal.h"

// Links the signer to a trust anchor in two stages. Pkcs7WalkChain starts at the certificate found
// by Pkcs7FindSigner, climbs from issuer to issuer and marks its path in Message->Used. The
// Pkcs7AnchorTrusts functions then compare marked certificates with an anchor prepared by
// Pkcs7LoadAnchor, so the walk must run before the checks that take a message. An anchor is either
// a digest or a certificate list, and IsDigest selects the path.
BOOLEAN Pkcs7FindSigner(CONST PKCS7_MESSAGE* Message, UINTN* Index) {
  if (!Message->HasSigner) {
    return FALSE;
  }
  for (UINTN I = 0; I < Message->CertCount; I++) {
    CONST X509_CERTIFICATE* Cert = Message->Certs[I];
    if (SpansEqual(Cert->Serial, Cert->SerialSize, Message->SignerSerial, Message->SignerSerialSize) &&
        X509NameEqual(&Cert->Issuer, &Message->SignerIssuer)) {
      *Index = I;
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN Pkcs7WalkChain(PKCS7_MESSAGE* Message, UINTN* Signer, UINTN* Top) {
  UINTN Current;
  // Clears marks of an earlier walk, which the anchor checks would otherwise take for part of this
  // chain.
  for (UINTN I = 0; I < Message->CertCount; I++) {
    Message->Used[I] = FALSE;
  }
  if (!Pkcs7FindSigner(Message, &Current)) {
    return FALSE;
  }
  *Signer = Current;
  Message->Used[Current] = TRUE;
  // A used certificate is never taken again, so a self-issued certificate ends the walk and the
  // walk takes at most CertCount steps.
  for (UINTN Below = 0;; Below++) {
    CONST X509_CERTIFICATE* Child = Message->Certs[Current];
    UINTN Next = Message->CertCount;
    for (UINTN I = 0; I < Message->CertCount; I++) {
      // The first unused subject match is the only candidate: if it fails the checks below, the
      // walk fails and no other is tried.
      if (!Message->Used[I] && X509NameEqual(&Message->Certs[I]->Subject, &Child->Issuer)) {
        Next = I;
        break;
      }
    }
    // Running out of issuers is a normal end. The top need not be self-signed, because the anchor
    // check decides on trust.
    if (Next == Message->CertCount) {
      break;
    }
    // Below is 0 for the signer's issuer, 1 for the certificate above that, and so on.
    if (!X509IsValidIssuer(Message->Certs[Next], Below) || !X509IsSignedBy(Child, Message->Certs[Next])) {
      return FALSE;
    }
    Message->Used[Next] = TRUE;
    Current = Next;
  }
  *Top = Current;
  return TRUE;
}

// DigestSize is the whole anchor length, so 48 selects SHA-256 although its digest takes only 32
// bytes.
typedef struct {
  UINTN DigestSize;
  HASH_ALGORITHM Hash;
} ANCHOR_DIGEST_FORM;

// Anchor length -> hash; the 16 bytes after the digest are not read.
static CONST ANCHOR_DIGEST_FORM kAnchorDigestForms[] = {
    {48, HashSha256},
    {64, HashSha384},
    {80, HashSha512},
};

BOOLEAN Pkcs7LoadAnchor(CONST UINT8* Trusted, UINTN TrustedSize, PKCS7_SCRATCH* Scratch, PKCS7_ANCHOR* Anchor) {
  if (Trusted == NULL || TrustedSize == 0) {
    return FALSE;
  }
  Anchor->Data = Trusted;
  Anchor->Size = TrustedSize;
  Anchor->Cert = (X509_CERTIFICATE*)ScratchAlloc(Scratch, sizeof(X509_CERTIFICATE));
  if (Anchor->Cert == NULL) {
    return FALSE;
  }
  // The certificate form is tried before the lengths, so a digest anchor is one that does not
  // parse. Only the first certificate is parsed here.
  if (X509ParseCertificate(Trusted, TrustedSize, Anchor->Cert)) {
    Anchor->IsDigest = FALSE;
    return TRUE;
  }
  for (UINTN I = 0; I < sizeof(kAnchorDigestForms) / sizeof(kAnchorDigestForms[0]); I++) {
    if (TrustedSize == kAnchorDigestForms[I].DigestSize) {
      Anchor->IsDigest = TRUE;
      Anchor->DigestAlgorithm = kAnchorDigestForms[I].Hash;
      return TRUE;
    }
  }
  return FALSE;
}

static BOOLEAN DigestMatches(CONST PKCS7_ANCHOR* Anchor, CONST X509_CERTIFICATE* Cert) {
  UINT8 Digest[MAX_DIGEST_SIZE];
  // Hashes the to-be-signed part, without the certificate's signature. If HashAll fails, the
  // result is no match and Digest is not read.
  return HashAll(Anchor->DigestAlgorithm, Cert->Tbs, Cert->TbsSize, Digest) &&
         BytesEqual(Digest, Anchor->Data, HashDigestSize(Anchor->DigestAlgorithm));
}

static BOOLEAN SameCertificate(CONST X509_CERTIFICATE* A, CONST X509_CERTIFICATE* B) {
  return X509NameEqual(&A->Subject, &B->Subject) && SpansEqual(A->Tbs, A->TbsSize, B->Tbs, B->TbsSize);
}

static BOOLEAN SignedByAnchor(CONST X509_CERTIFICATE* AnchorCert, CONST X509_CERTIFICATE* Cert) {
  return X509NameEqual(&AnchorCert->Subject, &Cert->Issuer) && X509IsSignedBy(Cert, AnchorCert);
}

// Calls Try for every certificate of the anchor list in turn, stopping at the first TRUE; the
// list ends at the first part that is not a certificate.
template <typename TRY>
static BOOLEAN ForEachAnchorCertificate(PKCS7_ANCHOR* Anchor, TRY Try) {
  // Each parse overwrites Anchor->Cert, so Try must not keep the pointer it is given. Digest
  // anchors have to be dealt with before coming here.
  UINTN Offset = 0;
  while (Offset < Anchor->Size && X509ParseCertificate(Anchor->Data + Offset, Anchor->Size - Offset, Anchor->Cert)) {
    if (Try(Anchor->Cert)) {
      return TRUE;
    }
    Offset += Anchor->Cert->DerSize;
  }
  return FALSE;
}

BOOLEAN Pkcs7AnchorTrustsCertificate(PKCS7_ANCHOR* Anchor, CONST X509_CERTIFICATE* Cert) {
  if (Anchor->IsDigest) {
    return DigestMatches(Anchor, Cert);
  }
  return ForEachAnchorCertificate(Anchor, [Cert](CONST X509_CERTIFICATE* AnchorCert) {
    return SameCertificate(AnchorCert, Cert) || SignedByAnchor(AnchorCert, Cert);
  });
}

BOOLEAN Pkcs7AnchorTrustsChain(PKCS7_ANCHOR* Anchor, CONST PKCS7_MESSAGE* Message, UINTN Top) {
  if (Anchor->IsDigest) {
    for (UINTN I = 0; I < Message->CertCount; I++) {
      if (Message->Used[I] && DigestMatches(Anchor, Message->Certs[I])) {
        return TRUE;
      }
    }
    return FALSE;
  }
  return ForEachAnchorCertificate(Anchor, [Message, Top](CONST X509_CERTIFICATE* AnchorCert) {
    for (UINTN I = 0; I < Message->CertCount; I++) {
      if (Message->Used[I] && SameCertificate(AnchorCert, Message->Certs[I])) {
        return TRUE;
      }
    }
    // Only the top needs this test, since the walk has already verified each link below it.
    return SignedByAnchor(AnchorCert, Message->Certs[Top]);
  });
}

BOOLEAN Pkcs7AnchorTrustsAnyWalked(PKCS7_ANCHOR* Anchor, CONST PKCS7_MESSAGE* Message) {
  // Unlike Pkcs7AnchorTrustsChain, an anchor's signature on a marked certificate below the top is
  // enough here.
  for (UINTN I = 0; I < Message->CertCount; I++) {
    if (Message->Used[I] && Pkcs7AnchorTrustsCertificate(Anchor, Message->Certs[I])) {
      return TRUE;
    }
  }
  return FALSE;
}
