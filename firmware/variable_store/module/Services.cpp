// GetVariable, GetNextVariableName, SetVariable and QueryVariableInfo over
// the store list. Reads are served from the store images (the shadow for
// flash); they never touch flash.
#include "firmware/variable_store/module/Brevane.h"

// State shared by the whole module. List[0] to List[Count - 1] is the search order, and the first
// store there that holds a name wins.
BREVANE_GLOBALS gVar;

CONST EFI_GUID gVarMailboxGuid = VARIABLE_MAILBOX_GUID;

BOOLEAN VarSameGuid(CONST EFI_GUID* A, CONST EFI_GUID* B) { return CompareMem(A, B, sizeof(EFI_GUID)) == 0; }

UINTN VarNameLength(CONST CHAR16* Name) { return StrnLenS(Name, 0x8000); }

UINTN VarStoreIndex(CONST NVRAM_STORE* Store) {
  for (UINTN I = 0; I < gVar.Count; ++I)
    if (gVar.List[I] == Store) return I;
  // Count stands for a store that is not in the list, so callers must compare the result with
  // Count before using it as an index.
  return gVar.Count;
}

namespace {

// Asks the name index first. When the index gives an answer, a null *First in it means the
// variable is absent and no scan follows; otherwise the records are searched. *Last is the newest
// version of the data.
BOOLEAN FindInStore(UINTN Index, CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT8** First, UINT8** Last) {
  NVRAM_STORE* Store = gVar.List[Index];
  if (NameIndexLookup(Store, (UINT32)Index, Name, Guid, First, Last)) return *First != nullptr;
  *First = StoreFindVariable(Store, Name, Guid);
  *Last = *First != nullptr ? RecordLastVersion(Store, *First) : nullptr;
  return *First != nullptr;
}

BOOLEAN HiddenAtRuntime(CONST NVAR_VIEW* First) {
  return gVar.RuntimeCaller && gVar.BootServicesEnded && !(First->Flags & NVAR_FLAG_RUNTIME);
}

}  // namespace

BOOLEAN VarFind(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINTN* StoreIndex, UINT8** First, UINT8** Last) {
  for (UINTN I = 0; I < gVar.Count; ++I) {
    if (FindInStore(I, Name, Guid, First, Last)) {
      *StoreIndex = I;
      return TRUE;
    }
  }
  *First = *Last = nullptr;
  return FALSE;
}

EFI_STATUS VarGetVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, VOID* Data) {
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr || (Data == nullptr && *DataSize != 0))
    return EFI_INVALID_PARAMETER;
  // The first hook that answers anything but EFI_UNSUPPORTED ends the read with its own result,
  // errors included, and the stores are not consulted.
  for (UINTN I = 0; gVarReadHooks[I] != nullptr; ++I) {
    const EFI_STATUS Status = gVarReadHooks[I](Name, Guid, Attributes, DataSize, Data);
    if (Status != EFI_UNSUPPORTED) return Status;
  }
  UINTN Index;
  UINT8 *First, *Last;
  if (!VarFind(Name, Guid, &Index, &First, &Last)) return EFI_NOT_FOUND;
  NVRAM_STORE* Store = gVar.List[Index];
  NVAR_VIEW FirstView, LastView;
  // The first record supplies the attributes and the runtime flag, the last version supplies the
  // data.
  if (!RecordView(Store, First, &FirstView) || !RecordView(Store, Last, &LastView)) return EFI_NOT_FOUND;
  if (HiddenAtRuntime(&FirstView)) return EFI_NOT_FOUND;
  // Set before the size check, so a caller told EFI_BUFFER_TOO_SMALL already has the attributes.
  // With 12 stored bytes and *DataSize 4, the call returns that error and sets *DataSize to 12.
  if (Attributes != nullptr) *Attributes = RecordAttributes(Store, &FirstView);
  if (*DataSize < LastView.DataSize) {
    *DataSize = LastView.DataSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = LastView.DataSize;
  if (LastView.DataSize != 0) CopyMem(Data, LastView.Data, LastView.DataSize);
  return EFI_SUCCESS;
}

namespace {

// TRUE when a store before Index holds a live variable of that name and GUID.
CHAR16 gEnumName[0x8000];

BOOLEAN InEarlierStore(UINTN Index, CONST NVAR_VIEW* View) {
  CHAR16* Name = gEnumName;
  const UINTN Length = RecordNameLength(View);
  if (Length >= sizeof gEnumName / sizeof gEnumName[0] || View->Guid == nullptr) return FALSE;
  for (UINTN I = 0; I < Length; ++I) Name[I] = RecordNameChar(View, I);
  Name[Length] = 0;
  UINT8 *First, *Last;
  for (UINTN I = 0; I < Index; ++I)
    if (FindInStore(I, Name, View->Guid, &First, &Last)) return TRUE;
  return FALSE;
}

// The given variable in its store: the remembered store first, then all.
BOOLEAN LocateForEnumeration(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINTN* Index, UINT8** Record) {
  UINT8* Last;
  // The same name can exist in several stores. If the caller was last given the copy in List[2]
  // and List[1] also holds the name, a plain search would resume in List[1] and repeat what
  // follows there.
  if (gVar.EnumStore < gVar.Count && FindInStore(gVar.EnumStore, Name, Guid, Record, &Last)) {
    *Index = gVar.EnumStore;
    return TRUE;
  }
  return VarFind(Name, Guid, Index, Record, &Last);
}

}  // namespace

