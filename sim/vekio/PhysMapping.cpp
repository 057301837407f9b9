// MapPhysToLin / UnmapPhysicalMemory; the mapping rules are in VekioSim.h.
#include <cstring>

#include "os/include/Vekio.h"
#include "sim/machine/Machine.h"
#include "sim/vekio/VekioState.h"

namespace {

using sim::vekio::detail::Mapping;

bool Overlaps(uint64_t a, uint64_t a_length, uint64_t b, uint64_t b_length) {
  return a < b + b_length && b < a + a_length;
}

bool AllMmio(const sim::Machine& machine, uint64_t pa, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i)
    if (!machine.IsMmio(pa + i)) return false;
  return true;
}

// Fills `mapping` for [pa, pa + length) or returns false when the range
// cannot be mapped.
bool MakeMapping(sim::Machine& machine, uint64_t pa, uint32_t length, Mapping& mapping) {
  const auto& state = sim::vekio::detail::Get();
  if (length == 0 || pa + length < pa) return false;
  for (const auto& [base, size] : state.failing_ranges)
    if (Overlaps(pa, length, base, size)) return false;
  if (machine.TouchesSmram(pa, length)) return false;
  mapping.address = pa;
  mapping.length = length;
  if (uint8_t* ram = machine.RamPointer(pa, length)) {
    mapping.linear = ram;
    return true;
  }
  if (!AllMmio(machine, pa, length)) return false;
  mapping.registers = sim::vekio::detail::TrappedRange(pa, length);
  mapping.linear = mapping.registers.Linear();
  return mapping.registers.Valid();
}

}  // namespace

extern "C" {

BOARD_EXPORT PBYTE WINAPI MapPhysToLin(VEKIO_PHYS address, DWORD length, HANDLE* handle) {
  auto& state = sim::vekio::detail::Get();
  sim::Machine* machine = sim::Machine::Current();
  Mapping mapping;
  const bool ok = machine && handle && MakeMapping(*machine, address, length, mapping);
  state.map_log.push_back({address, length, ok});
  if (!ok) {
    if (handle) *handle = nullptr;
    ++state.stats.maps_refused;
    return nullptr;
  }
  const uintptr_t id = state.next_handle++;
  PBYTE linear = mapping.linear;
  state.mappings.emplace(id, std::move(mapping));
  *handle = sim::vekio::detail::AsHandle(id);
  ++state.stats.maps_made;
  ++state.stats.live_mappings;
  return linear;
}

// The handle and the pointer must belong to one live mapping; anything
// else is refused and changes nothing.
BOARD_EXPORT BOOL WINAPI UnmapPhysicalMemory(HANDLE handle, PBYTE linear) {
  auto& state = sim::vekio::detail::Get();
  auto it = state.mappings.find(sim::vekio::detail::HandleId(handle));
  if (it == state.mappings.end() || it->second.linear != linear) return 0;
  state.mappings.erase(it);
  ++state.stats.unmaps;
  --state.stats.live_mappings;
  return 1;
}

}  // extern "C"
