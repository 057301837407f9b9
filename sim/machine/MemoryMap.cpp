/*
 * Turns a MemoryKind into a short lowercase label; kNone and values outside the enum both fall
 * through to "none".
 */
#include "sim/machine/MemoryMap.h"

namespace sim::layout {

const char* MemoryKindName(MemoryKind kind) {
  switch (kind) {
    case MemoryKind::kRam: return "ram";
    case MemoryKind::kReserved: return "reserved";
    case MemoryKind::kSmram: return "smram";
    case MemoryKind::kMmio: return "mmio";
    case MemoryKind::kFlash: return "flash";
    default: return "none";
  }
}

}  // namespace sim::layout
