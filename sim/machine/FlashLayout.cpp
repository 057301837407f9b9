/*
 * Looks up the flash region table and turns addresses into flash offsets with linear scans that
 * stop at the first match; no match gives null, kRegionCount or false.
 */
#include "sim/machine/FlashLayout.h"

namespace sim::flash {

const Region* FindRegion(std::string_view name) {
  for (const auto& region : kRegions)
    if (name == region.name) return &region;
  return nullptr;
}

size_t RegionIndexAt(uint32_t offset) {
  for (size_t i = 0; i < kRegionCount; ++i)
    if (offset >= kRegions[i].offset && offset - kRegions[i].offset < kRegions[i].size) return i;
  return kRegionCount;
}

bool ToFlashOffset(uint64_t address, uint64_t length, uint32_t* offset) {
  auto fits = [&](uint64_t base, uint64_t size, uint32_t first) {
    // Subtracting rather than adding avoids wraparound: 0xFF001000 in the identity window is
    // 0x1000 past base, so the offset is 0x1001000.
    if (address < base || address - base > size || length > size - (address - base)) return false;
    *offset = static_cast<uint32_t>(first + (address - base));
    return true;
  };
  if (fits(0, kFlashSize, 0)) return true;
  for (const auto& window : kWindows)
    if (fits(window.base, window.size, window.first_offset)) return true;
  return false;
}

}  // namespace sim::flash
