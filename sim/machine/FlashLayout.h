// The board's flash layout: the 32 MiB part, its 4 KiB erase blocks, the
// windows through which the processor reads it, and the region table of the
// firmware image (firmware/include/product/FlashRegions.h, the table the
// update library and the capsule tool read as well). Every piece of the
// board reads it from here (the flash part's counters, the SMM flash
// protocols, boardsim, the default image builder); see docs/flash.md.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "firmware/include/product/FlashRegions.h"

namespace sim::flash {

constexpr uint32_t kFlashSize = product::kFlashSize;     // 32 MiB
constexpr uint32_t kBlockSize = product::kFlashBlockSize;  // erase block
constexpr uint32_t kBlockCount = kFlashSize / kBlockSize;

// Windows: flash offset x reads at base + (x - first_offset).
struct Window {
  const char* name;
  uint64_t base;
  uint32_t size;
  uint32_t first_offset;
};
// The identity window (top 16 MiB at 0xFF000000) lies inside the low
// whole-flash window: both show flash offset x at 0xFE000000 + x.
inline constexpr Window kWindows[] = {
    {"identity", 0xFF000000ull, 0x1000000, 0x1000000},
    {"whole-flash-32", 0xFE000000ull, kFlashSize, 0},
    {"whole-flash-64", 0xFD00000000ull, kFlashSize, 0},
};
constexpr uint64_t kLowWindowBase = 0xFE000000ull;   // whole flash below 4 GiB
constexpr uint64_t kHighWindowBase = 0xFD00000000ull;  // whole flash above 4 GiB

// Named regions of the firmware image (the product's one table, which the
// update library compiles in too); together they cover the part once.
using Region = product::FlashRegion;
inline constexpr const Region (&kRegions)[product::kFlashRegionCount] = product::kFlashRegions;
constexpr size_t kRegionCount = sizeof(kRegions) / sizeof(kRegions[0]);

// Other fixed places inside the image.
constexpr uint32_t kRecordAreaOffset = product::kRecordAreaOffset;  // 16 KiB record area inside FV_BACKUP
constexpr uint32_t kRecordAreaSize = product::kRecordAreaSize;

inline std::span<const Region> Regions() { return kRegions; }
// Exact name match; null when absent.
const Region* FindRegion(std::string_view name);
// Index of the region holding flash offset x (kRegionCount when x is past the part).
size_t RegionIndexAt(uint32_t offset);

// Flash offset of [address, address + length) given as a flash offset
// (below 32 MiB) or as an address in one of the windows; false when it is
// neither or does not fit in one form.
bool ToFlashOffset(uint64_t address, uint64_t length, uint32_t* offset);
// Address of flash offset x in the low whole-flash window.
constexpr uint64_t LowWindowAddress(uint32_t offset) { return kLowWindowBase + offset; }

}  // namespace sim::flash
