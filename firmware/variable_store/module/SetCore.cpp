// Request validation with the global name and pattern tables, the store
// health check and the core write: delete, update, new variable, reclaim.
#include "firmware/variable_store/module/Brevane.h"

CONST EFI_GUID gHwErrRecGuid = {0x414E6BDD, 0xE47B, 0x47CC, {0xB2, 0x44, 0xBB, 0x61, 0x02, 0x0C, 0xF5, 0x16}};

CONST EFI_GUID gImageSecurityGuid = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};

namespace {

struct NAME_RULE {
  CONST CHAR16* Name;
  // Compared for equality once the append bit is removed. 0x06 is boot-service plus runtime
  // access, 0x07 adds non-volatile, and 0x27 adds time-based authentication to that.
  UINT32 Attributes;
};

// Names under the global variable GUID and the attributes they must carry.
CONST NAME_RULE kGlobalNames[] = {
    {u"LangCodes", 0x06},        {u"Lang", 0x07},
    {u"Timeout", 0x07},          {u"PlatformLangCodes", 0x06},
    {u"PlatformLang", 0x07},     {u"ConIn", 0x07},
    {u"ConOut", 0x07},           {u"ErrOut", 0x07},
    {u"ConInDev", 0x06},         {u"ConOutDev", 0x06},
    {u"ErrOutDev", 0x06},        {u"BootOrder", 0x07},
    {u"BootNext", 0x07},         {u"BootCurrent", 0x06},
    {u"BootOptionSupport", 0x06}, {u"DriverOrder", 0x07},
    {u"SysPrepOrder", 0x07},     {u"HwErrRecSupport", 0x07},
    {u"OsIndicationsSupported", 0x06}, {u"OsIndications", 0x07},
    {u"SetupMode", 0x06},        {u"KEK", 0x27},
    {u"PK", 0x27},               {u"SignatureSupport", 0x06},
    {u"SecureBoot", 0x06},       {u"KEKDefault", 0x06},
    {u"PKDefault", 0x06},        {u"dbDefault", 0x06},
    {u"dbxDefault", 0x06},       {u"dbtDefault", 0x06},
    {u"VendorKeys", 0x06},       {u"dbrDefault", 0x06},
    {u"OsRecoveryOrder", 0x27},  {u"AuditMode", 0x06},
    {u"DeployedMode", 0x06},
};

// Prefixes followed by exactly four hexadecimal digits.
CONST NAME_RULE kGlobalPatterns[] = {
    {u"Boot", 0x07}, {u"Driver", 0x07}, {u"Key", 0x07}, {u"SysPrep", 0x07}, {u"PlatformRecovery", 0x06},
};

CONST CHAR16* CONST kImageDatabases[] = {u"db", u"dbx", u"dbt", u"dbr"};

BOOLEAN SameName(CONST CHAR16* A, CONST CHAR16* B) { return StrCmp(A, B) == 0; }

BOOLEAN IsHex(CHAR16 C) { return (C >= u'0' && C <= u'9') || (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F'); }

// Prefix then four hexadecimal digits, nothing more.
BOOLEAN MatchesPattern(CONST CHAR16* Name, CONST CHAR16* Prefix) {
  // Both loops stop at the first mismatch, and a terminator matches neither a prefix character nor
  // a digit, so the name is not read past its end. "Boot001F" matches "Boot"; "Boot1" and
  // "Boot00010" do not.
  UINTN I = 0;
  for (; Prefix[I] != 0; ++I)
    if (Name[I] != Prefix[I]) return FALSE;
  for (UINTN J = 0; J < 4; ++J)
    if (!IsHex(Name[I + J])) return FALSE;
  return Name[I + 4] == 0;
}

// Must stay equal to the test of the same name in Services.cpp: VarSetVariable uses that one to
// choose which copies to sync after this file has acted on its own.
BOOLEAN IsDelete(UINT32 Attributes, UINTN DataSize) {
  return (DataSize == 0 && !(Attributes & EFI_VARIABLE_APPEND_WRITE)) || !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

BOOLEAN IsDefaultsName(CONST CHAR16* Name, CONST EFI_GUID* Guid) {
  return VarSameGuid(Guid, &gDefaultsGuid) && (SameName(Name, u"StdDefaults") || SameName(Name, u"MfgDefaults"));
}

}  // namespace

// Runs for a request in VarSetVariable, again in SetVariableCore, and for each variable inside a
// new defaults image. It checks form and attributes only and does not look into the stores.
EFI_STATUS ValidateSetRequest(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                              CONST VOID* Data) {
  if (Name == nullptr || Name[0] == 0 || Guid == nullptr || Attributes >= 0x80) return EFI_INVALID_PARAMETER;
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
    return EFI_INVALID_PARAMETER;
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  // After the end of boot services only non-volatile variables can be written. Attributes of 0
  // pass because they mean a delete.
  if (gVar.BootServicesEnded && Attributes != 0) {
    if (!(Attributes & EFI_VARIABLE_NON_VOLATILE)) return EFI_INVALID_PARAMETER;
    if (gVar.RuntimeCaller && !(Attributes & EFI_VARIABLE_RUNTIME_ACCESS)) return EFI_INVALID_PARAMETER;
  }
  // Deletes leave before the name tables, so a variable can be removed with attributes other than
  // those the tables ask for.
  if (IsDelete(Attributes, DataSize)) return EFI_SUCCESS;
  // The tables describe the stored attributes, and append is a property of the request: 0x67 for
  // "dbx" is compared as 0x27.
  const UINT32 Plain = Attributes & ~(UINT32)EFI_VARIABLE_APPEND_WRITE;
  if (VarSameGuid(Guid, &gEfiGlobalVariableGuid)) {
    BOOLEAN Known = FALSE;
    for (CONST NAME_RULE& Rule : kGlobalNames)
      if (SameName(Name, Rule.Name)) {
        if (Plain != Rule.Attributes) return EFI_INVALID_PARAMETER;
        Known = TRUE;
      }
    // Patterns count only for names that the exact table did not settle.
    for (CONST NAME_RULE& Rule : kGlobalPatterns)
      if (!Known && MatchesPattern(Name, Rule.Name)) {
        if (Plain != Rule.Attributes) return EFI_INVALID_PARAMETER;
        Known = TRUE;
      }
    if (!Known) return EFI_INVALID_PARAMETER;
  } else if (VarSameGuid(Guid, &gImageSecurityGuid)) {
    BOOLEAN Known = FALSE;
    for (CONST CHAR16* Db : kImageDatabases) Known |= SameName(Name, Db);
    if (!Known || Plain != 0x27) return EFI_INVALID_PARAMETER;
  }
  if (Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) {
    if (!VarSameGuid(Guid, &gHwErrRecGuid) || !MatchesPattern(Name, u"HwErrRec")) return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The stores are bound before the index is filled, because index entries carry the position of
// their store in List and binding can change that order. Needed after a change that moves records:
// the index and the nested defaults stores hold addresses inside the images.
VOID VarStoresChanged(VOID) {
  BindDefaultsAndOrder();
  NameIndexClear();
  for (UINTN I = 0; I < gVar.Count; ++I) NameIndexAddStore(gVar.List[I], (UINT32)I);
}

namespace {

struct CARRY_CONTEXT {
  BOOLEAN All;
};

// Store health check before a write. When the media no longer agrees with
// the shadow, the areas are read again and the variables of the old shadow
// are carried into the reloaded store.
EFI_STATUS CheckStore(NVRAM_STORE* Store) {
  const EFI_STATUS Check = Store->Ops->CheckArea(Store, Store->Start);
  if (!EFI_ERROR(Check)) return EFI_SUCCESS;
  UINT8* Old = ScratchAcquire(Store->Size);
  UINT8* Image = ScratchAcquire(Store->Size);
  if (Old == nullptr || Image == nullptr) {
    ScratchRelease(Old);
    ScratchRelease(Image);
    return EFI_OUT_OF_RESOURCES;
  }
  // Taken before the reload, which writes over the same memory.
  CopyMem(Old, Store->Start, Store->Size);
  NVRAM_STORE OldStore;
  // The copy is bound to the memory operations, so work on OldStore does not reach the flash
  // behind Store.
  StoreInit(&OldStore, Old, Store->Size, Store->RecordsOffset, Store->Properties, &gMemoryStoreOps, nullptr);
  UINTN RecordsOffset = Store->RecordsOffset;
  EFI_STATUS Status = Store->Ops->ReloadArea(Store, Store->Start, Store->Size, 0, &RecordsOffset);
  if (!EFI_ERROR(Status)) {
    Store->RecordsOffset = RecordsOffset;
    ScanStore(Store);
    NVRAM_STORE ImageStore;
    Status = StoreCompact(Store, Image, &ImageStore, nullptr, nullptr);
    // On EFI_MEDIA_CHANGED only protected variables, "BootOrder" and the boot options it lists are
    // carried over; on other failures all readable variables of the old shadow replace those just
    // loaded. The merge happens in Image, and the store itself changes only with the commit.
    if (!EFI_ERROR(Status)) Status = CopyCarriedVariables(&ImageStore, &OldStore, Check == EFI_MEDIA_CHANGED);
    if (!EFI_ERROR(Status)) Status = CommitImage(Store, Image, &ImageStore);
  }
  if (EFI_ERROR(Status)) {
    // Put the old image back.
    NVRAM_STORE ImageStore;
    if (!EFI_ERROR(StoreCompact(&OldStore, Image, &ImageStore, nullptr, nullptr))) CommitImage(Store, Image, &ImageStore);
  }
  ScratchRelease(Old);
  ScratchRelease(Image);
  VarStoresChanged();
  return Check == EFI_MEDIA_CHANGED ? STORE_CHECK_MEDIA_CHANGED : STORE_CHECK_RELOADED;
}

// The variable's first record in Store (and its last version when the index knows it).
UINT8* FindIn(NVRAM_STORE* Store, CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT8** Last = nullptr) {
  const UINTN Index = VarStoreIndex(Store);
  UINT8 *First = nullptr, *Known = nullptr;
  if (Last != nullptr) *Last = nullptr;
  if (Index < gVar.Count && NameIndexLookup(Store, (UINT32)Index, Name, Guid, &First, &Known)) {
    if (Last != nullptr) *Last = Known;
    return First;
  }
  // *Last stays null on this path, which tells the caller that the last version is not known.
  return StoreFindVariable(Store, Name, Guid);
}

// A new image for "StdDefaults" / "MfgDefaults": every variable must already be a
// default with the same attributes, pass validation, keep locked data, and keep
// its size (except "PlatformLang", by exactly the change of the image size).
EFI_STATUS CheckDefaultsImage(CONST CHAR16* Name, UINTN DataSize, CONST VOID* Data) {
  // Null when that defaults store is not bound; the update is then refused, as there is nothing to
  // compare it with.
  NVRAM_STORE* Current = SameName(Name, u"StdDefaults") ? (gVar.HasStd ? &gVar.Std : nullptr)
                                                         : (gVar.HasMfg ? &gVar.Mfg : nullptr);
  if (Current == nullptr) return EFI_ACCESS_DENIED;
  NVRAM_STORE New;
  // The new image is read in place in the caller's data, so Data must stay unchanged during the
  // check.
  StoreInit(&New, (UINT8*)Data, DataSize, 0, STORE_PROP_DEFAULTS, &gMemoryStoreOps, nullptr);
  static CHAR16 VarName[0x8000];
  NVAR_VIEW NewFirst, NewLast, OldFirst, OldLast;
  for (UINT8* R = StoreNextVariable(&New, nullptr); R != nullptr; R = StoreNextVariable(&New, R)) {
    RecordView(&New, R, &NewFirst);
    if (NewFirst.Guid == nullptr) return EFI_ACCESS_DENIED;
    // Attributes and GUID come from the first record, the data to compare from the last version,
    // on the new and the old side alike.
    RecordView(&New, RecordLastVersion(&New, R), &NewLast);
    const UINTN Length = RecordNameLength(&NewFirst);
    if (Length >= sizeof VarName / sizeof VarName[0]) return EFI_ACCESS_DENIED;
    for (UINTN I = 0; I < Length; ++I) VarName[I] = RecordNameChar(&NewFirst, I);
    VarName[Length] = 0;
    UINT8* Old = StoreFindVariable(Current, VarName, NewFirst.Guid);
    if (Old == nullptr) return EFI_ACCESS_DENIED;
    RecordView(Current, Old, &OldFirst);
    RecordView(Current, RecordLastVersion(Current, Old), &OldLast);
    const UINT32 Attributes = RecordAttributes(Current, &OldFirst);
    if (RecordAttributes(&New, &NewFirst) != Attributes) return EFI_ACCESS_DENIED;
    // Uses the attributes of the existing default, which the line above has shown to be equal to
    // the new ones.
    if (EFI_ERROR(ValidateSetRequest(VarName, NewFirst.Guid, Attributes, NewLast.DataSize, NewLast.Data)))
      return EFI_ACCESS_DENIED;
    if (LockListHas(VarName, NewFirst.Guid) &&
        (NewLast.DataSize != OldLast.DataSize || CompareMem(NewLast.Data, OldLast.Data, OldLast.DataSize) != 0))
      return EFI_ACCESS_DENIED;
    if (NewLast.DataSize != OldLast.DataSize) {
      // If "PlatformLang" grows from 3 to 6 bytes, Change is 3, and the new image must be exactly
      // 3 bytes larger than the current store. Another size difference is refused.
      const INT64 Change = (INT64)NewLast.DataSize - (INT64)OldLast.DataSize;
      const INT64 ImageChange = (INT64)DataSize - (INT64)Current->Size;
      if (!(SameName(VarName, u"PlatformLang") && VarSameGuid(NewFirst.Guid, &gEfiGlobalVariableGuid) &&
            Change == ImageChange))
        return EFI_ACCESS_DENIED;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

// Works in fixed stages: checks, lookup with the store health check, attribute rules against the
// stored variable, authentication, then delete, update or new record. The lookup pointers hold
// only until a reclaim or reload, so the last step rebuilds the bindings and the index when
// records have moved.
EFI_STATUS SetVariableCore(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                           CONST VOID* Data) {
  if (DataSize >= BREVANE_MAX_DATA) return EFI_OUT_OF_RESOURCES;
  // Validation and the lock check are repeated here so that the core does not depend on its caller
  // having made them.
  EFI_STATUS Status = ValidateSetRequest(Name, Guid, Attributes, DataSize, Data);
  if (EFI_ERROR(Status)) return Status;
  if (gVar.LockListSealed && gVar.LockListEnforced && LockListHas(Name, Guid)) return EFI_WRITE_PROTECTED;
  BOOLEAN Delete = IsDelete(Attributes, DataSize);
  NVRAM_STORE* Store = nullptr;  // where the variable lives now (non-volatile or volatile)
  UINT8* First = nullptr;
  UINT8* KnownLast = nullptr;
  // CheckStore may reload the store and move its records, so each pass looks the variable up again
  // and only EFI_SUCCESS leaves the loop with valid pointers. Two reloads are allowed; when the
  // third pass reloads as well, Reloads is 2 and the request fails.
  for (UINTN Reloads = 0;; ++Reloads) {
    First = FindIn(&gVar.Nv, Name, Guid, &KnownLast);
    Store = First != nullptr ? &gVar.Nv : nullptr;
    if (First == nullptr && (First = FindIn(&gVar.Volatile, Name, Guid, &KnownLast)) != nullptr) Store = &gVar.Volatile;
    // The store about to be changed: for a delete the one that holds the variable, otherwise the
    // one the attributes name. Target below follows the same choice.
    NVRAM_STORE* Checked = (Delete && Store != nullptr) ? Store
                           : (Attributes & EFI_VARIABLE_NON_VOLATILE) ? &gVar.Nv : &gVar.Volatile;
    Status = CheckStore(Checked);
    if (Status == EFI_SUCCESS) break;
    if (Status != STORE_CHECK_RELOADED && Status != STORE_CHECK_MEDIA_CHANGED) return Status;
    if (Reloads == 2) return EFI_DEVICE_ERROR;
  }
  UINT8* Default = nullptr;
  // The manufacturing defaults take precedence; the standard ones are searched only when the
  // former have no such variable.
  if (gVar.HasMfg) Default = StoreFindVariable(&gVar.Mfg, Name, Guid);
  NVRAM_STORE* DefaultStore = Default != nullptr ? &gVar.Mfg : nullptr;
  if (Default == nullptr && gVar.HasStd && (Default = StoreFindVariable(&gVar.Std, Name, Guid)) != nullptr)
    DefaultStore = &gVar.Std;

  NVAR_VIEW FirstView = {};
  if (First != nullptr) {
    RecordView(Store, First, &FirstView);
    if (gVar.RuntimeCaller && gVar.BootServicesEnded && !(FirstView.Flags & NVAR_FLAG_RUNTIME))
      return EFI_INVALID_PARAMETER;
    // A write cannot move a variable between the stores: one stored as non-volatile and written
    // with 0x06 is refused. Requests without boot-service access are deletes and pass.
    if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) &&
        Store != ((Attributes & EFI_VARIABLE_NON_VOLATILE) ? &gVar.Nv : &gVar.Volatile))
      return EFI_INVALID_PARAMETER;
  } else if (Default != nullptr && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) &&
             !(Attributes & EFI_VARIABLE_NON_VOLATILE)) {
    return EFI_INVALID_PARAMETER;  // a default may not be shadowed by a volatile variable
  }
  NVRAM_STORE* Target = (Delete && Store != nullptr) ? Store
                        : (Attributes & EFI_VARIABLE_NON_VOLATILE) ? &gVar.Nv : &gVar.Volatile;
  if ((VarNameLength(Name) + 1) * sizeof(CHAR16) > Target->Size) return EFI_OUT_OF_RESOURCES;

  // Authenticated writes.
  const UINT32 AuthBits = EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  VAR_AUTH_REQUEST Auth = {};
  BOOLEAN HaveDigest = FALSE;
  // The stored flag counts as well as the request, so a variable stored as authenticated cannot be
  // replaced or deleted with plain attributes without passing the policy.
  const BOOLEAN StoredAuth = First != nullptr && (FirstView.Flags & NVAR_FLAG_AUTH_WRITE);
  if ((Attributes & AuthBits) || StoredAuth) {
    if (gVarAuthenticatedWrite == nullptr) {
      // Without the authenticated-write policy nothing may change such a variable.
      return (Attributes & AuthBits) ? EFI_UNSUPPORTED : EFI_SECURITY_VIOLATION;
    }
    Auth = {Name, Guid, Attributes, Data, DataSize, First != nullptr ? Store : nullptr, First, 0, {}};
    Status = gVarAuthenticatedWrite(&Auth);
    // This answer ends the request as a success, and nothing more is written here.
    if (Status == EFI_ALREADY_STARTED) return EFI_SUCCESS;
    if (EFI_ERROR(Status)) return Status;
    // The descriptor is gone: an authenticated request without new data deletes.
    Data = Auth.Data;
    DataSize = Auth.DataSize;
    Delete = IsDelete(Attributes, DataSize);
    HaveDigest = TRUE;
  }

  if (Delete) {
    if (First == nullptr) return EFI_NOT_FOUND;
    if (Store == &gVar.Volatile && gVar.BootServicesEnded) return EFI_INVALID_PARAMETER;
    // The defaults stores are bound to the data inside these records, so deleting one would take
    // away the memory behind Std or Mfg.
    if (IsDefaultsName(Name, Guid)) return EFI_WRITE_PROTECTED;
    Status = DeleteRecord(Store, First);
    // Only after a successful delete; after a failed one the record is still to be found through
    // the index.
    if (!EFI_ERROR(Status)) NameIndexRemove(First);
    return Status;
  }

  NVAR_WRITE Write = {};
  Write.Name = Name;
  Write.Guid = Guid;
  Write.Attributes = Attributes;
  Write.Data = Data;
  Write.DataSize = DataSize;
  Write.AuthValue = Auth.AuthValue;
  Write.AuthDigest = HaveDigest ? Auth.AuthDigest : nullptr;
  const BOOLEAN Defaults = IsDefaultsName(Name, Guid);
  BOOLEAN Moved = FALSE;
  if (First != nullptr) {
    if (Defaults && EFI_ERROR(CheckDefaultsImage(Name, DataSize, Data))) return EFI_ACCESS_DENIED;
    Write.ForceFullGuid = (FirstView.Flags & NVAR_FLAG_FULL_GUID) != 0;
    Write.LastVersion = KnownLast;
    // A new version starts at the old free pointer. If the pointer has not moved after the write,
    // nothing was added and the index stays as it is.
    UINT8* WrittenAt = Target->FreePointer;
    Status = WriteDataRecord(Target, First, &Write);
    if (Status == EFI_OUT_OF_RESOURCES) {
      RECLAIM_REQUEST Request = {First, Write};
      // The known address belongs to the layout that the reclaim is about to replace.
      Request.Write.LastVersion = nullptr;
      NVAR_VIEW Last;
      if ((Attributes & EFI_VARIABLE_APPEND_WRITE) && RecordView(Target, RecordLastVersion(Target, First), &Last)) {
        // For an append the old data goes along with the new part, because Write holds only the
        // bytes to be added.
        Request.Write.OldData = Last.Data;
        Request.Write.OldDataSize = Last.DataSize;
      }
      Status = Reclaim(Target, &Request, VarHasDefault, nullptr);
      Moved = TRUE;
    } else if (!EFI_ERROR(Status) && Target->FreePointer != WrittenAt) {
      NameIndexUpdateLast(Target, First, WrittenAt);  // the new version (nothing written: unchanged)
    }
  } else {
    // Reads fall through to the default when no stored record exists, so an equal value needs no
    // record. An append is left out because its data is only a part of the final value.
    if (Default != nullptr && !(Attributes & EFI_VARIABLE_APPEND_WRITE)) {
      NVAR_VIEW D;
      if (RecordView(DefaultStore, RecordLastVersion(DefaultStore, Default), &D) && D.DataSize == DataSize &&
          CompareMem(D.Data, Data, DataSize) == 0)
        return EFI_SUCCESS;  // equal to its default: nothing to store
    }
    Status = WriteNewRecord(Target, &Write);
    if (Status == EFI_OUT_OF_RESOURCES) {
      RECLAIM_REQUEST Request = {nullptr, Write};
      Status = Reclaim(Target, &Request, VarHasDefault, nullptr);
      Moved = TRUE;
    } else if (!EFI_ERROR(Status)) {
      // The record just written ends at the free pointer: with the pointer at 0x1240 and a size of
      // 0x40, it starts at 0x1200.
      NameIndexAdd(Target, (UINT32)VarStoreIndex(Target), Target->FreePointer - Target->LastRecordSize);
    }
  }
  // A reclaim moves the records, and a new defaults image lies at a new address even without one;
  // both need fresh bindings.
  if (Moved || (Defaults && !EFI_ERROR(Status))) VarStoresChanged();
  return Status;
}
