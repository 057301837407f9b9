#include "sim/machine/PhysRange.h"

#include "sim/machine/Machine.h"

namespace sim {

namespace {

// [a, a_end) and [b, b_end) with the ends exclusive and not wrapped.
bool Within(uint64_t base, uint64_t end, uint64_t outer_base, uint64_t outer_end) {
  return base >= outer_base && end <= outer_end;
}

bool Overlaps(uint64_t base, uint64_t end, uint64_t other_base, uint64_t other_end) {
  return base < other_end && other_base < end;
}

// Every byte of [base, end) lies in some MMIO region (regions may adjoin).
bool CoveredByMmio(const Machine& machine, uint64_t base, uint64_t end) {
  uint64_t at = base;
  while (at < end) {
    uint64_t region_base = 0, region_size = 0;
    if (!machine.MmioRegionAt(at, &region_base, &region_size)) return false;
    const uint64_t region_end = region_base + region_size;
    if (region_end <= at) return false;  // a region at the very top of the address space
    at = region_end;
  }
  return true;
}

}  // namespace

PhysRangeKind ClassifyPhysRange(const Machine& machine, uint64_t base, uint64_t length) {
  if (length == 0 || base + length < base) return PhysRangeKind::kRefused;  // empty or wraps
  const uint64_t end = base + length;
  const uint64_t smram_base = machine.SmramBase();
  const uint64_t smram_end = smram_base + machine.SmramSize();
  const bool has_smram = machine.SmramSize() != 0;
  if (has_smram && Within(base, end, smram_base, smram_end)) return PhysRangeKind::kSmram;
  if (has_smram && Overlaps(base, end, smram_base, smram_end)) return PhysRangeKind::kRefused;
  if (Within(base, end, 0, machine.RamSize())) return PhysRangeKind::kMemory;
  if (Overlaps(base, end, 0, machine.RamSize())) return PhysRangeKind::kRefused;  // RAM and beyond
  if (CoveredByMmio(machine, base, end)) return PhysRangeKind::kRegisterWindow;
  if (!machine.IsMmio(base) && machine.FlashWindowPointer(base, length) != nullptr) return PhysRangeKind::kFlashWindow;
  return PhysRangeKind::kRefused;
}

const char* PhysRangeKindName(PhysRangeKind kind) {
  switch (kind) {
    case PhysRangeKind::kMemory: return "memory";
    case PhysRangeKind::kSmram: return "SMRAM";
    case PhysRangeKind::kRegisterWindow: return "register window";
    case PhysRangeKind::kFlashWindow: return "flash window";
    case PhysRangeKind::kRefused: break;
  }
  return "refused";
}

}  // namespace sim
