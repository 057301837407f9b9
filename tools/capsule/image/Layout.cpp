/*
 * Converts the list of flash areas between its text form, the in-memory vector and the 24-byte
 * binary entries stored in a capsule header. Region names are resolved through one shared board
 * table, which also supplies the offsets and sizes of the default layout. List order is kept in
 * every conversion, and it matters because signed areas are hashed in that order. An entry of size
 * 0 marks the end of the binary list, so the text parser refuses explicit areas of that size.
 */
#include "tools/capsule/image/Layout.h"

#include <cstring>
#include <sstream>

#include "firmware/include/product/FlashRegions.h"
#include "tools/capsule/image/CapsuleFormat.h"

namespace capsule {

// The board's one region table (firmware/include/product/FlashRegions.h), as the capsule tool's type.
const std::vector<Region>& BoardRegions() {
  // Built on the first call and not changed afterwards, so the pointers FindRegion hands out stay
  // valid while the program runs.
  static const std::vector<Region> regions = [] {
    std::vector<Region> out;
    for (const auto& r : product::kFlashRegions) out.push_back({r.name, r.offset, r.size});
    return out;
  }();
  return regions;
}

// The match is exact and case-sensitive; an unknown name gives null, which ParseLayout takes as a
// sign to try the line as a numeric area.
const Region* FindRegion(const std::string& name) {
  for (const auto& region : BoardRegions())
    if (name == region.name) return &region;
  return nullptr;
}

std::vector<RomArea> DefaultLayout(uint64_t address_base) {
  // Signed: what only the board maker writes. Unsigned: what the running system keeps
  // (NVRAM, records, user data, PSP NVRAM) and the volume that carries the embedded header,
  // which cannot sign itself.
  struct Row {
    const char* name;
    uint32_t attributes;
  };
  // Each name must exist in the board table, because the lookup result below is used directly.
  // Reordering rows changes both the stored list and the signed message.
  static const Row rows[] = {
      {"AmdSpiArmorArea", 0},
      {"ZelkRomReserved", 0},
      {"FchFirmwareHeader", kAttrSigned | kAttrPolicy1},
      {"UlxPspNvram", 0},
      {"UlxPspData", kAttrSigned | kAttrPolicy1},
      {"FV_MAIN", kAttrSigned | kAttrPolicy1 | kAttrFirmwareId8},
      {"FV_BIOS_RECOVERY_PATH", kAttrSigned},
      {"FV_EVENT_LOG", 0},
      {"FV_BACKUP", 0},
      {"FV_US_MAIN", 0},
      {"NVRAM_BACKUP", 0},
      {"NVRAM", 0},
      {"SECOND_FV_BB_AMD_FEATURE_FV", kAttrPolicy1},
      {"FV_BB_AMD_FEATURE_FV", kAttrSigned | kAttrPolicy1},
  };
  std::vector<RomArea> out;
  for (const auto& row : rows) {
    const Region* region = FindRegion(row.name);
    // With the default base, flash offset 0x1000000 gets address 0xFF000000.
    out.push_back({address_base + region->offset, region->offset, region->size, 0, row.attributes});
  }
  return out;
}

namespace {

// Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is 10. The whole word
// must be consumed, so "12k" fails.
bool ParseNumber(const std::string& word, uint64_t* value) {
  if (word.empty()) return false;
  char* end = nullptr;
  *value = std::strtoull(word.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

// A word is either one number or a list of names, not a mix. For example, "signed|policy1" gives
// 0x200 | 0x400 = 0x600, while "none" adds no bits and an unknown name fails the whole word.
bool ParseAttributes(const std::string& word, uint32_t* attributes) {
  uint64_t number;
  if (ParseNumber(word, &number)) {
    *attributes = static_cast<uint32_t>(number);
    return number <= 0xFFFFFFFFu;
  }
  static const struct {
    const char* name;
    uint32_t bit;
  } names[] = {{"signed", kAttrSigned}, {"policy1", kAttrPolicy1}, {"fid", kAttrFirmwareId8}, {"fid2", kAttrFirmwareId2}};
  *attributes = 0;
  std::stringstream parts(word);
  std::string part;
  while (std::getline(parts, part, '|')) {
    bool known = false;
    for (const auto& n : names)
      if (part == n.name) {
        *attributes |= n.bit;
        known = true;
      }
    if (!known && part != "none") return false;
  }
  return true;
}

}  // namespace

// On failure the output keeps the areas read before the bad line, so callers should use it only
// when the result is true.
bool ParseLayout(const std::string& text, uint64_t address_base, std::vector<RomArea>* out, std::string* error) {
  out->clear();
  std::stringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Blank and comment lines count too, so the number in a message matches the line in the text.
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::stringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    RomArea area;
    size_t next;
    uint64_t offset, size;
    // A name supplies both offset and size, so attributes are word 1; a numeric area uses two
    // words, so they are word 2. "0x1000 0x2000 signed" gives offset 0x1000, size 0x2000,
    // attributes 0x200 and type 0. The offset is checked before the subtraction so that the
    // remaining space cannot wrap.
    if (const Region* region = FindRegion(w[0])) {
      area.offset = region->offset;
      area.size = region->size;
      next = 1;
    } else if (w.size() >= 3 && ParseNumber(w[0], &offset) && ParseNumber(w[1], &size) && offset < kFlashSize &&
               size != 0 && size <= kFlashSize - offset) {
      area.offset = static_cast<uint32_t>(offset);
      area.size = static_cast<uint32_t>(size);
      next = 2;
    } else {
      *error = "layout line " + std::to_string(number) + ": expected a region name or <offset> <size> inside the flash";
      return false;
    }
    uint64_t type = 0;
    if (w.size() <= next || !ParseAttributes(w[next], &area.attributes) ||
        (w.size() > next + 1 && !ParseNumber(w[next + 1], &type)) || w.size() > next + 2) {
      *error = "layout line " + std::to_string(number) + ": expected <attributes> [type]";
      return false;
    }
    area.type = static_cast<uint32_t>(type);
    area.address = address_base + area.offset;
    out->push_back(area);
  }
  if (out->empty()) {
    *error = "layout: no areas";
    return false;
  }
  return true;
}

// Named bits come first in a fixed order, then any remaining bits as one hex number: 0x601 becomes
// "signed|policy1|0x1", and 0 becomes "none".
std::string AttributeText(uint32_t attributes) {
  std::string out;
  auto add = [&](uint32_t bit, const char* name) {
    if (attributes & bit) out += (out.empty() ? "" : "|") + std::string(name);
  };
  add(kAttrSigned, "signed");
  add(kAttrPolicy1, "policy1");
  add(kAttrFirmwareId8, "fid");
  add(kAttrFirmwareId2, "fid2");
  const uint32_t rest = attributes & ~(kAttrSigned | kAttrPolicy1 | kAttrFirmwareId8 | kAttrFirmwareId2);
  if (rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", rest);
    out += (out.empty() ? "" : "|") + std::string(hex);
  }
  return out.empty() ? "none" : out;
}

// Areas are written by offset and size even when they match a named region. The address is left
// out, since ParseLayout derives it from its base argument.
std::string FormatLayout(const std::vector<RomArea>& areas) {
  std::string out;
  // The longest line, with every attribute bit set, is 68 characters, so the buffer holds it.
  char line[128];
  for (const auto& area : areas) {
    std::snprintf(line, sizeof line, "0x%07X 0x%07X %s %u\n", area.offset, area.size,
                  AttributeText(area.attributes).c_str(), area.type);
    out += line;
  }
  return out;
}

namespace {
void Put(std::vector<uint8_t>& out, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
uint64_t Get(const uint8_t* p, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
}  // namespace

std::vector<uint8_t> EncodeLayout(const std::vector<RomArea>& areas) {
  // The vector starts zeroed with one entry too many, and that untouched last entry is the
  // terminator: 14 areas take 15 * 24 = 360 bytes.
  std::vector<uint8_t> out((areas.size() + 1) * kEntrySize, 0);
  for (size_t i = 0; i < areas.size(); ++i) {
    const size_t at = i * kEntrySize;
    Put(out, at, areas[i].address, 8);
    Put(out, at + 8, areas[i].offset, 4);
    Put(out, at + 12, areas[i].size, 4);
    Put(out, at + 16, areas[i].type, 4);
    Put(out, at + 20, areas[i].attributes, 4);
  }
  return out;
}

std::vector<RomArea> DecodeLayout(const uint8_t* data, size_t size) {
  std::vector<RomArea> out;
  // A tail shorter than one entry is ignored, so a list without a terminator simply ends with the
  // data.
  for (size_t at = 0; at + kEntrySize <= size; at += kEntrySize) {
    // The initializers follow the field order of RomArea, which matches the stored order; moving a
    // field there would silently swap values here.
    RomArea area{Get(data + at, 8), static_cast<uint32_t>(Get(data + at + 8, 4)),
                 static_cast<uint32_t>(Get(data + at + 12, 4)), static_cast<uint32_t>(Get(data + at + 16, 4)),
                 static_cast<uint32_t>(Get(data + at + 20, 4))};
    if (area.size == 0) break;
    out.push_back(area);
  }
  return out;
}

}  // namespace capsule
