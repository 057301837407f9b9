// Pool and page services over one RegionAllocator, shared by the boot
// services (boot-services range of RAM) and the SMST (SMRAM). The callers
// check the memory type their table accepts; everything else about pool and
// pages behaves the same in both.
#pragma once

#include "sim/smm/RegionAllocator.h"
#include "uefi/UefiBaseType.h"

namespace sim::smm {

// Pool blocks are 16-byte aligned and filled with 0xAF (pool is not zeroed).
EFI_STATUS PoolAllocate(RegionAllocator& pool, UINTN size, VOID** buffer);
// EFI_INVALID_PARAMETER for null or for an address that is not a live pool block.
EFI_STATUS PoolFree(RegionAllocator& pool, VOID* buffer);
// AllocateAnyPages, AllocateMaxAddress (the block must end at or below
// *memory) and AllocateAddress (page-aligned *memory).
EFI_STATUS PagesAllocate(RegionAllocator& pool, EFI_ALLOCATE_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS* memory);
// Pages go back only by the start and page count they were allocated with.
EFI_STATUS PagesFree(RegionAllocator& pool, EFI_PHYSICAL_ADDRESS memory, UINTN pages);

}  // namespace sim::smm
