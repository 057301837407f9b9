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

// Fast path selection: the SHA extensions are used only when this says so (the module sets it from
// CPUID through the runtime; host tests and benchmarks set it from the real CPU).
VOID HashUseShaExtensions(BOOLEAN Enable);
