// EMSA-PSS verification (RFC 8017 section 9.1.2) with MGF1 over the digest's own hash.
#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/Hash.h"
#include "firmware/crypto/Pkcs1.h"

namespace {

// Checks that an RSA result block is a PSS encoding of the caller's digest. PssCheckBlock picks
// the hash from the digest size, derives the encoded length from the modulus bits and drops a
// leading zero byte where there is one. CheckEncoded then unmasks a copy of the data block with
// XorMgf1, checks its padding and recomputes the hash over the digest and the recovered salt. A
// mismatch at any step, or a failed allocation, returns EFI_SECURITY_VIOLATION.
constexpr UINT8 kTrailer = 0xBC;

// The hash is chosen by the digest length alone.
struct HashBySize {
  UINTN Size;
  HASH_ALGORITHM Algorithm;
};
constexpr HashBySize kHashes[] = {{20, HashSha1}, {32, HashSha256}, {48, HashSha384}, {64, HashSha512}};

BOOLEAN HashForSize(UINTN Size, HASH_ALGORITHM* Algorithm) {
  for (const HashBySize& H : kHashes) {
    if (H.Size == Size) {
      *Algorithm = H.Algorithm;
      return TRUE;
    }
  }
  return FALSE;
}

// Mask ^= MGF1(Seed, MaskSize).
void XorMgf1(HASH_ALGORITHM Algorithm, CONST UINT8* Seed, UINTN SeedSize, UINT8* Mask, UINTN MaskSize) {
  UINT8 Block[MAX_DIGEST_SIZE];
  UINTN Done = 0;
  for (UINT32 Counter = 0; Done < MaskSize; ++Counter) {
    UINT8 CounterBytes[4] = {(UINT8)(Counter >> 24), (UINT8)(Counter >> 16), (UINT8)(Counter >> 8), (UINT8)Counter};
    HASH_CONTEXT Context;
    HashInit(&Context, Algorithm);
    HashUpdate(&Context, Seed, SeedSize);
    HashUpdate(&Context, CounterBytes, sizeof(CounterBytes));
    HashFinal(&Context, Block);
    // SeedSize also serves as the digest length: the seed is H, itself a digest of Algorithm. The
    // last block is cut off at MaskSize.
    for (UINTN I = 0; I < SeedSize && Done < MaskSize; ++I) Mask[Done++] ^= Block[I];
  }
}

EFI_STATUS CheckEncoded(CONST UINT8* Em, UINTN EmLen, UINTN EmBits, HASH_ALGORITHM Algorithm, CONST UINT8* Digest,
                        UINTN HashLen, UINTN SaltSize) {
  // Leaves DbLen at least SaltSize + 1, so PadLen below cannot wrap.
  if (EmLen < HashLen + SaltSize + 2 || Em[EmLen - 1] != kTrailer) return EFI_SECURITY_VIOLATION;
  const UINTN DbLen = EmLen - HashLen - 1;
  CONST UINT8* H = Em + DbLen;
  // Bits of the first byte that belong to EM: a 2048-bit modulus gives EmBits 2047 and EmLen 256,
  // so the shift is 1 and the mask 0x7F.
  const UINT8 TopMask = (UINT8)(0xFF >> (8 * EmLen - EmBits));
  if ((Em[0] & ~TopMask) != 0) return EFI_SECURITY_VIOLATION;

  UINT8* Db = static_cast<UINT8*>(CryptoArenaAlloc(DbLen));
  if (Db == nullptr) return EFI_SECURITY_VIOLATION;
  for (UINTN I = 0; I < DbLen; ++I) Db[I] = Em[I];
  XorMgf1(Algorithm, H, HashLen, Db, DbLen);
  // The mask also covered the unused top bits; without clearing them a valid block could fail the
  // zero check.
  Db[0] &= TopMask;

  // DB = 00 .. 00 01 salt
  EFI_STATUS Status = EFI_SUCCESS;
  // With EmLen 256, a 32-byte hash and a 32-byte salt, DbLen is 223 and PadLen 190: 01 sits at
  // index 190 and the salt starts at 191.
  const UINTN PadLen = DbLen - SaltSize - 1;
  for (UINTN I = 0; I < PadLen; ++I) {
    if (Db[I] != 0) Status = EFI_SECURITY_VIOLATION;
  }
  if (Db[PadLen] != 0x01) Status = EFI_SECURITY_VIOLATION;
  if (Status == EFI_SUCCESS) {
    // H' = Hash(00 x 8 || mHash || salt)
    static const UINT8 kZeros[8] = {0};
    UINT8 Expected[MAX_DIGEST_SIZE];
    HASH_CONTEXT Context;
    HashInit(&Context, Algorithm);
    HashUpdate(&Context, kZeros, sizeof(kZeros));
    HashUpdate(&Context, Digest, HashLen);
    HashUpdate(&Context, Db + DbLen - SaltSize, SaltSize);
    HashFinal(&Context, Expected);
    UINT8 Difference = 0;
    for (UINTN I = 0; I < HashLen; ++I) Difference |= (UINT8)(Expected[I] ^ H[I]);
    if (Difference != 0) Status = EFI_SECURITY_VIOLATION;
  }
  CryptoArenaFree(Db);
  return Status;
}

}  // namespace

// Block is the RSA result, k bytes. The encoded message EM has emBits = ModulusBits - 1 and
// emLen = ceil(emBits / 8) bytes; when emLen is k - 1 the block starts with one zero byte.
//   EM = maskedDB (emLen - hLen - 1) || H (hLen) || BC
EFI_STATUS PssCheckBlock(CONST UINT8* Block, UINTN BlockSize, UINTN ModulusBits, CONST UINT8* Digest, UINTN DigestSize,
                         UINTN SaltSize) {
  HASH_ALGORITHM Algorithm;
  if (Block == nullptr || Digest == nullptr || ModulusBits < 2 || !HashForSize(DigestSize, &Algorithm)) {
    return EFI_SECURITY_VIOLATION;
  }
  const UINTN EmBits = ModulusBits - 1;
  const UINTN EmLen = (EmBits + 7) / 8;
  // Happens when ModulusBits is one more than a multiple of 8: 2049 bits make a 257-byte block but
  // a 256-byte EM.
  if (BlockSize == EmLen + 1) {
    if (Block[0] != 0) return EFI_SECURITY_VIOLATION;
    ++Block;
    --BlockSize;
  }
  // Bounding SaltSize here keeps the length sum in CheckEncoded from overflowing.
  if (BlockSize != EmLen || SaltSize > EmLen) return EFI_SECURITY_VIOLATION;
  return CheckEncoded(Block, EmLen, EmBits, Algorithm, Digest, DigestSize, SaltSize);
}
