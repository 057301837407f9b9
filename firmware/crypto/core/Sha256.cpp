// SHA-256 compression function, portable path (FIPS 180-4 section 6.2).
#include "firmware/crypto/core/HashInternal.h"
#include "firmware/crypto/core/Sha256Constants.h"

namespace crypto {

// Folds each 64-byte block into the eight words of State through a 64-word schedule and 64 rounds
// on working copies, whose results are added back before the next block starts.
void Sha256Blocks(UINT32* State, CONST UINT8* Data, UINTN Count) {
  for (; Count != 0; --Count, Data += 64) {
    UINT32 W[64];
    for (unsigned T = 0; T < 16; ++T) W[T] = LoadBe32(Data + 4 * T);
    for (unsigned T = 16; T < 64; ++T) {
      UINT32 S0 = Rotr32(W[T - 15], 7) ^ Rotr32(W[T - 15], 18) ^ (W[T - 15] >> 3);
      UINT32 S1 = Rotr32(W[T - 2], 17) ^ Rotr32(W[T - 2], 19) ^ (W[T - 2] >> 10);
      // Word 16, for example, comes from words 0, 1, 9 and 14.
      W[T] = W[T - 16] + S0 + W[T - 7] + S1;
    }
    UINT32 A = State[0], B = State[1], C = State[2], D = State[3];
    UINT32 E = State[4], F = State[5], G = State[6], H = State[7];
    for (unsigned T = 0; T < 64; ++T) {
      UINT32 T1 = H + (Rotr32(E, 6) ^ Rotr32(E, 11) ^ Rotr32(E, 25)) + ((E & F) ^ (~E & G)) + kSha256K[T] + W[T];
      UINT32 T2 = (Rotr32(A, 2) ^ Rotr32(A, 13) ^ Rotr32(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
      // Shifting from H upwards reads each word before it is overwritten; T1 and T2 already hold
      // what is needed of the old H and A.
      H = G;
      G = F;
      F = E;
      E = D + T1;
      D = C;
      C = B;
      B = A;
      A = T1 + T2;
    }
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    State[4] += E;
    State[5] += F;
    State[6] += G;
    State[7] += H;
  }
}

}  // namespace crypto
