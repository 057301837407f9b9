// The one answer to "may this physical range be used here". Every consumer
// asks it: the SMM core's buffer-validation service, the communication
// path, VEKIO's mapping and allocation, and the board's stand-in handlers.
//
// A range is [base, base + length). It is one of:
//   kMemory          wholly inside RAM and touching no SMRAM: ordinary
//                    memory the OS side may own ("wholly outside SMRAM");
//   kSmram           wholly inside SMRAM;
//   kRegisterWindow  every byte inside the machine's MMIO regions (device
//                    register windows), no byte in RAM;
//   kFlashWindow     inside one flash read window (sim/machine/FlashLayout.h)
//                    and not starting at a device register: the flash part's
//                    read-only view (the whole-flash window spans the
//                    chipset block, which decodes first for single accesses);
//   kRefused         anything else: empty, wrapping the 64-bit space,
//                    straddling RAM and SMRAM or RAM and MMIO, or reaching
//                    unclaimed addresses.
#pragma once

#include <cstdint>

namespace sim {

class Machine;

enum class PhysRangeKind : uint8_t { kRefused, kMemory, kSmram, kRegisterWindow, kFlashWindow };

PhysRangeKind ClassifyPhysRange(const Machine& machine, uint64_t base, uint64_t length);
const char* PhysRangeKindName(PhysRangeKind kind);

inline bool IsOrdinaryMemory(const Machine& machine, uint64_t base, uint64_t length) {
  return ClassifyPhysRange(machine, base, length) == PhysRangeKind::kMemory;
}
inline bool IsWhollyInsideSmram(const Machine& machine, uint64_t base, uint64_t length) {
  return ClassifyPhysRange(machine, base, length) == PhysRangeKind::kSmram;
}
inline bool IsRegisterWindow(const Machine& machine, uint64_t base, uint64_t length) {
  return ClassifyPhysRange(machine, base, length) == PhysRangeKind::kRegisterWindow;
}

}  // namespace sim
