// First-fit allocator over one physical range of machine RAM: the SMM pool
// and pages in SMRAM, and the boot-services pool and pages. Addresses are
// physical; the owner turns them into host pointers (RamBase() + pa).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace sim::smm {

class RegionAllocator {
 public:
  RegionAllocator(uint64_t base, uint64_t size);

  // Physical address of a new block, or 0 when none fits or the fault
  // injection below says so.
  uint64_t Allocate(uint64_t size, uint64_t alignment, bool pages);
  // A block at a fixed address (AllocateAddress); false when any byte is taken.
  bool AllocateAt(uint64_t pa, uint64_t size);
  // Frees a pool block by its start address; false when it is not one.
  bool FreePool(uint64_t pa);
  // Frees pages by start and size exactly as allocated; false otherwise.
  bool FreePages(uint64_t pa, uint64_t size);

  bool Contains(uint64_t pa) const { return pa >= base_ && pa - base_ < size_; }
  bool IsLiveBlock(uint64_t pa) const { return live_.count(pa) != 0; }
  uint64_t Base() const { return base_; }
  uint64_t Size() const { return size_; }
  size_t LiveBlocks() const { return live_.size(); }
  uint64_t BytesInUse() const { return in_use_; }

  // Fault injection for tests: the next `count` allocations fail (after
  // `skip` more succeed).
  void FailAllocations(unsigned count, unsigned skip = 0) {
    fail_count_ = count;
    fail_skip_ = skip;
  }

 private:
  struct Block {
    uint64_t size;
    bool pages;
  };
  void Release(uint64_t pa, uint64_t size);
  bool ShouldFail();

  uint64_t base_, size_;
  std::map<uint64_t, uint64_t> free_;  // start -> length
  std::map<uint64_t, Block> live_;
  uint64_t in_use_ = 0;
  unsigned fail_count_ = 0, fail_skip_ = 0;
};

}  // namespace sim::smm
