#include "sim/board/DefaultFlashImage.h"

#include <cstring>

#include "sim/machine/FlashLayout.h"
#include "tools/capsule/image/Header.h"

namespace sim {

// The capsule tool's default image: the region table, firmware volumes, the identity and
// firmware identifier blocks, the record area and the embedded header with the running layout.
// NVRAM and NVRAM_BACKUP are erased: the variable store finds both areas unusable and writes
// an empty one on first start.
void BuildDefaultFlashImage(uint8_t* image, size_t size) {
  const std::vector<uint8_t> built = capsule::BuildDefaultImage();
  std::memcpy(image, built.data(), size < built.size() ? size : built.size());
}

}  // namespace sim
