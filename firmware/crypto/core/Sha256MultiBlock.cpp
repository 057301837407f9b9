// SHA-256 of many equal-size messages at once: 16 messages side by side in the 32-bit lanes of
// AVX-512 registers (FIPS 180-4 section 6.2, the same rounds as the portable path, one lane per
// message). Optionally one more message runs through the SHA extensions in the same loop: its
// rounds depend on each other and leave most of the vector units idle, so the 16-lane rounds
// fill the gaps and both finish in little more than the time of the single stream.
#include "firmware/crypto/core/ShaNiRounds.h"

#if defined(__x86_64__)

// GCC 12's AVX-512 headers start some intrinsics from an "undefined" register value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define MB_TARGET __attribute__((target("avx512f,avx512bw,sha,sse4.1,ssse3")))
#define MB_INLINE MB_TARGET __attribute__((always_inline)) inline

namespace crypto {
namespace {

constexpr UINT32 kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

MB_INLINE __m512i Xor3(__m512i A, __m512i B, __m512i C) { return _mm512_ternarylogic_epi32(A, B, C, 0x96); }

// Rows R[j] (16 words of message j) to columns R[t] (word t of every message).
MB_INLINE void Transpose16(__m512i* R) {
  __m512i T[16];
#pragma GCC unroll 16
  for (int I = 0; I < 16; I += 2) {
    T[I] = _mm512_unpacklo_epi32(R[I], R[I + 1]);
    T[I + 1] = _mm512_unpackhi_epi32(R[I], R[I + 1]);
  }
#pragma GCC unroll 16
  for (int I = 0; I < 16; I += 4) {
    R[I] = _mm512_unpacklo_epi64(T[I], T[I + 2]);
    R[I + 1] = _mm512_unpackhi_epi64(T[I], T[I + 2]);
    R[I + 2] = _mm512_unpacklo_epi64(T[I + 1], T[I + 3]);
    R[I + 3] = _mm512_unpackhi_epi64(T[I + 1], T[I + 3]);
  }
#pragma GCC unroll 16
  for (int I = 0; I < 4; ++I) {
    T[I] = _mm512_shuffle_i32x4(R[I], R[I + 4], 0x88);
    T[I + 4] = _mm512_shuffle_i32x4(R[I], R[I + 4], 0xDD);
    T[I + 8] = _mm512_shuffle_i32x4(R[I + 8], R[I + 12], 0x88);
    T[I + 12] = _mm512_shuffle_i32x4(R[I + 8], R[I + 12], 0xDD);
  }
#pragma GCC unroll 16
  for (int I = 0; I < 4; ++I) {
    R[I] = _mm512_shuffle_i32x4(T[I], T[I + 8], 0x88);
    R[I + 8] = _mm512_shuffle_i32x4(T[I], T[I + 8], 0xDD);
    R[I + 4] = _mm512_shuffle_i32x4(T[I + 4], T[I + 12], 0x88);
    R[I + 12] = _mm512_shuffle_i32x4(T[I + 4], T[I + 12], 0xDD);
  }
}

// W[U] + K[U] for round U, extending the schedule ring (16 words) in place from round 16 on.
MB_INLINE __m512i ScheduleWord(__m512i* W, unsigned U) {
  if (U >= 16) {
    __m512i W15 = W[(U - 15) & 15], W2 = W[(U - 2) & 15];
    __m512i S0 = Xor3(_mm512_ror_epi32(W15, 7), _mm512_ror_epi32(W15, 18), _mm512_srli_epi32(W15, 3));
    __m512i S1 = Xor3(_mm512_ror_epi32(W2, 17), _mm512_ror_epi32(W2, 19), _mm512_srli_epi32(W2, 10));
    W[U & 15] = _mm512_add_epi32(_mm512_add_epi32(W[U & 15], W[(U - 7) & 15]), _mm512_add_epi32(S0, S1));
  }
  return _mm512_add_epi32(W[U & 15], _mm512_set1_epi32((int)kSha256K[U]));
}

// One round on the 16 lanes; the callers rotate the names instead of moving values.
#define MB_ROUND(A, B, C, D, E, F, G, H, Kw)                                                                    \
  do {                                                                                                          \
    __m512i T1_ = _mm512_add_epi32(                                                                             \
        _mm512_add_epi32(H, Xor3(_mm512_ror_epi32(E, 6), _mm512_ror_epi32(E, 11), _mm512_ror_epi32(E, 25))),    \
        _mm512_add_epi32(_mm512_ternarylogic_epi32(E, F, G, 0xCA), Kw));                                        \
    __m512i T2_ = _mm512_add_epi32(Xor3(_mm512_ror_epi32(A, 2), _mm512_ror_epi32(A, 13), _mm512_ror_epi32(A, 22)), \
                                   _mm512_ternarylogic_epi32(A, B, C, 0xE8));                                   \
    D = _mm512_add_epi32(D, T1_);                                                                               \
    H = _mm512_add_epi32(T1_, T2_);                                                                             \
  } while (0)

// Round T + R (R a constant 0..7) of a run of eight from T: the names rotate by one each round
// and are back in place after eight.
#define MB_ROUND_OF_EIGHT(R)                                                          \
  do {                                                                                \
    if ((R) == 0) MB_ROUND(A, B, C, D, E, F, G, H, ScheduleWord(W, T));               \
    if ((R) == 1) MB_ROUND(H, A, B, C, D, E, F, G, ScheduleWord(W, T + 1));           \
    if ((R) == 2) MB_ROUND(G, H, A, B, C, D, E, F, ScheduleWord(W, T + 2));           \
    if ((R) == 3) MB_ROUND(F, G, H, A, B, C, D, E, ScheduleWord(W, T + 3));           \
    if ((R) == 4) MB_ROUND(E, F, G, H, A, B, C, D, ScheduleWord(W, T + 4));           \
    if ((R) == 5) MB_ROUND(D, E, F, G, H, A, B, C, ScheduleWord(W, T + 5));           \
    if ((R) == 6) MB_ROUND(C, D, E, F, G, H, A, B, ScheduleWord(W, T + 6));           \
    if ((R) == 7) MB_ROUND(B, C, D, E, F, G, H, A, ScheduleWord(W, T + 7));           \
  } while (0)

// Eight 16-lane rounds from T spread over the single-stream blocks of one step: with one block,
// two rounds after every four groups; with two blocks, one round after every four groups of each.
#define BETWEEN_ONE_OF_ONE(Q) \
  do {                        \
    MB_ROUND_OF_EIGHT(2 * (Q));     \
    MB_ROUND_OF_EIGHT(2 * (Q) + 1); \
  } while (0)
#define BETWEEN_FIRST_OF_TWO(Q) MB_ROUND_OF_EIGHT(Q)
#define BETWEEN_SECOND_OF_TWO(Q) MB_ROUND_OF_EIGHT((Q) + 4)

// Digests of the lanes out of the state (word k of lane j in S[k], lane j).
MB_INLINE void StoreDigests(CONST __m512i* S, UINTN Lanes, UINT8* Digests) {
  alignas(64) UINT32 Words[8][16];
  for (int K = 0; K < 8; ++K) _mm512_store_si512(Words[K], S[K]);
  for (UINTN J = 0; J < Lanes; ++J) {
    for (int K = 0; K < 8; ++K) {
      UINT32 V = Words[K][J];
      UINT8* Out = Digests + 32 * J + 4 * K;
      Out[0] = (UINT8)(V >> 24);
      Out[1] = (UINT8)(V >> 16);
      Out[2] = (UINT8)(V >> 8);
      Out[3] = (UINT8)V;
    }
  }
}

}  // namespace

MB_TARGET void Sha256DigestBlocksAvx512(CONST UINT8* Blocks, UINTN BlockSize, UINTN BlockCount, UINT8* Digests,
                                        BlockFeed* Feed, UINT32* State) {
  const __m512i ByteSwap = _mm512_broadcast_i32x4(_mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL));
  // Every message has BlockSize bytes, so all share one padding block: 0x80, zeros, bit length.
  UINT32 Padding[16] = {0x80000000u};
  for (int I = 1; I < 16; ++I) Padding[I] = 0;
  UINT64 Bits = (UINT64)BlockSize * 8;
  Padding[14] = (UINT32)(Bits >> 32);
  Padding[15] = (UINT32)Bits;

