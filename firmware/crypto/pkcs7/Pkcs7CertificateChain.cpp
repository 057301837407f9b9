// Certificate chain validation (operation 5): a DER certificate list checked link by link.
//
// Caution: this function handles external input.
//
// Chain layout: Certificate Certificate ... (concatenated DER, nothing else), first the end of
// the chain; each next certificate is the issuer of the one before it. Trusted: one DER
// certificate (the anchor).
#include "firmware/crypto/pkcs7/Pkcs7Internal.h"

BOOLEAN Pkcs7ValidateCertificateChain(CONST UINT8* Chain, UINTN ChainSize, CONST UINT8* Trusted, UINTN TrustedSize,
                                      PKCS7_SCRATCH* Scratch) {
  X509_CERTIFICATE* List[PKCS7_MAX_CERTIFICATES];
  UINTN Count = 0;
  if (Trusted == NULL) {
    return FALSE;
  }
  X509_CERTIFICATE* Anchor = (X509_CERTIFICATE*)ScratchAlloc(Scratch, sizeof(X509_CERTIFICATE));
  if (Anchor == NULL || !X509ParseCertificate(Trusted, TrustedSize, Anchor) || Anchor->DerSize != TrustedSize) {
    return FALSE;
  }
  for (UINTN Offset = 0; Offset < ChainSize; Offset += List[Count - 1]->DerSize) {
    if (Count == PKCS7_MAX_CERTIFICATES) {
      return FALSE;
    }
    List[Count] = (X509_CERTIFICATE*)ScratchAlloc(Scratch, sizeof(X509_CERTIFICATE));
    if (List[Count] == NULL || !X509ParseCertificate(Chain + Offset, ChainSize - Offset, List[Count])) {
      return FALSE;
    }
    Count++;
  }
  BOOLEAN LinkedToAnchor = FALSE;
  for (UINTN I = 0; I < Count; I++) {
    if (I + 1 < Count) {
      CONST X509_CERTIFICATE* Issuer = List[I + 1];
      if (!X509NameEqual(&Issuer->Subject, &List[I]->Issuer) || !X509IsValidIssuer(Issuer, I) ||
          !X509IsSignedBy(List[I], Issuer)) {
        return FALSE;
      }
    }
    if (X509NameEqual(&Anchor->Subject, &List[I]->Issuer)) {
      if (!X509IsSignedBy(List[I], Anchor)) {
        return FALSE;
      }
      LinkedToAnchor = TRUE;
    }
  }
  return LinkedToAnchor;
}
