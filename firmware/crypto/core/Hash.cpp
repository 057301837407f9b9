// The digest interface over the five algorithms: buffering, padding (FIPS 180-4 section 5.1,
// RFC 1321 section 3.1) and output byte order.
#include "firmware/crypto/core/HashInternal.h"

namespace crypto {
namespace {

// Both switches start off, so the plain routines run until a setter turns a faster path on. They
// are shared by every context and read again at each use, so a change applies to messages already
// in progress.
BOOLEAN gUseShaExtensions = FALSE;
BOOLEAN gUseAvx512 = FALSE;

enum class Order : UINT8 { BigEndian, LittleEndian };

// One row per HASH_ALGORITHM value, in enum order.
struct AlgorithmInfo {
  UINT8 BlockSize;    // 64 or 128
  UINT8 DigestSize;
  UINT8 LengthBytes;  // size of the length field that ends the padding
  UINT8 WordBytes;    // 4 or 8: width of a chaining word
  Order ByteOrder;
  // Held as 64-bit values for all algorithms; the 32-bit ones use the low half, and entries a row
  // leaves out are zero.
  UINT64 Initial[8];
};

constexpr AlgorithmInfo kAlgorithms[] = {
    // SHA-1
    {64, 20, 8, 4, Order::BigEndian, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0}},
    // SHA-256
    {64, 32, 8, 4, Order::BigEndian,
     {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}},
    // SHA-384
    {128, 48, 16, 8, Order::BigEndian,
     {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
      0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL}},
    // SHA-512
    {128, 64, 16, 8, Order::BigEndian,
     {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
      0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL}},
    // MD5
    {64, 16, 8, 4, Order::LittleEndian, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}},
};
constexpr UINTN kAlgorithmCount = sizeof(kAlgorithms) / sizeof(kAlgorithms[0]);

// The state lives inside the caller's opaque array, so HashState must fit in its 480 bytes.
HashState* StateOf(HASH_CONTEXT* Context) { return reinterpret_cast<HashState*>(Context); }

// Taking the code as unsigned turns a negative enum value into a large one, so a single comparison
// rejects both ends.
const AlgorithmInfo* InfoOf(UINT32 Algorithm) {
  return Algorithm < kAlgorithmCount ? &kAlgorithms[Algorithm] : nullptr;
}

// Count is in blocks of the algorithm's own size, not bytes. SHA-384 shares the SHA-512 routine
// because the two differ only in initial values and digest length.
void Compress(HashState* S, CONST UINT8* Data, UINTN Count) {
  switch (S->Algorithm) {
    case HashSha1:
      if (gUseShaExtensions) Sha1BlocksShaNi(S->Chain.Words32, Data, Count);
      else Sha1Blocks(S->Chain.Words32, Data, Count);
      break;
    case HashSha256:
      if (gUseShaExtensions) Sha256BlocksShaNi(S->Chain.Words32, Data, Count);
      else Sha256Blocks(S->Chain.Words32, Data, Count);
      break;
    case HashSha384:
    case HashSha512:
      Sha512Blocks(S->Chain.Words64, Data, Count);
      break;
    case HashMd5:
      Md5Blocks(S->Chain.Words32, Data, Count);
      break;
    default:
      break;
  }
}

// A Size of 0 touches neither pointer, which HashUpdate relies on when Data is null.
void CopyBytes(UINT8* To, CONST UINT8* From, UINTN Size) {
  for (UINTN I = 0; I < Size; ++I) To[I] = From[I];
}

}  // namespace
}  // namespace crypto

using namespace crypto;

VOID HashUseShaExtensions(BOOLEAN Enable) { gUseShaExtensions = Enable ? TRUE : FALSE; }
// The 16-block path exists only in 64-bit builds; elsewhere the switch stays off.
VOID HashUseAvx512(BOOLEAN Enable) {
#if defined(__x86_64__)
  gUseAvx512 = Enable ? TRUE : FALSE;
#else
  (VOID) Enable;
#endif
}

UINTN HashDigestSize(HASH_ALGORITHM Algorithm) {
  const AlgorithmInfo* Info = InfoOf((UINT32)Algorithm);
  return Info != nullptr ? Info->DigestSize : 0;
}

BOOLEAN HashInit(HASH_CONTEXT* Context, HASH_ALGORITHM Algorithm) {
  const AlgorithmInfo* Info = InfoOf((UINT32)Algorithm);
  if (Context == nullptr || Info == nullptr) return FALSE;
  HashState* S = StateOf(Context);
  S->Algorithm = (UINT32)Algorithm;
  S->Buffered = 0;
  S->LengthLow = 0;
  S->LengthHigh = 0;
  for (unsigned I = 0; I < 8; ++I) {
    if (Info->WordBytes == 4) {
      S->Chain.Words32[I] = (UINT32)Info->Initial[I];
    } else {
      S->Chain.Words64[I] = Info->Initial[I];
    }
  }
  return TRUE;
}

