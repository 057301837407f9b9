// The boot-time variable driver keeps read copies of our stores in ordinary
// memory; they are refreshed after every successful change. Its pointers
// come from outside SMRAM and are checked before anything is written.
#include "firmware/variable_store/module/Brevane.h"

namespace {

BOOLEAN OutsideSmram(EFI_PHYSICAL_ADDRESS Address, UINT64 Size) {
  return gModule.BufferValidation != nullptr && Address != 0 &&
         !EFI_ERROR(gModule.BufferValidation->IsOutsideSmram(Address, Size));
}

VOID Disable() {
  gVar.SyncDisabled = TRUE;
  gVar.SyncFlags[SYNC_COPIES_INVALID] = 1;
}

}  // namespace

VOID SyncBootTimeCopies(BOOLEAN NonVolatile, BOOLEAN Volatile) {
  if (gVar.BootContext == nullptr || gVar.SyncFlags == nullptr || gVar.SyncDisabled) return;
  if (gVar.SyncFlags[SYNC_COPIES_INVALID] == 1) return;
  BOOT_STORE_CONTEXT Context;
  CopyMem(&Context, gVar.BootContext, sizeof Context);
  if (NonVolatile) {
    if (Context.NvSize != gVar.Nv.Size || Context.NvRecordsOffset != gVar.Nv.RecordsOffset ||
        !OutsideSmram(Context.NvStart, Context.NvSize)) {
      Disable();
      return;
    }
    CopyMem(PhysicalToPointer(Context.NvStart), gVar.Nv.Start, gVar.Nv.Size);
    gVar.SyncFlags[SYNC_REFRESHED] |= SYNC_NV_REFRESHED;
  }
  if (Volatile) {
    if (Context.VolatileSize != gVar.Volatile.Size || !OutsideSmram(Context.VolatileStart, Context.VolatileSize)) {
      Disable();
      return;
    }
    CopyMem(PhysicalToPointer(Context.VolatileStart), gVar.Volatile.Start, gVar.Volatile.Size);
    gVar.SyncFlags[SYNC_REFRESHED] |= SYNC_VOLATILE_REFRESHED;
  }
}
