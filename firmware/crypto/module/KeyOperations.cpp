// GetKey and VerifyKey: handing out the platform key and deciding whether a key is it.
#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/Hash.h"
#include "firmware/crypto/X509.h"
#include "firmware/crypto/module/Service.h"

CONST EFI_GUID gCertSha256Guid = EFI_CERT_SHA256_GUID;
CONST EFI_GUID gCertX509Guid = EFI_CERT_X509_GUID;

namespace {

constexpr UINTN kSha256Size = 32;

BOOLEAN SameBytes(CONST UINT8* A, CONST UINT8* B, UINTN Size) {
  UINT8 Difference = 0;
  for (UINTN I = 0; I < Size; ++I) Difference |= (UINT8)(A[I] ^ B[I]);
  return Difference == 0 ? TRUE : FALSE;
}

// Rule 1: an RSA-2048 modulus against a SHA-256 platform digest.
BOOLEAN ModulusMatchesDigest(CONST KeyHandle* Key) {
  if (Key->Length != RSA2048_BYTES || gPlatformKey.Length != kSha256Size) return FALSE;
  UINT8 Digest[kSha256Size];
  HashAll(HashSha256, Key->Bytes, RSA2048_BYTES, Digest);
  return SameBytes(Digest, gPlatformKey.Bytes, kSha256Size);
}

// Rule 2: an RSA-2048 modulus against the RSA key of an X.509 platform certificate. The encoded
// modulus carries a leading zero byte when its top bit is set (odd length); without it the
// modulus must be as long as the given key, so that a shorter certificate key cannot match a
// prefix.
BOOLEAN ModulusMatchesCertificate(CONST KeyHandle* Key) {
  CONST UINT8* Modulus = nullptr;
  UINTN ModulusSize = 0;
  if (!X509GetRsaModulus(gPlatformKey.Bytes, gPlatformKey.Length, &Modulus, &ModulusSize) || Modulus == nullptr) {
    return FALSE;
  }
  if ((ModulusSize & 1) != 0) {
    if (Modulus[0] != 0) return FALSE;
    ++Modulus;
    --ModulusSize;
  }
  return ModulusSize == Key->Length && SameBytes(Modulus, Key->Bytes, ModulusSize);
}

// Rule 3: the bytes themselves, over the platform key's length (and only for a key of that length).
BOOLEAN BytesMatch(CONST KeyHandle* Key) {
  return Key->Length == gPlatformKey.Length && SameBytes(Key->Bytes, gPlatformKey.Bytes, gPlatformKey.Length);
}

}  // namespace

EFI_STATUS EFIAPI ServiceGetKey(SignatureService* This, KeyHandle* Key, CONST EFI_GUID* KeyId, UINTN BufferLength,
                                UINT32 Flags) {
  if (Key == nullptr || KeyId == nullptr) return EFI_INVALID_PARAMETER;
  if (!CompareGuid(KeyId, &gPlatformKeyGuid)) return EFI_UNSUPPORTED;
  if (!gPlatformKey.Present) return EFI_NOT_FOUND;
  Key->Algorithm = gPlatformKey.Algorithm;
  Key->Length = gPlatformKey.Length;
  if (Key->Bytes == nullptr) {
    Key->Bytes = gPlatformKey.Bytes;
    return EFI_SUCCESS;
  }
  if (BufferLength < gPlatformKey.Length) return EFI_BUFFER_TOO_SMALL;
  CopyMem(Key->Bytes, gPlatformKey.Bytes, gPlatformKey.Length);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ServiceVerifyKey(SignatureService* This, CONST EFI_GUID* KeyId, KeyHandle* Key) {
  if (KeyId == nullptr || Key == nullptr || Key->Bytes == nullptr) return EFI_INVALID_PARAMETER;
  if (!CompareGuid(KeyId, &gPlatformKeyGuid)) return EFI_UNSUPPORTED;
  // The platform key as GetKey sees it (its status passed on when there is none).
  KeyHandle Platform = {};
  EFI_STATUS Status = ServiceGetKey(This, &Platform, KeyId, 0, 0);
  if (EFI_ERROR(Status)) return Status;

  CryptoArenaReset();
  BOOLEAN Match;
  const BOOLEAN GivenIsModulus = CompareGuid(&Key->Algorithm, &gCertRsa2048Guid);
  if (GivenIsModulus && CompareGuid(&gPlatformKey.Algorithm, &gCertSha256Guid)) {
    Match = ModulusMatchesDigest(Key);
  } else if (GivenIsModulus && CompareGuid(&gPlatformKey.Algorithm, &gCertX509Guid)) {
    Match = ModulusMatchesCertificate(Key);
  } else {
    Match = BytesMatch(Key);
  }
  CryptoArenaReset();
  return Match ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
}