VOID HashUpdate(HASH_CONTEXT* Context, CONST VOID* Data, UINTN Size) {
  if (Context == nullptr || (Data == nullptr && Size != 0)) return;
  HashState* S = StateOf(Context);
  const AlgorithmInfo* Info = InfoOf(S->Algorithm);
  if (Info == nullptr) return;
  CONST UINT8* In = static_cast<CONST UINT8*>(Data);
  UINT64 OldLow = S->LengthLow;
  S->LengthLow += Size;
  // An unsigned sum smaller than its old value has wrapped, so the carry moves into the high half
  // of the byte count.
  if (S->LengthLow < OldLow) ++S->LengthHigh;

  UINTN Block = Info->BlockSize;
  // Top up a partial block first, since message order must be kept. With 10 bytes buffered and 100
  // arriving for SHA-256, 54 complete the block and the other 46 end up in the buffer.
  if (S->Buffered != 0) {
    UINTN Take = Block - S->Buffered;
    if (Take > Size) Take = Size;
    CopyBytes(S->Buffer + S->Buffered, In, Take);
    S->Buffered += (UINT32)Take;
    In += Take;
    Size -= Take;
    if (S->Buffered < Block) return;
    Compress(S, S->Buffer, 1);
    S->Buffered = 0;
  }
  // Whole blocks are compressed straight from the caller's memory, without passing through the
  // buffer.
  if (Size >= Block) {
    UINTN Whole = Size / Block;
    Compress(S, In, Whole);
    In += Whole * Block;
    Size -= Whole * Block;
  }
  // Fewer than Block bytes remain and the buffer is empty here. Buffered therefore stays below
  // Block between calls, which leaves HashFinal room for its 0x80 byte.
  CopyBytes(S->Buffer, In, Size);
  S->Buffered = (UINT32)Size;
}

VOID HashFinal(HASH_CONTEXT* Context, UINT8* Digest) {
  if (Context == nullptr || Digest == nullptr) return;
  HashState* S = StateOf(Context);
  const AlgorithmInfo* Info = InfoOf(S->Algorithm);
  if (Info == nullptr) return;
  UINTN Block = Info->BlockSize;
  // Bit length as a 128-bit count; 64-bit algorithms use its low half.
  UINT64 BitsLow = S->LengthLow << 3;
  // The three bits shifted out of the low half move up: a length of 2^61 bytes gives BitsLow 0 and
  // BitsHigh 1.
  UINT64 BitsHigh = (S->LengthHigh << 3) | (S->LengthLow >> 61);

  UINTN Used = S->Buffered;
  S->Buffer[Used++] = 0x80;
  // The length field must end the last block. For SHA-256, 55 buffered bytes make Used 56 and
  // still fit; 56 make it 57, so this block is zero-filled and compressed and the length goes into
  // another.
  if (Used > Block - Info->LengthBytes) {
    for (; Used < Block; ++Used) S->Buffer[Used] = 0;
    Compress(S, S->Buffer, 1);
    Used = 0;
  }
  for (; Used < Block; ++Used) S->Buffer[Used] = 0;
  UINT8* Length = S->Buffer + Block - Info->LengthBytes;
  if (Info->ByteOrder == Order::LittleEndian) {
    for (unsigned I = 0; I < 8; ++I) Length[I] = (UINT8)(BitsLow >> (8 * I));
  } else {
    UINT8* Tail = S->Buffer + Block;
    // Written backwards from the block's end, lowest byte last; a 16-byte field takes its high
    // half in the eight bytes before.
    for (unsigned I = 0; I < 8; ++I) Tail[-1 - (int)I] = (UINT8)(BitsLow >> (8 * I));
    if (Info->LengthBytes == 16) {
      for (unsigned I = 0; I < 8; ++I) Tail[-9 - (int)I] = (UINT8)(BitsHigh >> (8 * I));
    }
  }
  Compress(S, S->Buffer, 1);

  // DigestSize cuts the chain short where needed: SHA-384 outputs six of its eight words. For
  // SHA-256, byte 5 is word 1, byte 1, shifted down by 16; MD5 would shift the same byte by 8.
  for (UINTN I = 0; I < Info->DigestSize; ++I) {
    UINTN Word = I / Info->WordBytes;
    UINTN Byte = I % Info->WordBytes;
    UINT64 Value = Info->WordBytes == 4 ? S->Chain.Words32[Word] : S->Chain.Words64[Word];
    unsigned Shift = Info->ByteOrder == Order::LittleEndian ? (unsigned)(8 * Byte)
                                                           : (unsigned)(8 * (Info->WordBytes - 1 - Byte));
    Digest[I] = (UINT8)(Value >> Shift);
  }
  // The context no longer holds message data once the digest is out.
  volatile UINT8* Wipe = reinterpret_cast<volatile UINT8*>(S->Buffer);
  // Volatile keeps these stores from being dropped as dead. Chain, counters and Buffered are left
  // as they are, so the context needs HashInit before another message.
  for (UINTN I = 0; I < sizeof(S->Buffer); ++I) Wipe[I] = 0;
}

