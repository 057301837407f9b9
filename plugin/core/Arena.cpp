#include "plugin/core/Arena.h"

namespace {
constinit uint8_t g_arena[kArenaSize] = {};
constinit uint32_t g_arena_used = 0;
}  // namespace

void* ArenaAllocate(uint32_t size) {
  const uint32_t start = g_arena_used;
  // Saturate instead of wrapping so that a huge request cannot bring the
  // count back below the limit.
  g_arena_used = (size > 0xFFFFFFFFu - start) ? 0xFFFFFFFFu : start + size;
  if (g_arena_used > kArenaSize) return nullptr;
  return g_arena + start;
}

uint32_t ArenaUsed() { return g_arena_used; }
