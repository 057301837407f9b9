/*
 * Turns the allocator's plain results (an address or 0, true or false) into EFI status codes. Pool
 * calls hand out host pointers, which Core() converts from and to the allocator's physical
 * addresses. Page calls stay with physical addresses and check alignment and count before the
 * allocator sees them.
 */
#include "sim/smm/PoolServices.h"

#include <cstring>

#include "sim/smm/CoreInternal.h"

namespace sim::smm {

namespace {

constexpr uint8_t kFreshPoolFill = 0xAF;  // pool is not zeroed: show it
constexpr uint64_t kPageSize = 4096;
// More pages than any range of the machine holds; keeps pages * 4096 exact.
constexpr uint64_t kMaxPages = 1ull << 40;

}  // namespace

EFI_STATUS PoolAllocate(RegionAllocator& pool, UINTN size, VOID** buffer) {
  if (!buffer) return EFI_INVALID_PARAMETER;
  *buffer = nullptr;
  const uint64_t pa = pool.Allocate(size, 16, false);
  if (!pa) return EFI_OUT_OF_RESOURCES;
  *buffer = Core().HostPointer(pa);
  // Fills just the requested size, so a size of 0 gets a live 16-byte block with no byte written.
  std::memset(*buffer, kFreshPoolFill, size);
  return EFI_SUCCESS;
}

EFI_STATUS PoolFree(RegionAllocator& pool, VOID* buffer) {
  if (!buffer) return EFI_INVALID_PARAMETER;
  return pool.FreePool(Core().PhysicalAddress(buffer)) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS PagesAllocate(RegionAllocator& pool, EFI_ALLOCATE_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS* memory) {
  if (!memory || pages == 0 || pages > kMaxPages) return EFI_INVALID_PARAMETER;
  const uint64_t size = pages * kPageSize;
  switch (type) {
    case AllocateAnyPages:
    case AllocateMaxAddress: {
      const uint64_t pa = pool.Allocate(size, kPageSize, true);
      if (!pa) return EFI_OUT_OF_RESOURCES;
      // Allocate takes the lowest place that fits, so a block ending above the limit means no
      // lower one would do. Two pages at 0x5000 end at 0x6FFF, which a limit of 0x6FFF still
      // accepts.
      if (type == AllocateMaxAddress && pa + size - 1 > *memory) {
        pool.FreePages(pa, size);
        return EFI_NOT_FOUND;
      }
      *memory = pa;
      return EFI_SUCCESS;
    }
    case AllocateAddress:
      if (*memory & (kPageSize - 1)) return EFI_INVALID_PARAMETER;
      return pool.AllocateAt(*memory, size) ? EFI_SUCCESS : EFI_NOT_FOUND;
    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS PagesFree(RegionAllocator& pool, EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if (memory & (kPageSize - 1)) return EFI_INVALID_PARAMETER;
  if (pages == 0 || pages > kMaxPages) return EFI_NOT_FOUND;
  return pool.FreePages(memory, pages * kPageSize) ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace sim::smm
