// The board's 32 MiB flash image: the 14 regions, firmware volumes with "_FVH" headers (NVRAM
// and NVRAM_BACKUP erased, for the variable store to format), the
// identity block, the firmware identifier block and the firmware file that carries the embedded
// capsule header. Contents are made from a seed per region, so two images can differ in
// exactly the regions a test or a user chooses.
//
// Firmware volume header (at the start of each volume region):
//   0 16 zero vector, 16 16 file system GUID, 32 8 volume length, 40 4 "_FVH", 44 4 attributes,
//   48 2 header length (72), 50 2 checksum, 52 2 extension header offset (0), 54 1 reserved,
//   55 1 revision (2), 56 block map (count 4, length 4), then 8 zero bytes.
// Embedded header file (4-byte aligned): 0 16 file name GUID 414D94AD-..., 16 2 integrity,
//   18 1 type 2, 19 1 attributes, 20 3 size (0x102C), 23 1 state; 24 3 section size, 27 1
//   section type 0x18; 28 16 sub-type GUID 5A88641B-...; 44 the 0x1000-byte capsule header.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace capsule {

struct ImageOptions {
  // Firmware identifier block ("$FID"): project tag and decimal version texts.
  std::string project_tag = "Q4471";
  std::string major = "18";
  std::string minor = "07";
  // Identity block ("$BOOTEFI$"): identity byte, binary version, model, maker, project tag.
  uint8_t identity_byte = 0;
  uint8_t identity_major = 18;
  uint8_t identity_minor = 7;
  std::string model = "KVN-TARLO-K770Q-Q-VENTIS-DUAL";
  std::string maker = "ZELK";
  std::string identity_tag = "Q4417";
  // Content seed of every region; a region named here uses its own seed instead.
  uint32_t seed = 1;
  std::map<std::string, uint32_t> region_seeds;
  // A "SICF" record in the record area at 0x1B74000.
  bool sicf_record = true;
};

// Fixed places of the blocks in the default image (flash offsets).
constexpr uint32_t kFirmwareIdOffset = 0x1000100;     // GUID, then "$FID", in FV_MAIN
constexpr uint32_t kIdentityOffset = 0x1B4F000;       // GUID, then "$BOOTEFI$", in FV_MAIN
constexpr uint32_t kHeaderFileOffset = 0x1C00048;     // in SECOND_FV_BB_AMD_FEATURE_FV
constexpr uint32_t kRecordAreaOffset = 0x1B74000;
constexpr uint32_t kBsaRecordOffset = 0x1B80100;      // in FV_US_MAIN

std::vector<uint8_t> BuildFlashImage(const ImageOptions& options = ImageOptions());

// The first 4-byte aligned embedded header file in the image (its offset), or -1.
long FindHeaderFile(const std::vector<uint8_t>& image);
long FindHeaderFile(const uint8_t* image, size_t size);

}  // namespace capsule
