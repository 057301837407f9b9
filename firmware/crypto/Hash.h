// Message digests: SHA-1, SHA-256, SHA-384, SHA-512 and MD5.
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

// Codes 0..3 are also the digest algorithm codes of VerifyPkcs7 operation 6.
typedef enum { HashSha1 = 0, HashSha256 = 1, HashSha384 = 2, HashSha512 = 3, HashMd5 = 4 } HASH_ALGORITHM;

#define MAX_DIGEST_SIZE 64

// 20/32/48/64/16; 0 for an unknown value.
UINTN HashDigestSize(HASH_ALGORITHM Algorithm);

// Large enough for every algorithm.
typedef struct {
  UINT64 Opaque[60];
} HASH_CONTEXT;

BOOLEAN HashInit(HASH_CONTEXT* Context, HASH_ALGORITHM Algorithm);
VOID HashUpdate(HASH_CONTEXT* Context, CONST VOID* Data, UINTN Size);
VOID HashFinal(HASH_CONTEXT* Context, UINT8* Digest);
BOOLEAN HashAll(HASH_ALGORITHM Algorithm, CONST VOID* Data, UINTN Size, UINT8* Digest);

// SHA-256 of each of BlockCount consecutive blocks of BlockSize bytes (a non-zero multiple of 64)
// at Blocks, 32 bytes each into Digests, and in the same pass HashUpdate of Context (any
// algorithm; NULL when RangeCount is 0) with the RangeCount ranges as one piece of its message.
// With AVX-512 the blocks are hashed 16 at a time, and a SHA-256 context with the SHA extensions
// runs interleaved with them. FALSE (nothing hashed) for a missing pointer or a bad block size.
BOOLEAN HashUpdateWithBlockDigests(HASH_CONTEXT* Context, UINTN RangeCount, CONST VOID* CONST* Addresses,
                                   CONST UINTN* Lengths, CONST UINT8* Blocks, UINTN BlockSize, UINTN BlockCount,
                                   UINT8* Digests);

// Fast path selection: the SHA extensions are used only when this says so (the module sets it from
// CPUID through the runtime; host tests and benchmarks set it from the real CPU).
VOID HashUseShaExtensions(BOOLEAN Enable);
// The 16-block path of HashUpdateWithBlockDigests (AVX-512 F and BW, CPUID leaf 7 EBX bits 16
// and 30, with the ZMM state enabled by the system).
VOID HashUseAvx512(BOOLEAN Enable);
