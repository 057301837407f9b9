// The USB pool: pages of shared memory handed out in 32-byte units, one
// bitmap bit per unit (1 = free). Blocks are an even number of units, so
// every block is 64-byte aligned.
#include "firmware/usb_runtime/UsbRuntime.h"

namespace {

constexpr UINTN kUnit = 32;

BOOLEAN UnitFree(CONST UINT8* Bitmap, UINTN Unit) { return (Bitmap[Unit / 8] >> (Unit % 8)) & 1; }

VOID MarkUnits(UINT8* Bitmap, UINTN First, UINTN Count, BOOLEAN Free) {
  for (UINTN u = First; u < First + Count; ++u) {
    if (Free)
      Bitmap[u / 8] = static_cast<UINT8>(Bitmap[u / 8] | (1u << (u % 8)));
    else
      Bitmap[u / 8] = static_cast<UINT8>(Bitmap[u / 8] & ~(1u << (u % 8)));
  }
}

}  // namespace

VOID* PoolAllocate(UINTN Units) {
  USB_VIEW& v = gUsb.View;
  if (v.PoolBitmap == nullptr || Units == 0) return nullptr;
  const UINTN n = (Units + 1) & ~static_cast<UINTN>(1);
  if (n > v.PoolUnits) return nullptr;
  // Candidate starts are even, so a run never straddles a 64-byte boundary.
  for (UINTN start = 0; start + n <= v.PoolUnits; start += 2) {
    UINTN run = 0;
    while (run < n && UnitFree(v.PoolBitmap, start + run)) ++run;
    if (run == n) {
      MarkUnits(v.PoolBitmap, start, n, FALSE);
      return PhysicalToPointer(v.PoolBasePa + start * kUnit);
    }
    start += run & ~static_cast<UINTN>(1);
  }
  return nullptr;
}

EFI_STATUS PoolFree(VOID* Block, UINTN Units) {
  USB_VIEW& v = gUsb.View;
  if (v.PoolBitmap == nullptr || Block == nullptr || Units == 0) return EFI_NOT_FOUND;
  const UINT64 pa = PointerToPhysical(Block);
  const UINTN n = (Units + 1) & ~static_cast<UINTN>(1);
  if (pa < v.PoolBasePa || (pa - v.PoolBasePa) % (2 * kUnit) != 0) return EFI_NOT_FOUND;
  const UINTN first = static_cast<UINTN>((pa - v.PoolBasePa) / kUnit);
  if (first + n > v.PoolUnits) return EFI_NOT_FOUND;
  for (UINTN u = first; u < first + n; ++u)
    if (UnitFree(v.PoolBitmap, u)) return EFI_NOT_FOUND;  // not (wholly) allocated
  MarkUnits(v.PoolBitmap, first, n, TRUE);
  return EFI_SUCCESS;
}

UINT8 RegisterCallbackIndex(USB_CALLBACK Routine) {
  if (Routine == nullptr) return 0;
  for (UINTN i = 0; i < USB_CALLBACK_SLOTS; ++i)
    if (gUsb.Callbacks[i] == Routine) return static_cast<UINT8>(i + 1);
  for (UINTN i = 0; i < USB_CALLBACK_SLOTS; ++i) {
    if (gUsb.Callbacks[i] == nullptr) {
      gUsb.Callbacks[i] = Routine;
      return static_cast<UINT8>(i + 1);
    }
  }
  return 0;
}
