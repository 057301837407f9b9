// State behind the VEKIO stand-ins: live mappings and allocations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "sim/machine/PhysRange.h"
#include "sim/vekio/MmioTrap.h"
#include "sim/vekio/VekioSim.h"

namespace sim::vekio::detail {

// A process-private view of flash pages: reads show the part as it is now;
// a store (which a real ROM window ignores) lands on the process's own copy
// of that page instead of faulting.
class FlashView {
 public:
  FlashView() = default;
  FlashView(int fd, uint64_t first_page, uint64_t size);
  FlashView(FlashView&& other) noexcept;
  FlashView& operator=(FlashView&& other) noexcept;
  FlashView(const FlashView&) = delete;
  FlashView& operator=(const FlashView&) = delete;
  ~FlashView();
  uint8_t* Pages() const { return static_cast<uint8_t*>(view_); }

 private:
  void* view_ = nullptr;
  uint64_t size_ = 0;
};

struct Mapping {
  uint64_t address = 0;
  uint32_t length = 0;
  uint8_t* linear = nullptr;
  TrappedRange registers;  // MMIO: the trapped pages linear points into
  FlashView flash;         // a flash window: the private view linear points into
  bool remote_ram = false;  // client mode: a view or copy of the served board's RAM
};

struct Allocation {
  uint64_t address;
  uint64_t length;  // rounded to whole pages
};

struct State {
  Stats stats;
  std::vector<MapRecord> map_log;
  std::vector<std::pair<uint64_t, uint64_t>> failing_ranges;  // base, length
  bool fail_allocations = false;
  uintptr_t next_handle = 1;
  std::map<uintptr_t, Mapping> mappings;
  std::map<uintptr_t, Allocation> allocations;
  std::vector<ProgressReport> progress;
  std::function<void(const ProgressReport&)> progress_observer;
};

State& Get();

// What MapPhysToLin makes of [pa, pa + length), in-process and for a served
// board's clients alike: kMemory (RAM the OS side may own, not reserved),
// kRegisterWindow (trapped), kFlashWindow (the part's read-only view), or
// kRefused. Built on the one range check, sim::ClassifyPhysRange.
PhysRangeKind MappableKind(const Machine& machine, uint64_t pa, uint64_t length);


// Handles are small non-null tokens shared by mappings and allocations.
inline void* AsHandle(uintptr_t id) { return reinterpret_cast<void*>(id); }
inline uintptr_t HandleId(void* handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace sim::vekio::detail
