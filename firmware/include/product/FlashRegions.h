// The board's flash image layout as compiled into everything that reads or
// writes it: the update library (TeslumX64/TeslumIa32), the simulated board
// (sim/machine/FlashLayout.h) and the capsule tool. Plain data, no library
// headers, so the update library can carry it without a runtime.
#pragma once

namespace product {

constexpr unsigned kFlashSize = 0x02000000;  // 32 MiB part
constexpr unsigned kFlashBlockSize = 0x1000;  // erase block

// Named regions of the firmware image; together they cover the part once.
struct FlashRegion {
  const char* name;
  unsigned offset;
  unsigned size;
};
inline constexpr FlashRegion kFlashRegions[] = {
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
constexpr unsigned kFlashRegionCount = sizeof(kFlashRegions) / sizeof(kFlashRegions[0]);

// The record area: 16 KiB inside FV_BACKUP.
constexpr unsigned kRecordAreaOffset = 0x1B74000;
constexpr unsigned kRecordAreaSize = 0x4000;

}  // namespace product
