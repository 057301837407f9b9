// What the boot phase leaves for the secure flash service in the HOB list: the platform key (the
// payload the capsule tool writes: kind GUID, 8 bytes, 32-bit length, key) and the running
// layout, read from the embedded capsule header file in the board's flash.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/machine/FlashPart.h"
#include "sim/smm/SmmCore.h"

namespace sim {

// False when the key payload is malformed (no HOB is added then).
bool AddPlatformKeyHob(smm::SmmCore& core, const std::vector<uint8_t>& payload);
// Adds the running layout HOB when the flash holds a header file; false when it holds none.
bool AddRunningLayoutHob(smm::SmmCore& core, const FlashPart& flash);

}  // namespace sim
