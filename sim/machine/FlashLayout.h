// The board's flash layout: the 32 MiB part, its 4 KiB erase blocks, the
// windows through which the processor reads it, and the region table of the
// firmware image. This is the one table every piece of the board reads
// (the flash part's counters, the SMM flash protocols, boardsim, the default
// image builder); see docs/flash.md.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sim::flash {

constexpr uint32_t kFlashSize = 0x2000000;  // 32 MiB
constexpr uint32_t kBlockSize = 0x1000;     // erase block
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

// Named regions of the firmware image; together they cover the part once.
struct Region {
  const char* name;
  uint32_t offset;
  uint32_t size;
};
inline constexpr Region kRegions[] = {
    {"AmdSpiArmorArea", 0x0000000, 0x10000},
    {"ZelkRomReserved", 0x0010000, 0x10000},
    {"FchFirmwareHeader", 0x0020000, 0x1000},
    {"UlxPspNvram", 0x0021000, 0x60000},
    {"UlxPspData", 0x0081000, 0xF7F000},
    {"FV_MAIN", 0x1000000, 0xB50000},
    {"FV_BIOS_RECOVERY_PATH", 0x1B50000, 0x10000},
    {"FV_EVENT_LOG", 0x1B60000, 0x10000},
    {"FV_BACKUP", 0x1B70000, 0x10000},
    {"FV_US_MAIN", 0x1B80000, 0x40000},
    {"NVRAM_BACKUP", 0x1BC0000, 0x20000},
    {"NVRAM", 0x1BE0000, 0x20000},
    {"SECOND_FV_BB_AMD_FEATURE_FV", 0x1C00000, 0x200000},
    {"FV_BB_AMD_FEATURE_FV", 0x1E00000, 0x200000},
};
constexpr size_t kRegionCount = sizeof(kRegions) / sizeof(kRegions[0]);

// Other fixed places inside the image.
constexpr uint32_t kRecordAreaOffset = 0x1B74000;  // 16 KiB record area inside FV_BACKUP
constexpr uint32_t kRecordAreaSize = 0x4000;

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
