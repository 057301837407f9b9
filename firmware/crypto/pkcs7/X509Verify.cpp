// Issuer rules, the certificate signature check and key extraction.
#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/Der.h"
#include "firmware/crypto/Rsa.h"
#include "firmware/crypto/X509.h"
#include "firmware/crypto/pkcs7/CryptoMem.h"
#include "firmware/crypto/pkcs7/Oids.h"

// Decides whether one parsed certificate may act as an issuer and whether its RSA key signed
// another. The signature check picks a row of the table below by the subject's algorithm OID,
// hashes the subject's TBS bytes, applies the issuer's public key to the signature and compares
// the padded block with that digest. Issuer rules and signature are separate questions, and
// neither function calls the other, so a caller needing both must ask both. Temporary buffers come
// from the crypto arena and are released before return.
typedef struct {
  CONST UINT8* SignatureOid;
  UINTN SignatureOidSize;
  CONST UINT8* DigestOid;
  UINTN DigestOidSize;
  HASH_ALGORITHM Hash;
} CERT_SIGNATURE_ALGORITHM;

static CONST CERT_SIGNATURE_ALGORITHM kCertSignatureAlgorithms[] = {
    {OID_ARG(kOidMd5WithRsa), OID_ARG(kOidMd5), HashMd5},
    {OID_ARG(kOidSha1WithRsa), OID_ARG(kOidSha1), HashSha1},
    {OID_ARG(kOidSha256WithRsa), OID_ARG(kOidSha256), HashSha256},
    {OID_ARG(kOidSha384WithRsa), OID_ARG(kOidSha384), HashSha384},
    {OID_ARG(kOidSha512WithRsa), OID_ARG(kOidSha512), HashSha512},
};

BOOLEAN X509IsValidIssuer(CONST X509_CERTIFICATE* Issuer, UINTN IntermediatesBelow) {
  if (Issuer->HasBasicConstraints) {
    if (!Issuer->IsCa) {
      return FALSE;
    }
  } else if (Issuer->Version == 3) {
    // Version 3 can carry basicConstraints, so its absence means no CA. Versions 1 and 2 cannot,
    // and pass this step.
    return FALSE;
  }
  if (Issuer->HasKeyUsage && !Issuer->KeyCertSign) {
    return FALSE;
  }
  // PathLength counts the intermediates allowed below this issuer: with 0, IntermediatesBelow 0
  // passes and 1 is refused.
  if (Issuer->HasPathLength && IntermediatesBelow > Issuer->PathLength) {
    return FALSE;
  }
  return TRUE;
}

// Gives the modulus without leading zero bytes, still pointing into the certificate. Contents of
// 00 C5 and 255 more bytes give Size 256 and Bits 255 * 8 + 8 = 2048; an all-zero or empty modulus
// gives 0 for both.
VOID X509ModulusMagnitude(CONST X509_CERTIFICATE* Cert, CONST UINT8** Modulus, UINTN* Size, UINTN* Bits) {
  CONST UINT8* M = Cert->Modulus;
  UINTN N = Cert->ModulusSize;
  while (N > 0 && M[0] == 0) {
    M++;
    N--;
  }
  UINTN TopBits = 0;
  for (UINT8 Top = N > 0 ? M[0] : 0; Top != 0; Top >>= 1) {
    TopBits++;
  }
  *Modulus = M;
  *Size = N;
  *Bits = N == 0 ? 0 : (N - 1) * 8 + TopBits;
}

// Decrypted certificate signature, k bytes:
//   00 01 FF*n 00 DigestInfo     or     00 00 00*n 00 DigestInfo      with n >= 8
//   DigestInfo ::= 30 L { 30 L { 06 L digest-oid, [05 00] }, 04 L digest }  ending the block
static BOOLEAN CheckCertificateBlock(CONST UINT8* Block, UINTN Size, CONST CERT_SIGNATURE_ALGORITHM* Algorithm,
                                     CONST UINT8* Digest, UINTN DigestSize) {
  // 11 bytes are the two header bytes, eight of padding and the separator. This also covers the
  // read of Block[1].
  if (Size < 11 || Block[0] != 0x00) {
    return FALSE;
  }
  UINTN I = 2;
  if (Block[1] == 0x01) {
    while (I < Size && Block[I] == 0xFF) {
      I++;
    }
    if (I - 2 < 8 || I >= Size || Block[I] != 0x00) {
      return FALSE;
    }
    I++;
  } else if (Block[1] == 0x00) {
    // The separator is one more zero; the DigestInfo starts at the first non-zero byte.
    while (I < Size && Block[I] == 0x00) {
      I++;
    }
    // Nine zeros are eight of padding plus the separator. The count is unambiguous because a
    // DigestInfo starts with 30.
    if (I - 2 < 9) {
      return FALSE;
    }
  } else {
    return FALSE;
  }
  DER_CURSOR Rest, Fields;
  DER_ELEMENT Info, Oid, Params, Value;
  DerInit(&Rest, Block + I, Size - I);
  // The DigestInfo must run to the last byte of the block, so nothing can follow the digest.
  if (!DerExpect(&Rest, DER_TAG_SEQUENCE, &Info) || !DerAtEnd(&Rest)) {
    return FALSE;
  }
  DerEnter(&Info, &Fields);
  if (!DerReadAlgorithm(&Fields, &Oid, &Params) || !DerExpect(&Fields, DER_TAG_OCTET_STRING, &Value) ||
      !DerAtEnd(&Fields)) {
    return FALSE;
  }
  // The digest OID inside the block must belong to the same table row as the certificate's
  // signature OID, so the two cannot name different hashes.
  if (!DerOidIs(&Oid, Algorithm->DigestOid, Algorithm->DigestOidSize) ||
      (Params.Tag != 0 && Params.Tag != DER_TAG_NULL)) {
    return FALSE;
  }
  return SpansEqual(Value.Value, Value.Length, Digest, DigestSize);
}

