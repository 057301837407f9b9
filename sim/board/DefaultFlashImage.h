// The board's default flash image: what a new flash file (boardsim
// --flash FILE naming a file that does not exist) and a fresh board start
// with. The image is built over the 32 MiB part, all 0xFF on entry, along
// the region table of sim/machine/FlashLayout.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

void BuildDefaultFlashImage(uint8_t* image, size_t size);

}  // namespace sim
