// SHA-1 compression function, portable path (FIPS 180-4 section 6.1).
#include "firmware/crypto/core/HashInternal.h"

namespace crypto {

// Folds each 64-byte block into the five words of State: the block is expanded to 80 schedule
// words, 80 rounds run on working copies, and the results are added back. The next block starts
// from that sum, and a Count of 0 leaves State unchanged.
void Sha1Blocks(UINT32* State, CONST UINT8* Data, UINTN Count) {
  for (; Count != 0; --Count, Data += 64) {
    UINT32 W[80];
    for (unsigned T = 0; T < 16; ++T) W[T] = LoadBe32(Data + 4 * T);
    for (unsigned T = 16; T < 80; ++T) W[T] = Rotl32(W[T - 3] ^ W[T - 8] ^ W[T - 14] ^ W[T - 16], 1);
    UINT32 A = State[0], B = State[1], C = State[2], D = State[3], E = State[4];
    for (unsigned T = 0; T < 80; ++T) {
      UINT32 F, K;
      if (T < 20) {
        F = (B & C) | (~B & D);
        K = 0x5a827999;
      } else if (T < 40) {
        F = B ^ C ^ D;
        K = 0x6ed9eba1;
      } else if (T < 60) {
        F = (B & C) | (B & D) | (C & D);
        K = 0x8f1bbcdc;
      } else {
        F = B ^ C ^ D;
        K = 0xca62c1d6;
      }
      // Computed before the shift below, which overwrites the old E and A.
      UINT32 Temp = Rotl32(A, 5) + F + E + K + W[T];
      E = D;
      D = C;
      C = Rotl32(B, 30);
      B = A;
      A = Temp;
    }
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    State[4] += E;
  }
}

}  // namespace crypto
