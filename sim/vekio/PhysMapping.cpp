// MapPhysToLin / UnmapPhysicalMemory; the mapping rules are in VekioSim.h.
#include <sys/mman.h>

#include <cstring>
#include <utility>

#include "os/include/Vekio.h"
#include "sim/machine/Machine.h"
#include "sim/machine/PhysRange.h"
#include "sim/vekio/Client.h"
#include "sim/vekio/VekioState.h"

namespace {

using sim::vekio::detail::Mapping;

// Both ranges are half-open, so neighbours do not overlap: [0x1000, 0x2000) and [0x2000, 0x3000)
// give false.
bool Overlaps(uint64_t a, uint64_t a_length, uint64_t b, uint64_t b_length) {
  return a < b + b_length && b < a + a_length;
}

// Fills `mapping` for [pa, pa + length) or returns false when the range
// cannot be mapped.
bool MakeMapping(sim::Machine& machine, uint64_t pa, uint32_t length, Mapping& mapping) {
  const auto& state = sim::vekio::detail::Get();
  const sim::PhysRangeKind kind = sim::vekio::detail::MappableKind(machine, pa, length);
  if (kind == sim::PhysRangeKind::kRefused) return false;
  for (const auto& [base, size] : state.failing_ranges)
    if (Overlaps(pa, length, base, size)) return false;
  mapping.address = pa;
  mapping.length = length;
  if (kind == sim::PhysRangeKind::kMemory) {
    // Points straight into the machine's RAM; the mapping owns nothing here, and unmapping merely
    // forgets the pointer.
    mapping.linear = machine.RamPointer(pa, length);
    return true;
  }
  if (kind == sim::PhysRangeKind::kFlashWindow) {
    // The pointer into the flash data is turned into an offset in the part, which is what mmap on
    // its descriptor needs.
    const uint64_t offset = static_cast<uint64_t>(machine.FlashWindowPointer(pa, length) - machine.Flash().Data());
    // mmap takes only page-aligned offsets, so the view starts at the page below and linear is
    // moved up by the rest. Offset 0x12345 with length 0x100 maps 0x1000 bytes from 0x12000, and
    // linear is Pages() + 0x345.
    const uint64_t first_page = offset & ~uint64_t{0xFFF};
    mapping.flash = sim::vekio::detail::FlashView(machine.Flash().Fd(), first_page,
                                                  (offset + length - first_page + 0xFFF) & ~uint64_t{0xFFF});
    if (!mapping.flash.Pages()) return false;
    mapping.linear = mapping.flash.Pages() + (offset - first_page);
    return true;
  }
  mapping.registers = sim::vekio::detail::TrappedRange(pa, length);
  mapping.linear = mapping.registers.Linear();
  // Not valid when the region table is full or the pages could not be reserved; the call is then
  // refused like any other.
  return mapping.registers.Valid();
}

// Client mode: the served board decides; RAM is a view or a copy, registers
// are trapped with their accesses sent to the server.
bool MakeRemoteMapping(uint64_t pa, uint32_t length, Mapping& mapping) {
  const auto& state = sim::vekio::detail::Get();
  for (const auto& [base, size] : state.failing_ranges)
    if (Overlaps(pa, length, base, size)) return false;
  // The second test catches a range that wraps past 2^64: 0xFFFFFFFFFFFFF000 + 0x2000 comes to
  // 0x1000.
  if (length == 0 || pa + length < pa) return false;
  mapping.address = pa;
  mapping.length = length;
  bool registers = false;
  if (uint8_t* ram = sim::vekio::client::MapRam(pa, length, &registers)) {
    mapping.linear = ram;
    // Tells UnmapPhysicalMemory to give the pointer back through UnmapRam, as no member of Mapping
    // releases it on destruction.
    mapping.remote_ram = true;
    return true;
  }
  if (!registers) return false;
  // The same trapping as in-process; where the accesses go is decided by the bus given to
  // SetRegisterBus, not here.
  mapping.registers = sim::vekio::detail::TrappedRange(pa, length);
  mapping.linear = mapping.registers.Linear();
  return mapping.registers.Valid();
}

}  // namespace

namespace sim::vekio::detail {

FlashView::FlashView(int fd, uint64_t first_page, uint64_t size) {
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, static_cast<off_t>(first_page));
  // view_ stays null, which MakeMapping sees through Pages() and refuses the mapping.
  if (view == MAP_FAILED) return;
  view_ = view;
  size_ = size;
}

FlashView::FlashView(FlashView&& other) noexcept
    : view_(std::exchange(other.view_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FlashView& FlashView::operator=(FlashView&& other) noexcept {
  if (this != &other) {
    // The old view is unmapped before its pointer is overwritten; the source is left empty, so its
    // destructor unmaps nothing.
    if (view_) munmap(view_, size_);
    view_ = std::exchange(other.view_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FlashView::~FlashView() {
  if (view_) munmap(view_, size_);
}

PhysRangeKind MappableKind(const Machine& machine, uint64_t pa, uint64_t length) {
  const PhysRangeKind kind = ClassifyPhysRange(machine, pa, length);
  switch (kind) {
    // Being RAM is not enough: a range that so much as touches reserved memory is refused whole.
    case PhysRangeKind::kMemory:
      // Reserved memory belongs to the firmware for the whole boot.
      return machine.TouchesReserved(pa, length) ? PhysRangeKind::kRefused : kind;
    case PhysRangeKind::kRegisterWindow:
    case PhysRangeKind::kFlashWindow:
      return kind;
    default:
      return PhysRangeKind::kRefused;
  }
}

}  // namespace sim::vekio::detail

extern "C" {

BOARD_EXPORT PBYTE WINAPI MapPhysToLin(VEKIO_PHYS address, DWORD length, HANDLE* handle) {
  auto& state = sim::vekio::detail::Get();
  sim::Machine* machine = sim::Machine::Current();
  Mapping mapping;
  // A null handle is refused before anything is mapped. A current machine is required only outside
  // client mode.
  const bool ok = handle && (sim::vekio::client::Active() ? MakeRemoteMapping(address, length, mapping)
                                                           : machine && MakeMapping(*machine, address, length, mapping));
  // Logged before the outcome is acted on, so refused calls appear in the log too.
  state.map_log.push_back({address, length, ok});
  if (!ok) {
    if (handle) *handle = nullptr;
    ++state.stats.maps_refused;
    return nullptr;
  }
  const uintptr_t id = state.next_handle++;
  // Read before the move below. The address stays good afterwards, because moving a Mapping hands
  // over ownership of the pages without relocating them.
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
  // A second unmap of the same handle ends here, since the first erased its entry.
  if (it == state.mappings.end() || it->second.linear != linear) return 0;
  if (it->second.remote_ram) sim::vekio::client::UnmapRam(linear);
  // Erasing destroys the Mapping, and its members' destructors unmap the trapped pages or the
  // flash view.
  state.mappings.erase(it);
  ++state.stats.unmaps;
  --state.stats.live_mappings;
  return 1;
}

}  // extern "C"
