// SHA-256 rounds through the x86 SHA extensions, shared by the single-stream path and the pass
// that runs one stream next to the multi-block digests. The state is kept as the instructions
// want it (ABEF/CDGH, FIPS 180-4 working variables a..h) between blocks.
#pragma once

#include "firmware/crypto/core/HashInternal.h"
#include "firmware/crypto/core/Sha256Constants.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define SHA_INLINE SHA_TARGET __attribute__((always_inline)) inline

namespace crypto {

// Four SHA-256 rounds of group G (0..15) with W[4G..4G+3] in Msg[G & 3]; sha256msg2 completes the
// schedule one group ahead, sha256msg1 starts it three groups ahead.
#define SHA256_NI_GROUP(G, Abef, Cdgh, Msg)                                                                   \
  do {                                                                                                        \
    __m128i Wk_ = _mm_add_epi32(Msg[(G) & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * (G)))); \
    Cdgh = _mm_sha256rnds2_epu32(Cdgh, Abef, Wk_);                                                            \
    if ((G) >= 3 && (G) <= 14) {                                                                              \
      __m128i Tmp_ = _mm_alignr_epi8(Msg[(G) & 3], Msg[((G) - 1) & 3], 4);                                    \
      Msg[((G) + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(Msg[((G) + 1) & 3], Tmp_), Msg[(G) & 3]);       \
    }                                                                                                         \
    Abef = _mm_sha256rnds2_epu32(Abef, Cdgh, _mm_shuffle_epi32(Wk_, 0x0E));                                   \
    if ((G) >= 1 && (G) <= 12) Msg[((G) - 1) & 3] = _mm_sha256msg1_epu32(Msg[((G) - 1) & 3], Msg[(G) & 3]);   \
  } while (0)

// One block: 16 groups with Between(Q) (work of the caller's, Q 0..3, or nothing: (void)) after
// every fourth group; Abef/Cdgh advance by the block at Block.
#define SHA256_NI_QUARTER(Q, Between)                    \
  SHA256_NI_GROUP(4 * (Q), Abef, Cdgh, Msg);             \
  SHA256_NI_GROUP(4 * (Q) + 1, Abef, Cdgh, Msg);         \
  SHA256_NI_GROUP(4 * (Q) + 2, Abef, Cdgh, Msg);         \
  SHA256_NI_GROUP(4 * (Q) + 3, Abef, Cdgh, Msg);         \
  Between(Q)
#define SHA256_NI_BLOCK(Block, Between)          \
  do {                                           \
    __m128i AbefSave_ = Abef, CdghSave_ = Cdgh;  \
    __m128i Msg[4];                              \
    Sha256NiLoad(Msg, (Block));                  \
    SHA256_NI_QUARTER(0, Between);               \
    SHA256_NI_QUARTER(1, Between);               \
    SHA256_NI_QUARTER(2, Between);               \
    SHA256_NI_QUARTER(3, Between);               \
    Abef = _mm_add_epi32(Abef, AbefSave_);       \
    Cdgh = _mm_add_epi32(Cdgh, CdghSave_);       \
  } while (0)

// The 16 message words of a block as four big-endian vectors.
SHA_INLINE void Sha256NiLoad(__m128i* Msg, CONST UINT8* Block) {
  const __m128i ByteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
#pragma GCC unroll 4
  for (int I = 0; I < 4; ++I)
    Msg[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Block + 16 * I)), ByteSwap);
}

// State words a..h to and from the register order of sha256rnds2.
SHA_INLINE void Sha256NiEnter(CONST UINT32* State, __m128i* Abef, __m128i* Cdgh) {
  __m128i Tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State)), 0xB1);        // CDAB
  __m128i Efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State + 4)), 0x1B);   // EFGH
  *Abef = _mm_alignr_epi8(Tmp, Efgh, 8);
  *Cdgh = _mm_blend_epi16(Efgh, Tmp, 0xF0);
}

SHA_INLINE void Sha256NiLeave(__m128i Abef, __m128i Cdgh, UINT32* State) {
  __m128i Tmp = _mm_shuffle_epi32(Abef, 0x1B);  // FEBA
  Cdgh = _mm_shuffle_epi32(Cdgh, 0xB1);         // DCHG
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), _mm_blend_epi16(Tmp, Cdgh, 0xF0));   // DCBA
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State + 4), _mm_alignr_epi8(Cdgh, Tmp, 8));  // HGFE
}

}  // namespace crypto

#endif