EFI_STATUS VarGetNextVariableName(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid) {
  if (NameSize == nullptr || Name == nullptr || Guid == nullptr) return EFI_INVALID_PARAMETER;
  const UINTN MaxChars = *NameSize / 2;
  if (StrnLenS(Name, MaxChars) >= MaxChars) return EFI_INVALID_PARAMETER;  // not terminated within NameSize
  UINTN Index = 0;
  UINT8* Record = nullptr;
  if (Name[0] != 0 && !LocateForEnumeration(Name, Guid, &Index, &Record)) return EFI_INVALID_PARAMETER;
  NVAR_VIEW View;
  for (; Index < gVar.Count; ++Index, Record = nullptr) {
    NVRAM_STORE* Store = gVar.List[Index];
    for (Record = StoreNextVariable(Store, Record); Record != nullptr; Record = StoreNextVariable(Store, Record)) {
      if (!RecordView(Store, Record, &View) || View.Guid == nullptr || HiddenAtRuntime(&View)) continue;
      if ((Store->Properties & STORE_PROP_SKIP_EARLIER_NAMES) && InEarlierStore(Index, &View)) continue;
      const UINTN Length = RecordNameLength(&View);
      const UINTN Needed = (Length + 1) * sizeof(CHAR16);
      // Name, Guid and EnumStore are still untouched here, so the caller can repeat the call with
      // a larger buffer. A name of 4 characters needs 10 bytes.
      if (*NameSize < Needed) {
        *NameSize = Needed;
        return EFI_BUFFER_TOO_SMALL;
      }
      for (UINTN I = 0; I < Length; ++I) Name[I] = RecordNameChar(&View, I);
      Name[Length] = 0;
      CopyMem(Guid, View.Guid, sizeof(EFI_GUID));
      *NameSize = Needed;
      gVar.EnumStore = Index;
      return EFI_SUCCESS;
    }
  }
  Name[0] = 0;
  return EFI_NOT_FOUND;
}

namespace {

// An append without data is no delete, while a request without boot-service access is one whatever
// its size: 0x07 with 0 bytes deletes, 0x47 with 0 bytes does not.
BOOLEAN IsDelete(UINT32 Attributes, UINTN DataSize) {
  return (DataSize == 0 && !(Attributes & EFI_VARIABLE_APPEND_WRITE)) || !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

}  // namespace

EFI_STATUS VarSetVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data,
                          BOOLEAN Enforced) {
  // Kept in gVar because SetVariableCore repeats the lock check and has no parameter for it.
  gVar.LockListEnforced = Enforced;
  for (UINTN I = 0; gVarFilterHooks[I] != nullptr; ++I) {
    const EFI_STATUS Status = gVarFilterHooks[I](Name, Guid, Attributes, DataSize, Data);
    if (Status != EFI_UNSUPPORTED) return Status;
  }
  EFI_STATUS Status = ValidateSetRequest(Name, Guid, Attributes, DataSize, Data);
  if (EFI_ERROR(Status)) return Status;
  if (gVar.LockListSealed && gVar.LockListEnforced && LockListHas(Name, Guid)) return EFI_WRITE_PROTECTED;
  for (UINTN I = 0; gVarWriteHooks[I] != nullptr; ++I) {
    Status = gVarWriteHooks[I](Name, Guid, Attributes, DataSize, Data);
    if (Status != EFI_UNSUPPORTED) return Status;
  }
  Status = SetVariableCore(Name, Guid, Attributes, DataSize, Data);
  // These hooks run after a failed core write too and get the address of Status, so what they
  // leave there decides the copy step and the returned value.
  for (UINTN I = 0; gVarAfterWriteHooks[I] != nullptr; ++I) gVarAfterWriteHooks[I](Name, Guid, Attributes, DataSize, Data, &Status);
  if (!EFI_ERROR(Status)) {
    // A delete may carry attributes of 0, which do not tell the kind of variable removed, so both
    // arguments are TRUE.
    if (IsDelete(Attributes, DataSize))
      SyncBootTimeCopies(TRUE, TRUE);
    else
      SyncBootTimeCopies((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0, (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0);
  }
  return Status;
}

EFI_STATUS VarQueryVariableInfo(UINT32 Attributes, UINT64* MaximumStorage, UINT64* Remaining, UINT64* MaximumSize) {
  if (Attributes == 0 || Attributes >= 0x80 || MaximumStorage == nullptr || Remaining == nullptr || MaximumSize == nullptr)
    return EFI_INVALID_PARAMETER;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  NVRAM_STORE* Store = (Attributes & EFI_VARIABLE_NON_VOLATILE) ? &gVar.Nv : &gVar.Volatile;
  UINT8* Image = ScratchAcquire(Store->Size);
  if (Image == nullptr) return EFI_OUT_OF_RESOURCES;
  NVRAM_STORE Compact;
  // Measured on a compacted copy in scratch memory, so space held by dead records counts as free.
  EFI_STATUS Status = StoreCompact(Store, Image, &Compact, nullptr, nullptr);
  if (!EFI_ERROR(Status)) {
    *MaximumStorage = Store->Size;
    // GUIDs take 16 bytes each at the end of the store, and 16 more bytes are held back. With size
    // 0x10000, 4 GUIDs and the free pointer at offset 0x8000, Left is 0xFFC0 - 0x8000 - 0x10 =
    // 0x7FB0, and MaximumSize is 0x7F96.
    const UINT8* Limit = Compact.Start + Compact.Size - 16 * (UINTN)Compact.GuidCount;
    const INT64 Left = (INT64)(Limit - Compact.FreePointer) - 16;
    *Remaining = Left > 0 ? (UINT64)Left : 0;
    const UINT64 Capped = *Remaining < 0xFFFF ? *Remaining : 0xFFFF;
    *MaximumSize = Capped > 26 ? Capped - 26 : 0;
  }
  ScratchRelease(Image);
  return Status;
}
