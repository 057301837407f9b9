// The lock list: variables that requests through the communication buffer
// and the mailbox-GUID protocol may no longer change once the list is
// sealed at SMM ready-to-lock. One 64 KiB pool buffer:
//   0 WritePointer (64, offset of the next entry)  8 Remaining (64)  16 Count (64)
//   24.. entries: EntrySize (64, a multiple of 8), GUID (16), UCS-2 name with terminator
#include "firmware/variable_store/module/Brevane.h"
#include "firmware/variable_store/store/StoreBytes.h"

namespace {

constexpr UINTN kHeader = 24;
constexpr UINTN kEntryFixed = 8 + 16;

}  // namespace

EFI_STATUS LockListInit(VOID) {
  gVar.LockList = static_cast<UINT8*>(AllocatePool(LOCK_LIST_SIZE));
  if (gVar.LockList == nullptr) return EFI_OUT_OF_RESOURCES;
  StoreWrite64(gVar.LockList, kHeader);
  StoreWrite64(gVar.LockList + 8, LOCK_LIST_SIZE - kHeader);
  StoreWrite64(gVar.LockList + 16, 0);
  return EFI_SUCCESS;
}

EFI_STATUS RequestToLock(CONST CHAR16* Name, CONST EFI_GUID* Guid) {
  if (Guid == nullptr || Name == nullptr || Name[0] == 0) return EFI_INVALID_PARAMETER;
  if (gVar.LockListSealed) return EFI_ACCESS_DENIED;
  if (gVar.LockList == nullptr) return EFI_OUT_OF_RESOURCES;
  if (LockListHas(Name, Guid)) return EFI_SUCCESS;
  const UINTN NameBytes = (VarNameLength(Name) + 1) * sizeof(CHAR16);
  const UINTN Size = (kEntryFixed + NameBytes + 7) & ~(UINTN)7;
  const UINT64 At = StoreRead64(gVar.LockList), Remaining = StoreRead64(gVar.LockList + 8);
  if (Size > Remaining) return EFI_OUT_OF_RESOURCES;
  UINT8* Entry = gVar.LockList + At;
  SetMem(Entry, Size, 0);
  StoreWrite64(Entry, Size);
  CopyMem(Entry + 8, Guid, sizeof(EFI_GUID));
  CopyMem(Entry + kEntryFixed, Name, NameBytes);
  StoreWrite64(gVar.LockList, At + Size);
  StoreWrite64(gVar.LockList + 8, Remaining - Size);
  StoreWrite64(gVar.LockList + 16, StoreRead64(gVar.LockList + 16) + 1);
  return EFI_SUCCESS;
}

BOOLEAN LockListHas(CONST CHAR16* Name, CONST EFI_GUID* Guid) {
  if (gVar.LockList == nullptr) return FALSE;
  const UINT64 End = StoreRead64(gVar.LockList);
  for (UINT64 At = kHeader; At < End;) {
    UINT8* Entry = gVar.LockList + At;
    const UINT64 Size = StoreRead64(Entry);
    if (Size < kEntryFixed || Size > End - At) return FALSE;
    if (VarSameGuid(reinterpret_cast<CONST EFI_GUID*>(Entry + 8), Guid) &&
        StrCmp(reinterpret_cast<CONST CHAR16*>(Entry + kEntryFixed), Name) == 0)
      return TRUE;
    At += Size;
  }
  return FALSE;
}
