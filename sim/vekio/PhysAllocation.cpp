// AllocatePhysMemory / FreePhysMemory: whole 4 KiB pages from the board's
// allocation window (layout::kPhysAllocBase, kPhysAllocSize; below 4 GiB),
// first fit, zeroed, physically contiguous.
#include <cstring>

#include "os/include/Vekio.h"
#include "sim/machine/Machine.h"
#include "sim/machine/PhysRange.h"
#include "sim/vekio/Client.h"
#include "sim/vekio/VekioState.h"

namespace {

constexpr uint64_t kPage = 4096;

// Lowest page-aligned address in the window where `length` bytes fit
// between existing allocations; 0 when none.
uint64_t FirstFit(const sim::vekio::detail::State& state, uint64_t length) {
  uint64_t candidate = sim::layout::kPhysAllocBase;
  const uint64_t end = sim::layout::kPhysAllocBase + sim::layout::kPhysAllocSize;
  bool moved = true;
  // The map is ordered by handle, not address, so a move can land on a block already passed;
  // passes repeat until one moves nothing. With block 1 at base + 0x1000 and block 2 at base, each
  // one page, a one-page request goes to base + 0x1000 in the first pass and to base + 0x2000 in
  // the second. The candidate only grows, so the loop ends.
  while (moved) {
    moved = false;
    for (const auto& [id, block] : state.allocations) {
      if (candidate < block.address + block.length && block.address < candidate + length) {
        candidate = block.address + block.length;
        moved = true;
      }
    }
  }
  // A block may end exactly at the window's end.
  return candidate + length <= end ? candidate : 0;
}

}  // namespace

extern "C" {

BOARD_EXPORT VEKIO_PHYS WINAPI AllocatePhysMemory(DWORD length, HANDLE* handle) {
  auto& state = sim::vekio::detail::Get();
  sim::Machine* machine = sim::Machine::Current();
  // Cleared before any check, so each failure below leaves the caller a null handle.
  if (handle) *handle = nullptr;
  if (sim::vekio::client::Active()) {
    // The served board keeps the blocks (and frees them when this process goes).
    if (!handle || length == 0 || state.fail_allocations) return 0;
    // Asked only after the local checks, so a call refused by them takes no block on the board.
    const uint64_t address = sim::vekio::client::Allocate(length);
    if (address == 0) return 0;
    const uintptr_t id = state.next_handle++;
    state.allocations.emplace(id, sim::vekio::detail::Allocation{address, (length + kPage - 1) / kPage * kPage});
    *handle = sim::vekio::detail::AsHandle(id);
    ++state.stats.allocations_made;
    ++state.stats.live_allocations;
    return static_cast<VEKIO_PHYS>(address);
  }
  if (!machine || !handle || length == 0 || state.fail_allocations) return 0;
  // Rounds up to whole pages: 1 gives 4096, 4097 gives 8192.
  const uint64_t pages = (static_cast<uint64_t>(length) + kPage - 1) / kPage * kPage;
  const uint64_t address = FirstFit(state, pages);
  // The range is checked before RamPointer is asked for it and the memset writes through the
  // result.
  if (address == 0 || !sim::IsOrdinaryMemory(*machine, address, pages)) return 0;
  uint8_t* ram = machine->RamPointer(address, pages);
  std::memset(ram, 0, pages);
  const uintptr_t id = state.next_handle++;
  state.allocations.emplace(id, sim::vekio::detail::Allocation{address, pages});
  *handle = sim::vekio::detail::AsHandle(id);
  ++state.stats.allocations_made;
  ++state.stats.live_allocations;
  return static_cast<VEKIO_PHYS>(address);
}

BOARD_EXPORT BOOL WINAPI FreePhysMemory(HANDLE handle) {
  auto& state = sim::vekio::detail::Get();
  auto it = state.allocations.find(sim::vekio::detail::HandleId(handle));
  // An unknown or already freed handle is refused and leaves the counters alone.
  if (it == state.allocations.end()) return 0;
  // The address comes from the record, so this has to precede the erase.
  if (sim::vekio::client::Active()) sim::vekio::client::Free(it->second.address);
  state.allocations.erase(it);
  --state.stats.live_allocations;
  return 1;
}

}  // extern "C"