  UINTN BlocksPerMessage = BlockSize / 64;
  // Work left in units of eight 16-lane rounds, to spread the single stream evenly over it.
  UINT64 UnitsLeft = (UINT64)((BlockCount + 15) / 16) * (BlocksPerMessage + 1) * 8;
  __m128i Abef = _mm_setzero_si128(), Cdgh = _mm_setzero_si128();
  if (Feed != nullptr) Sha256NiEnter(State, &Abef, &Cdgh);

  for (UINTN First = 0; First < BlockCount; First += 16) {
    UINTN Lanes = BlockCount - First < 16 ? BlockCount - First : 16;
    CONST UINT8* Lane[16];
    for (UINTN J = 0; J < 16; ++J) Lane[J] = Blocks + (First + (J < Lanes ? J : Lanes - 1)) * BlockSize;
    __m512i S[8];
    for (int K = 0; K < 8; ++K) S[K] = _mm512_set1_epi32((int)kInitial[K]);
    for (UINTN N = 0; N <= BlocksPerMessage; ++N) {
      alignas(64) __m512i W[16];
      if (N < BlocksPerMessage) {
        __m512i Rows[16];
#pragma GCC unroll 16
        for (int J = 0; J < 16; ++J) Rows[J] = _mm512_loadu_si512(Lane[J] + 64 * N);
        Transpose16(Rows);
#pragma GCC unroll 16
        for (int J = 0; J < 16; ++J) W[J] = _mm512_shuffle_epi8(Rows[J], ByteSwap);
      } else {
        for (int J = 0; J < 16; ++J) W[J] = _mm512_set1_epi32((int)Padding[J]);
      }
      __m512i A = S[0], B = S[1], C = S[2], D = S[3], E = S[4], F = S[5], G = S[6], H = S[7];
      for (unsigned T = 0; T < 64; T += 8, --UnitsLeft) {
        UINT64 StreamLeft = Feed != nullptr ? Feed->BlocksLeft : 0;
        if (StreamLeft > UnitsLeft) {
          CONST UINT8* StreamFirst = Feed->Next();
          CONST UINT8* StreamSecond = Feed->Next();
          SHA256_NI_BLOCK(StreamFirst, BETWEEN_FIRST_OF_TWO);
          SHA256_NI_BLOCK(StreamSecond, BETWEEN_SECOND_OF_TWO);
        } else if (StreamLeft != 0) {
          CONST UINT8* Only = Feed->Next();
          SHA256_NI_BLOCK(Only, BETWEEN_ONE_OF_ONE);
        } else {
          MB_ROUND_OF_EIGHT(0);
          MB_ROUND_OF_EIGHT(1);
          MB_ROUND_OF_EIGHT(2);
          MB_ROUND_OF_EIGHT(3);
          MB_ROUND_OF_EIGHT(4);
          MB_ROUND_OF_EIGHT(5);
          MB_ROUND_OF_EIGHT(6);
          MB_ROUND_OF_EIGHT(7);
        }
      }
      S[0] = _mm512_add_epi32(S[0], A);
      S[1] = _mm512_add_epi32(S[1], B);
      S[2] = _mm512_add_epi32(S[2], C);
      S[3] = _mm512_add_epi32(S[3], D);
      S[4] = _mm512_add_epi32(S[4], E);
      S[5] = _mm512_add_epi32(S[5], F);
      S[6] = _mm512_add_epi32(S[6], G);
      S[7] = _mm512_add_epi32(S[7], H);
    }
    StoreDigests(S, Lanes, Digests + 32 * First);
  }
  if (Feed == nullptr) return;
  // The single stream's blocks beyond the multi-block work.
  while (Feed->BlocksLeft != 0) {
    CONST UINT8* Only = Feed->Next();
    SHA256_NI_BLOCK(Only, (void));
  }
  Sha256NiLeave(Abef, Cdgh, State);
}

}  // namespace crypto

#else

namespace crypto {
// Not reached: the AVX-512 switch stays off where this path does not exist.
void Sha256DigestBlocksAvx512(CONST UINT8*, UINTN, UINTN, UINT8*, BlockFeed*, UINT32*) {}
}  // namespace crypto

#endif
