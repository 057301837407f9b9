// The RomAreaEntry list a capsule carries: which areas of the flash image exist, which are
// signed and which policy byte governs them. Text form (one area a line, '#' starts a comment):
//   <region name> <attributes> [type]            an area of the board's region table
//   <offset> <size> <attributes> [type]          any area
// Attributes: a number, or words joined by '|': signed (0x200), policy1 (0x400), fid (0x8),
// fid2 (0x2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace capsule {

struct RomArea {
  uint64_t address = 0;  // as the flash protocol sees it
  uint32_t offset = 0;   // in the flash image
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t attributes = 0;
};

struct Region {
  const char* name;
  uint32_t offset;
  uint32_t size;
};
// The 14 named regions of the board's 32 MiB flash.
const std::vector<Region>& BoardRegions();
const Region* FindRegion(const std::string& name);

// Area addresses are read-window addresses (flash offset x at 0xFE000000 + x).
constexpr uint64_t kWindowBase = 0xFE000000;

// The board's layout: every region, with FV_MAIN, the boot block volumes, the PSP data and the
// firmware header signed; FV_MAIN also searched for the firmware identifier.
std::vector<RomArea> DefaultLayout(uint64_t address_base = kWindowBase);

// Parses the text form; false with a message naming the line when it is not understood.
bool ParseLayout(const std::string& text, uint64_t address_base, std::vector<RomArea>* out, std::string* error);
std::string FormatLayout(const std::vector<RomArea>& areas);
std::string AttributeText(uint32_t attributes);

// The list as the capsule stores it, terminator entry included.
std::vector<uint8_t> EncodeLayout(const std::vector<RomArea>& areas);
// Reads entries up to the first of size 0 or the end of the bytes.
std::vector<RomArea> DecodeLayout(const uint8_t* data, size_t size);

}  // namespace capsule
