#include "sim/board/DefaultFlashImage.h"

#include "sim/machine/FlashLayout.h"

namespace sim {

// For now the default image is the erased part: the variable store finds
// both of its areas unusable and writes an empty one on first start.
void BuildDefaultFlashImage(uint8_t* image, size_t size) {
  (void)image;
  (void)size;
}

}  // namespace sim
