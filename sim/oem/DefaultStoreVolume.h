// Stand-in for the firmware volume that carries the board's default
// variable store: a FIRMWARE_VOLUME2_PROTOCOL in the boot-time database whose
// ReadSection serves the raw section of file 9221315B-... (a record area
// built from the board's default variables). Brevane reads it when its
// store has no "StdDefaults" yet.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/variable_store/VariableInterfaces.h"
#include "sim/oem/VariableStore.h"
#include "sim/smm/SmmCore.h"

namespace sim::oem {

// A record area (records from offset 0, GUID table at its top) holding the
// variables with attributes NV | BS.
std::vector<uint8_t> BuildDefaultStore(const MemoryVariableStore& defaults);

class DefaultStoreVolume {
 public:
  DefaultStoreVolume(smm::SmmCore& core, std::vector<uint8_t> image);
  ~DefaultStoreVolume();
  const std::vector<uint8_t>& Image() const { return image_; }
  static DefaultStoreVolume* Current();

  FIRMWARE_VOLUME2_PROTOCOL protocol{};

 private:
  smm::SmmCore& core_;
  std::vector<uint8_t> image_;
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace sim::oem
