// SHA-1 and SHA-256 compression through the x86 SHA extensions. The state words are kept in the
// register order the instructions expect (ABCD/E for SHA-1, ABEF/CDGH for SHA-256) for the whole
// run of blocks and converted back once at the end.
#include "firmware/crypto/core/ShaNiRounds.h"

#if defined(__x86_64__) || defined(__i386__)

namespace crypto {

// Four SHA-1 rounds of group G (0..19) with W[G] in Msg[G & 3]; the message schedule for the
// groups that follow is advanced in the same step (sha1msg1 three groups ahead, xor two ahead,
// sha1msg2 one ahead).
#define SHA1_GROUP(G, ECur, ENext)                                                   \
  do {                                                                               \
    if ((G) == 0) ECur = _mm_add_epi32(ECur, Msg[0]);                                \
    else ECur = _mm_sha1nexte_epu32(ECur, Msg[(G) & 3]);                             \
    ENext = Abcd;                                                                    \
    if ((G) >= 3 && (G) <= 18) Msg[((G) + 1) & 3] = _mm_sha1msg2_epu32(Msg[((G) + 1) & 3], Msg[(G) & 3]); \
    Abcd = _mm_sha1rnds4_epu32(Abcd, ECur, (G) / 5);                                 \
    if ((G) >= 1 && (G) <= 16) Msg[((G) - 1) & 3] = _mm_sha1msg1_epu32(Msg[((G) - 1) & 3], Msg[(G) & 3]); \
    if ((G) >= 2 && (G) <= 17) Msg[((G) - 2) & 3] = _mm_xor_si128(Msg[((G) - 2) & 3], Msg[(G) & 3]); \
  } while (0)

SHA_TARGET void Sha1BlocksShaNi(UINT32* State, CONST UINT8* Data, UINTN Count) {
  const __m128i ByteSwap = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
  __m128i Abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State)), 0x1B);
  __m128i E0 = _mm_set_epi32((int)State[4], 0, 0, 0);
  __m128i E1;
  for (; Count != 0; --Count, Data += 64) {
    __m128i AbcdSave = Abcd, ESave = E0;
    __m128i Msg[4];
    for (int I = 0; I < 4; ++I)
      Msg[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * I)), ByteSwap);
    SHA1_GROUP(0, E0, E1);
    SHA1_GROUP(1, E1, E0);
    SHA1_GROUP(2, E0, E1);
    SHA1_GROUP(3, E1, E0);
    SHA1_GROUP(4, E0, E1);
    SHA1_GROUP(5, E1, E0);
    SHA1_GROUP(6, E0, E1);
    SHA1_GROUP(7, E1, E0);
    SHA1_GROUP(8, E0, E1);
    SHA1_GROUP(9, E1, E0);
    SHA1_GROUP(10, E0, E1);
    SHA1_GROUP(11, E1, E0);
    SHA1_GROUP(12, E0, E1);
    SHA1_GROUP(13, E1, E0);
    SHA1_GROUP(14, E0, E1);
    SHA1_GROUP(15, E1, E0);
    SHA1_GROUP(16, E0, E1);
    SHA1_GROUP(17, E1, E0);
    SHA1_GROUP(18, E0, E1);
    SHA1_GROUP(19, E1, E0);
    E0 = _mm_sha1nexte_epu32(E0, ESave);
    Abcd = _mm_add_epi32(Abcd, AbcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), _mm_shuffle_epi32(Abcd, 0x1B));
  State[4] = (UINT32)_mm_extract_epi32(E0, 3);
}

#undef SHA1_GROUP

SHA_TARGET void Sha256BlocksShaNi(UINT32* State, CONST UINT8* Data, UINTN Count) {
  __m128i Abef, Cdgh;
  Sha256NiEnter(State, &Abef, &Cdgh);
  for (; Count != 0; --Count, Data += 64) SHA256_NI_BLOCK(Data, (void));
  Sha256NiLeave(Abef, Cdgh, State);
}

}  // namespace crypto

#else

namespace crypto {
void Sha1BlocksShaNi(UINT32* State, CONST UINT8* Data, UINTN Count) { Sha1Blocks(State, Data, Count); }
void Sha256BlocksShaNi(UINT32* State, CONST UINT8* Data, UINTN Count) { Sha256Blocks(State, Data, Count); }
}  // namespace crypto

#endif