BOOLEAN X509IsSignedBy(CONST X509_CERTIFICATE* Subject, CONST X509_CERTIFICATE* Issuer) {
  CONST CERT_SIGNATURE_ALGORITHM* Algorithm = NULL;
  for (UINTN I = 0; I < sizeof(kCertSignatureAlgorithms) / sizeof(kCertSignatureAlgorithms[0]); I++) {
    if (SpansEqual(Subject->SignatureAlgorithm, Subject->SignatureAlgorithmSize,
                   kCertSignatureAlgorithms[I].SignatureOid, kCertSignatureAlgorithms[I].SignatureOidSize)) {
      Algorithm = &kCertSignatureAlgorithms[I];
    }
  }
  // The PKCS#1 v1.5 signature algorithms take NULL parameters (or none).
  if (Algorithm == NULL || !Issuer->HasRsaKey ||
      (Subject->SignatureParametersTag != 0 && Subject->SignatureParametersTag != DER_TAG_NULL)) {
    return FALSE;
  }
  CONST UINT8* Modulus;
  UINTN ModulusSize, ModulusBits;
  X509ModulusMagnitude(Issuer, &Modulus, &ModulusSize, &ModulusBits);
  // Compared with the stripped size, since a signature is as long as the modulus without its sign
  // byte. The zero test also keeps an empty block from being allocated.
  if (ModulusSize == 0 || Subject->SignatureSize != ModulusSize) {
    return FALSE;
  }
  UINT8 Digest[MAX_DIGEST_SIZE];
  if (!HashAll(Algorithm->Hash, Subject->Tbs, Subject->TbsSize, Digest)) {
    return FALSE;
  }
  UINT8* Block = (UINT8*)CryptoArenaAlloc(ModulusSize);
  if (Block == NULL) {
    return FALSE;
  }
  UINTN OutSize = 0;
  // The && order matters: Block is examined only after the RSA operation succeeded and filled its
  // full length. The result is kept in Ok so that Block is freed on either outcome.
  BOOLEAN Ok = RsaPublicOperation(Modulus, ModulusSize, Issuer->Exponent, Issuer->ExponentSize, Subject->Signature,
                                  Subject->SignatureSize, Block, ModulusSize, &OutSize) &&
               OutSize == ModulusSize &&
               CheckCertificateBlock(Block, OutSize, Algorithm, Digest, HashDigestSize(Algorithm->Hash));
  CryptoArenaFree(Block);
  return Ok;
}

BOOLEAN X509GetRsaModulus(CONST UINT8* Cert, UINTN CertSize, CONST UINT8** Modulus, UINTN* ModulusSize) {
  if (Cert == NULL || Modulus == NULL || ModulusSize == NULL) {
    return FALSE;
  }
  X509_CERTIFICATE* Parsed = (X509_CERTIFICATE*)CryptoArenaAlloc(sizeof(X509_CERTIFICATE));
  if (Parsed == NULL) {
    return FALSE;
  }
  // The size comparison refuses input with bytes after the certificate. The modulus handed out
  // points into Cert rather than Parsed, so it outlives the free below, and it may still have its
  // leading 00.
  BOOLEAN Ok = X509ParseCertificate(Cert, CertSize, Parsed) && Parsed->DerSize == CertSize && Parsed->HasRsaKey;
  if (Ok) {
    *Modulus = Parsed->Modulus;
    *ModulusSize = Parsed->ModulusSize;
  }
  CryptoArenaFree(Parsed);
  return Ok;
}
