// The crypto arena and boot pool as a fuzz target sees them: one static 64 KiB arena, and a
// check that every call gave back all it took.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "firmware/crypto/CryptoArena.h"

inline void FuzzArenaInit() {
  alignas(16) static uint8_t arena[CRYPTO_ARENA_SIZE];
  static bool ready = false;
  if (!ready) {
    CryptoArenaInit(arena, sizeof(arena));
    ready = true;
  }
}

inline void FuzzArenaCheckEmpty() {
  if (CryptoArenaInUse() != 0 || CryptoArenaHighWater() > CRYPTO_ARENA_SIZE) {
    std::abort();
  }
}
