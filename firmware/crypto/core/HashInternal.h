// Block functions of the digest algorithms and the layout of HASH_CONTEXT behind the opaque type.
#pragma once

#include "firmware/crypto/Hash.h"

namespace crypto {

// Each compresses Count whole blocks (64 bytes; 128 for SHA-384/512) into State.
void Md5Blocks(UINT32* State, CONST UINT8* Data, UINTN Count);
void Sha1Blocks(UINT32* State, CONST UINT8* Data, UINTN Count);
void Sha256Blocks(UINT32* State, CONST UINT8* Data, UINTN Count);
void Sha512Blocks(UINT64* State, CONST UINT8* Data, UINTN Count);
// The SHA extensions paths; callable only where the CPU has them.
void Sha1BlocksShaNi(UINT32* State, CONST UINT8* Data, UINTN Count);
void Sha256BlocksShaNi(UINT32* State, CONST UINT8* Data, UINTN Count);

struct HashState {
  UINT32 Algorithm;
  UINT32 Buffered;      // bytes waiting in Buffer
  UINT64 LengthLow;     // message length in bytes, 128 bits
  UINT64 LengthHigh;
  union {
    UINT32 Words32[8];
    UINT64 Words64[8];
  } Chain;
  UINT8 Buffer[128];
};
static_assert(sizeof(HashState) <= sizeof(HASH_CONTEXT), "HASH_CONTEXT holds every algorithm's state");

inline UINT32 Rotl32(UINT32 X, unsigned N) { return (X << N) | (X >> (32 - N)); }
inline UINT32 Rotr32(UINT32 X, unsigned N) { return (X >> N) | (X << (32 - N)); }
inline UINT64 Rotr64(UINT64 X, unsigned N) { return (X >> N) | (X << (64 - N)); }
inline UINT32 LoadBe32(CONST UINT8* P) {
  return ((UINT32)P[0] << 24) | ((UINT32)P[1] << 16) | ((UINT32)P[2] << 8) | (UINT32)P[3];
}
inline UINT64 LoadBe64(CONST UINT8* P) { return ((UINT64)LoadBe32(P) << 32) | LoadBe32(P + 4); }
inline UINT32 LoadLe32(CONST UINT8* P) {
  return (UINT32)P[0] | ((UINT32)P[1] << 8) | ((UINT32)P[2] << 16) | ((UINT32)P[3] << 24);
}

}  // namespace crypto
