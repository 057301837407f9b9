// The table of trapped register ranges both trap handlers keep (the Linux
// one in MmioTrap.cpp, the Windows VEKIO.dll's in os/windows/vekio): a
// fixed table the fault handler only reads, each range a run of host pages
// standing for whole physical pages, and the one access being
// single-stepped (the OS side's callers are single-threaded).
#pragma once

#include <cstdint>

namespace sim::vekio::detail {

struct TrapRegion {
  uint8_t* host = nullptr;  // first page
  uint64_t size = 0;        // bytes of the region, whole pages (a closed guard page follows)
  uint64_t pa_page = 0;     // physical address of the first page
};

struct TrapStep {
  bool active = false;
  const TrapRegion* region = nullptr;
  uint8_t* at = nullptr;
  uint64_t pa = 0;
  unsigned width = 0;
  bool writes = false;
};

constexpr uint64_t kTrapPage = 4096;

// The whole pages holding [pa, pa + length): first page's address and size.
inline void TrapPages(uint64_t pa, uint32_t length, uint64_t* first, uint64_t* size) {
  *first = pa & ~(kTrapPage - 1);
  *size = (pa + length - *first + kTrapPage - 1) & ~(kTrapPage - 1);
}

class TrapRegions {
 public:
  static constexpr int kSlots = 256;
  // A free slot, or -1.
  int FreeSlot() const {
    for (int slot = 0; slot < kSlots; ++slot)
      if (regions_[slot].host == nullptr) return slot;
    return -1;
  }
  TrapRegion& operator[](int slot) { return regions_[slot]; }
  const TrapRegion* Find(const uint8_t* address) const {
    for (const TrapRegion& r : regions_)
      if (r.host != nullptr && address >= r.host && address < r.host + r.size) return &r;
    return nullptr;
  }
  // The physical address an address inside `region` stands for.
  static uint64_t PhysicalOf(const TrapRegion& region, const uint8_t* address) {
    return region.pa_page + static_cast<uint64_t>(address - region.host);
  }

 private:
  TrapRegion regions_[kSlots];
};

}  // namespace sim::vekio::detail