BOOLEAN HashAll(HASH_ALGORITHM Algorithm, CONST VOID* Data, UINTN Size, UINT8* Digest) {
  HASH_CONTEXT Context;
  if (Digest == nullptr || (Data == nullptr && Size != 0) || !HashInit(&Context, Algorithm)) return FALSE;
  HashUpdate(&Context, Data, Size);
  HashFinal(&Context, Digest);
  return TRUE;
}

BOOLEAN HashUpdateWithBlockDigests(HASH_CONTEXT* Context, UINTN RangeCount, CONST VOID* CONST* Addresses,
                                   CONST UINTN* Lengths, CONST UINT8* Blocks, UINTN BlockSize, UINTN BlockCount,
                                   UINT8* Digests) {
  // A non-null Context must hold a known algorithm even when there are no ranges; BlockSize is
  // checked only when there are blocks.
  if ((RangeCount != 0 && (Context == nullptr || Addresses == nullptr || Lengths == nullptr)) ||
      (Context != nullptr && InfoOf(StateOf(Context)->Algorithm) == nullptr) ||
      (BlockCount != 0 && (Blocks == nullptr || Digests == nullptr || BlockSize == 0 || BlockSize % 64 != 0))) {
    return FALSE;
  }
  UINT64 Total = 0;
  for (UINTN I = 0; I < RangeCount; ++I) {
    // All ranges are checked before any is hashed, so FALSE leaves the context untouched;
    // HashUpdate alone would silently skip a null range.
    if (Addresses[I] == nullptr && Lengths[I] != 0) return FALSE;
    Total += Lengths[I];
  }
  HashState* S = Context != nullptr ? StateOf(Context) : nullptr;
  if (BlockCount != 0 && gUseAvx512 && S != nullptr && S->Algorithm == HashSha256 && gUseShaExtensions) {
    // The context's whole blocks go through the interleaved pass; what is left of its message
    // (under one block) ends up in its buffer as HashUpdate would leave it.
    BlockFeed Feed;
    Feed.Addresses = Addresses;
    Feed.Lengths = Lengths;
    Feed.RangeCount = RangeCount;
    Feed.Range = 0;
    Feed.Offset = 0;
    // Bytes already buffered precede the ranges in the message, so the feed starts with them.
    Feed.Pending = S->Buffer;
    Feed.PendingBytes = S->Buffered;
    // With 10 bytes buffered and 200 in the ranges, 210 / 64 gives 3 blocks, leaving 18 bytes for
    // the buffer.
    Feed.BlocksLeft = (S->Buffered + Total) / 64;
    Feed.Turn = 0;
    UINT64 OldLow = S->LengthLow;
    // This path bypasses HashUpdate, so the message length that HashFinal pads with is advanced
    // here.
    S->LengthLow += Total;
    if (S->LengthLow < OldLow) ++S->LengthHigh;
    Sha256DigestBlocksAvx512(Blocks, BlockSize, BlockCount, Digests, &Feed, S->Chain.Words32);
    // The tail is gathered aside because Feed.Pending starts out pointing into S->Buffer, which is
    // also the destination.
    UINT8 Rest[64];
    UINTN Kept = 0;
    for (; Kept < Feed.PendingBytes; ++Kept) Rest[Kept] = Feed.Pending[Kept];
    for (UINTN R = Feed.Range; R < RangeCount; ++R) {
      CONST UINT8* Bytes = static_cast<CONST UINT8*>(Addresses[R]);
      // Only the range where the feed stopped resumes at Offset; later ranges are taken from their
      // start.
      for (UINTN At = R == Feed.Range ? Feed.Offset : 0; At < Lengths[R]; ++At) Rest[Kept++] = Bytes[At];
    }
    CopyBytes(S->Buffer, Rest, Kept);
    S->Buffered = (UINT32)Kept;
    return TRUE;
  }
  for (UINTN I = 0; I < RangeCount; ++I) HashUpdate(Context, Addresses[I], Lengths[I]);
  // The context is already up to date, so the 16-block path gets no feed and hashes the blocks
  // alone.
  if (BlockCount != 0 && gUseAvx512) {
    Sha256DigestBlocksAvx512(Blocks, BlockSize, BlockCount, Digests, nullptr, nullptr);
    return TRUE;
  }
  // Without AVX-512 each block is a complete message of its own; HashAll still uses the SHA
  // extensions when they are switched on.
  for (UINTN I = 0; I < BlockCount; ++I) HashAll(HashSha256, Blocks + I * BlockSize, BlockSize, Digests + 32 * I);
  return TRUE;
}
