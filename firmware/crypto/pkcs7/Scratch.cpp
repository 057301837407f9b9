// Arena blocks of one Pkcs7Verify call.
#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/pkcs7/Pkcs7Internal.h"

// Records each arena block handed out so that ScratchRelease can free them together, newest first;
// Count must be zero before the first allocation.
VOID* ScratchAlloc(PKCS7_SCRATCH* Scratch, UINTN Size) {
  if (Scratch->Count == PKCS7_MAX_ALLOCATIONS) {
    return NULL;
  }
  VOID* Block = CryptoArenaAlloc(Size);
  if (Block != NULL) {
    Scratch->Blocks[Scratch->Count++] = Block;
  }
  return Block;
}

VOID ScratchRelease(PKCS7_SCRATCH* Scratch) {
  while (Scratch->Count > 0) {
    CryptoArenaFree(Scratch->Blocks[--Scratch->Count]);
  }
}
