// The object arena: one static 4 MiB block from which every item object is
// taken by advancing a byte count. No alignment is added, nothing is freed.
#pragma once

#include <stdint.h>

constexpr uint32_t kArenaSize = 0x400000;

// Returns the address at the current count and adds size to the count; null
// once the count passes kArenaSize (the count keeps the added size).
void* ArenaAllocate(uint32_t size);
uint32_t ArenaUsed();

// The placement form the plug-in constructs its objects with; the tag keeps
// it apart from the standard library's placement new.
struct ArenaPlacement {};
constexpr ArenaPlacement kInArena{};
inline void* operator new(decltype(sizeof 0), void* at, ArenaPlacement) noexcept { return at; }
