/*
 * Turns raw bytes, a key payload or a board's flash image, into GUID HOBs on the SMM core. Both
 * functions check the sizes and offsets they depend on before adding anything, so a false return
 * means the HOB list was left untouched.
 */
#include "sim/board/SecureFlashHobs.h"

#include <cstring>

#include "tools/capsule/image/CapsuleFormat.h"
#include "tools/capsule/image/FlashImage.h"

namespace sim {

namespace {
EFI_GUID ToGuid(const capsule::Guid& g) {
  EFI_GUID out;
  std::memcpy(&out, g.data(), sizeof out);
  return out;
}
uint32_t Get(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
}  // namespace

bool AddPlatformKeyHob(smm::SmmCore& core, const std::vector<uint8_t>& payload) {
  if (payload.size() < 28) return false;
  const uint32_t length = Get(payload.data() + 24, 4);
  // The check above keeps this subtraction from wrapping. A 40-byte payload accepts lengths 1 to
  // 12; surplus bytes stay in the HOB, which carries the whole payload.
  if (length == 0 || length > payload.size() - 28) return false;
  core.Hobs().AddGuidHob(ToGuid(capsule::kPlatformKeyGuid), payload);
  return true;
}

// Header file at P: the signed capsule header at P + 44; its list runs from the layout offset to
// the image offset.
bool AddRunningLayoutHob(smm::SmmCore& core, const FlashPart& flash) {
  const long file = capsule::FindHeaderFile(flash.Data(), FlashPart::Size());
  if (file < 0 || static_cast<uint64_t>(file) + capsule::kHeaderFileSize > FlashPart::Size()) return false;
  const uint8_t* header = flash.Data() + file + capsule::kHeaderFileOverhead;
  if (std::memcmp(header, capsule::kCapsuleGuid.data(), 16) != 0) return false;
  const uint32_t image_offset = Get(header + 28, 2), layout_offset = Get(header + 30, 2);
  // Requires room for at least one entry before the image offset, which also keeps the size passed
  // below positive.
  if (image_offset > capsule::kHeaderSize || layout_offset + capsule::kEntrySize > image_offset) return false;
  core.Hobs().AddGuidHob(ToGuid(capsule::kRunningLayoutHobGuid), header + layout_offset, image_offset - layout_offset);
  return true;
}

}  // namespace sim
