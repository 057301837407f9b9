// Stand-in for the boot phase's firmware-volume driver: one EFI_FIRMWARE_VOLUME2_PROTOCOL in the
// boot-time database for every region of the board's flash that begins with a volume header
// ("_FVH"), whose ReadSection finds a file by name in the volume and hands out one of its
// sections, read from the flash as it is at the time of the call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/machine/FlashPart.h"
#include "sim/smm/SmmCore.h"
#include "uefi/FirmwareVolume2.h"

namespace sim {

class FirmwareVolumes {
 public:
  // Publishes the volumes the flash holds now.
  FirmwareVolumes(smm::SmmCore& core, const FlashPart& flash);
  ~FirmwareVolumes();
  FirmwareVolumes(const FirmwareVolumes&) = delete;
  FirmwareVolumes& operator=(const FirmwareVolumes&) = delete;

  size_t Count() const { return volumes_.size(); }

  // One published volume: the protocol first, so the protocol pointer finds its volume.
  struct Volume {
    EFI_FIRMWARE_VOLUME2_PROTOCOL protocol;
    const FlashPart* flash;
    uint32_t offset;  // of the volume in the flash
    uint32_t size;
    EFI_HANDLE handle;
  };

 private:
  smm::SmmCore& core_;
  std::vector<std::unique_ptr<Volume>> volumes_;
};

}  // namespace sim
