// Builds the HOB list the SMM core publishes in the system configuration
// table (GUID 7739F24C-...): the hand-off HOB first, then the HOBs added in
// order, then the end-of-list HOB. Tests and the board add GUID HOBs here
// before the first module starts.
#pragma once

#include <cstdint>
#include <vector>

#include "uefi/Hob.h"

namespace sim::smm {

class HobListBuilder {
 public:
  void SetBootMode(EFI_BOOT_MODE mode) { boot_mode_ = mode; }
  EFI_BOOT_MODE BootMode() const { return boot_mode_; }

  // A GUID extension HOB with these data bytes (padded to a multiple of 8).
  void AddGuidHob(const EFI_GUID& name, const void* data, size_t size);
  void AddGuidHob(const EFI_GUID& name, const std::vector<uint8_t>& data) {
    AddGuidHob(name, data.data(), data.size());
  }
  // Any HOB, header included (for malformed-list tests).
  void AddRaw(const std::vector<uint8_t>& hob) { hobs_.insert(hobs_.end(), hob.begin(), hob.end()); }

  // A carried-data record (GUID D97D161A-...): 16-byte header, then payload.
  void AddCarriedRecord(uint8_t type, uint8_t carry, const std::vector<uint8_t>& payload,
                        uint32_t signature = 0x50414548u);
  // The platform key HOB (GUID 4E0F9BD4-...): algorithm GUID at HOB offset
  // 24, 8 unread bytes, 32-bit length at 48, the key bytes from 52.
  void AddPlatformKey(const EFI_GUID& algorithm, const std::vector<uint8_t>& key);

  // The whole list for a copy at physical address `at` (the hand-off HOB
  // records where the list ends).
  std::vector<uint8_t> Build(uint64_t at) const;

 private:
  EFI_BOOT_MODE boot_mode_ = BOOT_WITH_FULL_CONFIGURATION;
  std::vector<uint8_t> hobs_;
};

}  // namespace sim::smm
