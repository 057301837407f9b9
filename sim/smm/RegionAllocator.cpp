/*
 * Splits one address range into free and live blocks, each kept in a map ordered by start address.
 * Allocation cuts a block out of a free one and puts the leftovers back; the free calls check the
 * live record, then Release joins the range with its free neighbours. Two free blocks therefore
 * never touch, which AllocateAt relies on.
 */
#include "sim/smm/RegionAllocator.h"

#include <iterator>

namespace sim::smm {

RegionAllocator::RegionAllocator(uint64_t base, uint64_t size) : base_(base), size_(size) {
  if (size) free_[base] = size;
}

bool RegionAllocator::ShouldFail() {
  if (fail_count_ == 0) return false;
  // The skips are spent first: count 2 with skip 1 gives one success, then two failures.
  if (fail_skip_ > 0) {
    --fail_skip_;
    return false;
  }
  --fail_count_;
  return true;
}

uint64_t RegionAllocator::Allocate(uint64_t size, uint64_t alignment, bool pages) {
  if (size == 0) size = 1;
  if (ShouldFail()) return 0;
  const uint64_t rounded = (size + 15) & ~uint64_t{15};
  // Rounding up to 16 wraps to a small number for sizes near 2^64.
  if (rounded < size) return 0;
  for (auto it = free_.begin(); it != free_.end(); ++it) {
    const uint64_t start = it->first, length = it->second;
    const uint64_t aligned = (start + alignment - 1) & ~(alignment - 1);
    // Rejects an aligned start that wrapped or lies past the block before subtracting, so the
    // remaining length cannot underflow. A block at 0x1010 of length 0x3000, asked for 0x1000 at
    // page alignment, gives 0x2000 and leaves 0xFF0 in front and 0x1010 behind.
    if (aligned < start || aligned - start > length || length - (aligned - start) < rounded) continue;
    free_.erase(it);
    if (aligned > start) free_[start] = aligned - start;
    const uint64_t tail = start + length - (aligned + rounded);
    if (tail) free_[aligned + rounded] = tail;
    live_[aligned] = {rounded, pages};
    in_use_ += rounded;
    return aligned;
  }
  return 0;
}

bool RegionAllocator::AllocateAt(uint64_t pa, uint64_t size) {
  if (size == 0 || !Contains(pa) || size > size_ - (pa - base_)) return false;
  auto it = free_.upper_bound(pa);
  if (it == free_.begin()) return false;
  --it;
  const uint64_t start = it->first, length = it->second;
  // Looking at one free block is enough: free neighbours are always merged, so a range that runs
  // past this block's end hits a taken byte or the end of the region.
  if (pa + size > start + length) return false;
  free_.erase(it);
  if (pa > start) free_[start] = pa - start;
  if (start + length > pa + size) free_[pa + size] = start + length - (pa + size);
  live_[pa] = {size, true};
  in_use_ += size;
  return true;
}

void RegionAllocator::Release(uint64_t pa, uint64_t size) {
  in_use_ -= size;
  auto next = free_.lower_bound(pa);
  if (next != free_.end() && next->first == pa + size) {
    size += next->second;
    next = free_.erase(next);
  }
  // After the merge above, next is still the block following the range, so the one before it is
  // the lower neighbour. Freeing 0x2000-0x2FFF between free pages at 0x1000 and 0x3000 leaves one
  // block of 0x3000 bytes.
  if (next != free_.begin()) {
    auto prev = std::prev(next);
    if (prev->first + prev->second == pa) {
      prev->second += size;
      return;
    }
  }
  free_[pa] = size;
}

bool RegionAllocator::FreePool(uint64_t pa) {
  auto it = live_.find(pa);
  if (it == live_.end() || it->second.pages) return false;
  const uint64_t size = it->second.size;
  live_.erase(it);
  Release(pa, size);
  return true;
}

bool RegionAllocator::FreePages(uint64_t pa, uint64_t size) {
  auto it = live_.find(pa);
  // The size must equal the recorded one, so part of an allocation cannot be given back.
  if (it == live_.end() || !it->second.pages || it->second.size != size) return false;
  live_.erase(it);
  Release(pa, size);
  return true;
}

}  // namespace sim::smm
