// The crypto working arena: every temporary of the verification code comes from here, never from
// a heap.
//
// Layout of the 64 KiB block: a 40-byte head at the start (base, size, top of the descriptor
// table, end of the descriptor table, high-water mark), data growing from the front, 16-byte
// block descriptors growing down from the end. Allocations are made in units of 128 bytes, fewer
// than 256 units each; a freed block is cleared and its descriptor is reused by the next request
// of at most its size.
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

#define CRYPTO_ARENA_SIZE 0x10000

// Block comes from SMM pool in the module; tests may pass any buffer.
VOID CryptoArenaInit(VOID* Block, UINTN Size);
// Zeroed memory; NULL when the request does not fit.
VOID* CryptoArenaAlloc(UINTN Size);
// NULL is ignored.
VOID CryptoArenaFree(VOID* Buffer);
// Clear and empty the whole arena.
VOID CryptoArenaReset(VOID);
// Bytes currently allocated (units * 128).
UINTN CryptoArenaInUse(VOID);
// Highest data offset reached since CryptoArenaInit.
UINTN CryptoArenaHighWater(VOID);
BOOLEAN CryptoArenaReady(VOID);
