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

// The whole 64-byte blocks of one message given as bytes already buffered plus a list of ranges,
// handed out one at a time without copying where a block lies inside one range. A block that
// straddles ranges (or starts with the buffered bytes) is assembled in one of two bounce
// buffers, so the last two blocks handed out stay valid together.
struct BlockFeed {
  CONST VOID* CONST* Addresses;
  CONST UINTN* Lengths;
  UINTN RangeCount;
  UINTN Range;       // current range
  UINTN Offset;      // bytes of it already handed out
  CONST UINT8* Pending;  // bytes before the first range (the context's buffer)
  UINTN PendingBytes;
  UINT64 BlocksLeft;  // whole blocks not yet handed out
  UINT8 Bounce[2][64];
  UINT32 Turn;

  // The next whole block; only when BlocksLeft is not 0.
  CONST UINT8* Next() {
    --BlocksLeft;
    while (Offset == Lengths[Range] && PendingBytes == 0) {
      ++Range;
      Offset = 0;
    }
    if (PendingBytes == 0 && Lengths[Range] - Offset >= 64) {
      CONST UINT8* Block = static_cast<CONST UINT8*>(Addresses[Range]) + Offset;
      Offset += 64;
      return Block;
    }
    UINT8* Block = Bounce[Turn];
    Turn ^= 1;
    UINTN Filled = 0;
    for (; Filled < PendingBytes; ++Filled) Block[Filled] = Pending[Filled];
    PendingBytes = 0;
    while (Filled < 64) {
      if (Offset == Lengths[Range]) {
        ++Range;
        Offset = 0;
        continue;
      }
      Block[Filled++] = static_cast<CONST UINT8*>(Addresses[Range])[Offset++];
    }
    return Block;
  }
};

// SHA-256 of BlockCount consecutive blocks of BlockSize bytes (a multiple of 64), 32 bytes each
// into Digests, 16 blocks at a time with AVX-512. With Feed (and the SHA extensions), the
// message of Feed is compressed into State (a..h) in the same pass, through the SHA extensions,
// interleaved with the 16-block rounds; every block of Feed is consumed.
void Sha256DigestBlocksAvx512(CONST UINT8* Blocks, UINTN BlockSize, UINTN BlockCount, UINT8* Digests,
                              BlockFeed* Feed, UINT32* State);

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
