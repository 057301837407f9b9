#include "tools/capsule/image/FlashImage.h"

#include <cstring>

#include "tools/capsule/image/CapsuleFormat.h"
#include "tools/capsule/image/Layout.h"

namespace capsule {

namespace {

// Regions that hold a firmware volume. NVRAM and NVRAM_BACKUP stay erased: the variable store
// formats its own areas (volume header included) on first start.
const char* const kVolumeRegions[] = {"FV_MAIN",      "FV_BIOS_RECOVERY_PATH",       "FV_BACKUP",  "FV_US_MAIN",
                                      "FV_EVENT_LOG", "SECOND_FV_BB_AMD_FEATURE_FV", "FV_BB_AMD_FEATURE_FV"};
// Regions kept erased apart from a volume header.
const char* const kErasedRegions[] = {"NVRAM_BACKUP", "NVRAM", "FV_EVENT_LOG", "AmdSpiArmorArea", "UlxPspNvram"};

void Put(uint8_t* p, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void Fill(uint8_t* p, uint32_t size, uint32_t seed, uint32_t region_offset) {
  // xorshift64 keyed by the seed and the region, one 64-bit word at a time.
  uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1) ^ (static_cast<uint64_t>(region_offset) << 17) ^ 0xD1B54A32D192ED03ull;
  for (uint32_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(p + i, &state, size - i < 8 ? size - i : 8);
  }
}

void WriteVolumeHeader(uint8_t* p, uint32_t size) {
  std::memset(p, 0, 72);
  static const Guid kFfs2 = MakeGuid(0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3});
  std::memcpy(p + 16, kFfs2.data(), 16);
  Put(p + 32, size, 8);
  std::memcpy(p + 40, "_FVH", 4);
  Put(p + 44, 0x0004FEFF, 4);
  Put(p + 48, 72, 2);
  Put(p + 52, 0, 2);
  p[55] = 2;
  Put(p + 56, size / 0x1000, 4);
  Put(p + 60, 0x1000, 4);
  uint16_t sum = 0;
  for (int i = 0; i < 72; i += 2) sum = static_cast<uint16_t>(sum + (p[i] | p[i + 1] << 8));
  Put(p + 50, static_cast<uint16_t>(0x10000 - sum), 2);
}

void WriteText(uint8_t* p, const std::string& text, size_t width) {
  std::memset(p, 0, width);
  std::memcpy(p, text.data(), text.size() < width ? text.size() : width);
}

}  // namespace

std::vector<uint8_t> BuildFlashImage(const ImageOptions& options) {
  std::vector<uint8_t> image(kFlashSize, 0xFF);
  uint8_t* base = image.data();
  for (const Region& region : BoardRegions()) {
    bool erased = false;
    for (const char* name : kErasedRegions) erased = erased || std::strcmp(name, region.name) == 0;
    if (erased) continue;
    // Content in the first three quarters; the rest is free space, erased as on a real part.
    auto seed = options.region_seeds.find(region.name);
    const uint32_t used = region.size < 0x4000 ? region.size : (region.size / 4 * 3) & ~0xFFFu;
    Fill(base + region.offset, used, seed != options.region_seeds.end() ? seed->second : options.seed, region.offset);
  }
  for (const char* name : kVolumeRegions) {
    const Region* region = FindRegion(name);
    WriteVolumeHeader(base + region->offset, region->size);
  }

  // Firmware identifier: GUID, then "$FID", tag at +7, major at +38, minor at +41.
  uint8_t* fid = base + kFirmwareIdOffset;
  std::memcpy(fid, kFirmwareIdGuid.data(), 16);
  fid += 16;
  std::memset(fid, 0, 48);
  std::memcpy(fid, "$FID", 4);
  std::memcpy(fid + 7, options.project_tag.data(), options.project_tag.size() < 5 ? options.project_tag.size() : 5);
  WriteText(fid + 38, options.major, 3);
  WriteText(fid + 41, options.minor, 3);

  // Identity: GUID, then the 157-byte block beginning "$BOOTEFI$".
  uint8_t* id = base + kIdentityOffset;
  std::memcpy(id, kIdentityGuid.data(), 16);
  id += 16;
  std::memset(id, 0, 160);
  std::memcpy(id, "$BOOTEFI$", 9);
  id[11] = options.identity_byte;
  id[12] = options.identity_major;
  id[13] = options.identity_minor;
  WriteText(id + 14, options.model, 60);
  WriteText(id + 74, options.maker, 32);
  std::memcpy(id + 106, options.identity_tag.data(), options.identity_tag.size() < 5 ? options.identity_tag.size() : 5);

  // Record area: an 8-byte head, then records (tag, length, data padded to 4 bytes).
  uint8_t* records = base + kRecordAreaOffset;
  std::memset(records, 0xFF, 0x4000);
  std::memcpy(records, "_REC", 4);
  Put(records + 4, 0x4000, 4);
  if (options.sicf_record) {
    std::memcpy(records + 8, "SICF", 4);
    Put(records + 12, 8, 4);
    std::memcpy(records + 16, "ZELKSICF", 8);
  }

  // "BSA_" user record in FV_US_MAIN.
  uint8_t* bsa = base + kBsaRecordOffset;
  std::memcpy(bsa, "BSA_", 4);
  Put(bsa + 4, 32, 4);

  // The embedded header file; the header itself is filled in when a capsule is signed.
  uint8_t* file = base + kHeaderFileOffset;
  std::memset(file, 0, kHeaderFileSize);
  std::memcpy(file, kHeaderFileGuid.data(), 16);
  file[18] = 2;  // EFI_FV_FILETYPE_FREEFORM
  Put(file + 20, kHeaderFileSize, 3);
  file[23] = 0xF8;
  Put(file + 24, kHeaderFileSize - 24, 3);
  file[27] = 0x18;  // EFI_SECTION_FREEFORM_SUBTYPE_GUID
  std::memcpy(file + 28, kHeaderSubtypeGuid.data(), 16);
  return image;
}

long FindHeaderFile(const uint8_t* image, size_t size) {
  for (size_t at = 0; at + kHeaderFileOverhead <= size; at += 4) {
    if (std::memcmp(image + at, kHeaderFileGuid.data(), 16) == 0 && image[at + 18] == 2 &&
        std::memcmp(image + at + 28, kHeaderSubtypeGuid.data(), 16) == 0)
      return static_cast<long>(at);
  }
  return -1;
}

long FindHeaderFile(const std::vector<uint8_t>& image) { return FindHeaderFile(image.data(), image.size()); }

}  // namespace capsule
