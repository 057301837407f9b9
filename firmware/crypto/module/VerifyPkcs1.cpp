// VerifyPkcs1: RSA-2048 (exponent 65537) signature of a digest, PKCS#1 v1.5 or PSS with an
// 8-byte salt.
#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/Pkcs1.h"
#include "firmware/crypto/Rsa.h"
#include "firmware/crypto/module/Service.h"

// Checks an RSA-2048 signature over a digest the caller has already computed. ServiceVerifyPkcs1
// validates the handles and picks the digest length, then Check recovers the signed block into a
// static buffer and compares it under the chosen padding. The arena is reset on both sides of that
// check, so nothing allocated there carries over from one call to the next.
CONST EFI_GUID gCertRsa2048Guid = EFI_CERT_RSA2048_GUID;
CONST EFI_GUID gHashSha1Guid = EFI_HASH_ALGORITHM_SHA1_GUID;
CONST EFI_GUID gHashSha1NoPadGuid = EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID;

namespace {

constexpr UINT8 kPublicExponent[] = {0x01, 0x00, 0x01};
constexpr UINTN kPssSaltSize = 8;

// The RSA result, shared by all calls (they do not nest).
UINT8 gResultBlock[RSA2048_BYTES];

// Finds the first nonzero byte and counts the bits from there. __builtin_clz works on 32 bits,
// hence the 24 taken off. In 256 bytes a leading 0x80 gives 2048, a leading 0x01 gives 2041, and
// all zeros give 0.
UINTN ModulusBits(CONST UINT8* Modulus, UINTN Size) {
  for (UINTN I = 0; I < Size; ++I) {
    if (Modulus[I] != 0) return 8 * (Size - I) - (UINTN)(__builtin_clz((unsigned)Modulus[I]) - 24);
  }
  return 0;
}

EFI_STATUS Check(CONST UINT8* Modulus, CONST UINT8* Digest, UINTN DigestSize, CONST UINT8* Signature,
                 UINTN SignatureSize, UINT32 Flags) {
  // RFC 8017 8.2.2 step 1: the signature is exactly k bytes.
  if (SignatureSize != RSA2048_BYTES) return EFI_SECURITY_VIOLATION;
  UINTN BlockSize = 0;
  if (!RsaPublicOperation(Modulus, RSA2048_BYTES, kPublicExponent, sizeof(kPublicExponent), Signature, SignatureSize,
                          gResultBlock, sizeof(gResultBlock), &BlockSize)) {
    return EFI_SECURITY_VIOLATION;
  }
  EFI_STATUS Status;
  // v1.5 wins when the caller sets both padding flags.
  if ((Flags & SIGNATURE_PKCS1_V15) != 0) {
    Status = Pkcs1v15CheckBlock(gResultBlock, BlockSize, Digest, DigestSize);
  } else {
    Status = PssCheckBlock(gResultBlock, BlockSize, ModulusBits(Modulus, RSA2048_BYTES), Digest, DigestSize,
                           kPssSaltSize);
  }
  // Folds each padding failure into the same status, so callers see one code whichever check
  // refused the block.
  return Status == EFI_SUCCESS ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}

}  // namespace

EFI_STATUS EFIAPI ServiceVerifyPkcs1(SignatureService* This, KeyHandle* PublicKey, KeyHandle* Digest,
                                     CONST UINT8* Signature, UINTN SignatureSize, UINT32 Flags) {
  if ((Flags & (SIGNATURE_PKCS1_V15 | SIGNATURE_PKCS1_PSS)) == 0 || PublicKey == nullptr || Digest == nullptr ||
      Signature == nullptr || PublicKey->Bytes == nullptr || Digest->Bytes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!CompareGuid(&PublicKey->Algorithm, &gCertRsa2048Guid)) return EFI_INVALID_PARAMETER;
  // An algorithm other than the two SHA-1 GUIDs is taken as a 32-byte digest.
  const UINTN DigestSize =
      CompareGuid(&Digest->Algorithm, &gHashSha1Guid) || CompareGuid(&Digest->Algorithm, &gHashSha1NoPadGuid) ? 20 : 32;
  // Never read past what the handles hold.
  if (PublicKey->Length != RSA2048_BYTES || Digest->Length < DigestSize) return EFI_INVALID_PARAMETER;

  CryptoArenaReset();
  EFI_STATUS Status = Check(PublicKey->Bytes, Digest->Bytes, DigestSize, Signature, SignatureSize, Flags);
  CryptoArenaReset();
  return Status;
}
