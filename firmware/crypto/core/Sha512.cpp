// SHA-512 compression function (FIPS 180-4 section 6.4), also serving SHA-384. The rounds are
// unrolled eight at a time with the variables renamed instead of moved, and the message schedule
// kept in a 16-word ring.
#include "firmware/crypto/core/HashInternal.h"

namespace crypto {
namespace {

// Folds whole 128-byte blocks into eight 64-bit chaining words, one block after another. For each
// block, Sha512Blocks copies State into working variables, runs 80 rounds over them and adds the
// result back into State. The first 16 rounds take their words straight from the block; the other
// 64 extend the ring in place, each from words left by earlier rounds, so the rounds must run in
// order. Starting values and message padding are not applied here: State must already hold a
// chaining value and Data must hold Count full blocks.
constexpr UINT64 kK[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
    0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
    0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
    0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
    0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
    0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
    0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
    0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
    0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
    0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
    0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
    0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
    0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

inline UINT64 BigSigma0(UINT64 X) { return Rotr64(X, 28) ^ Rotr64(X, 34) ^ Rotr64(X, 39); }
inline UINT64 BigSigma1(UINT64 X) { return Rotr64(X, 14) ^ Rotr64(X, 18) ^ Rotr64(X, 41); }
// The last term is a shift, not a rotation, so the low 7 bits of X drop out of it: X = 1 gives
// bits 63 and 56 from the rotations and nothing from the shift.
inline UINT64 SmallSigma0(UINT64 X) { return Rotr64(X, 1) ^ Rotr64(X, 8) ^ (X >> 7); }
inline UINT64 SmallSigma1(UINT64 X) { return Rotr64(X, 19) ^ Rotr64(X, 61) ^ (X >> 6); }

}  // namespace

// One round with the roles of the eight variables given by the caller; W is the value of W[t].
#define SHA512_ROUND(a, b, c, d, e, f, g, h, T, Wt)                                      \
  do {                                                                                   \
    UINT64 T1 = h + BigSigma1(e) + (((f ^ g) & e) ^ g) + kK[T] + (Wt);                    \
    UINT64 T2 = BigSigma0(a) + ((a & b) | ((a | b) & c));                                \
    d += T1;                                                                             \
    h = T1 + T2;                                                                         \
  } while (0)

// W[t] for t >= 16 in the ring of the last 16 words.
#define SHA512_SCHEDULE(T)                                                                             \
  (W[(T) & 15] += SmallSigma1(W[((T) - 2) & 15]) + W[((T) - 7) & 15] + SmallSigma0(W[((T) - 15) & 15]))

// Count is in blocks, not bytes; with zero, State stays as it was and Data is not read.
void Sha512Blocks(UINT64* State, CONST UINT8* Data, UINTN Count) {
  for (; Count != 0; --Count, Data += 128) {
    // Sixteen words are enough because the schedule reaches back no further than t-16, and that
    // word sits in the very slot W[t] replaces.
    UINT64 W[16];
    UINT64 A = State[0], B = State[1], C = State[2], D = State[3];
    UINT64 E = State[4], F = State[5], G = State[6], H = State[7];
    for (unsigned T = 0; T < 16; T += 8) {
      // Each pass loads only the eight words its rounds use; the pass with T = 8 reads bytes 64 to
      // 127.
      for (unsigned I = 0; I < 8; ++I) W[T + I] = LoadBe64(Data + 8 * (T + I));
      // A round writes only its fourth and eighth arguments: here D gains T1 and H becomes the new
      // first variable. The next call therefore lists H first, and after eight calls every name is
      // back in its own role, which is why T steps by 8.
      SHA512_ROUND(A, B, C, D, E, F, G, H, T + 0, W[T + 0]);
      SHA512_ROUND(H, A, B, C, D, E, F, G, T + 1, W[T + 1]);
      SHA512_ROUND(G, H, A, B, C, D, E, F, T + 2, W[T + 2]);
      SHA512_ROUND(F, G, H, A, B, C, D, E, T + 3, W[T + 3]);
      SHA512_ROUND(E, F, G, H, A, B, C, D, T + 4, W[T + 4]);
      SHA512_ROUND(D, E, F, G, H, A, B, C, T + 5, W[T + 5]);
      SHA512_ROUND(C, D, E, F, G, H, A, B, T + 6, W[T + 6]);
      SHA512_ROUND(B, C, D, E, F, G, H, A, T + 7, W[T + 7]);
    }
    for (unsigned T = 16; T < 80; T += 8) {
      // The schedule expression modifies the ring, so the round macro must expand its Wt argument
      // exactly once. For T = 16, slot 0 still holds W[0] and gains terms from slots 14, 9 and 1.
      SHA512_ROUND(A, B, C, D, E, F, G, H, T + 0, SHA512_SCHEDULE(T + 0));
      SHA512_ROUND(H, A, B, C, D, E, F, G, T + 1, SHA512_SCHEDULE(T + 1));
      // For T = 16 this is word 18, which reads slot 0 as its t-2 term, so the word made two
      // rounds earlier must already be there.
      SHA512_ROUND(G, H, A, B, C, D, E, F, T + 2, SHA512_SCHEDULE(T + 2));
      SHA512_ROUND(F, G, H, A, B, C, D, E, T + 3, SHA512_SCHEDULE(T + 3));
      SHA512_ROUND(E, F, G, H, A, B, C, D, T + 4, SHA512_SCHEDULE(T + 4));
      SHA512_ROUND(D, E, F, G, H, A, B, C, T + 5, SHA512_SCHEDULE(T + 5));
      SHA512_ROUND(C, D, E, F, G, H, A, B, T + 6, SHA512_SCHEDULE(T + 6));
      SHA512_ROUND(B, C, D, E, F, G, H, A, T + 7, SHA512_SCHEDULE(T + 7));
    }
    // State has kept the chaining value from before the block until now. Sums wrap modulo 2^64,
    // and no reordering is needed since 80 rounds are ten full turns of the names.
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

#undef SHA512_ROUND
#undef SHA512_SCHEDULE

}  // namespace crypto
