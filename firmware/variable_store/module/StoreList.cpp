// The store list: the non-volatile store (on flash, or in memory only), the
// defaults stores nested in it, the volatile store; scratch buffers; reset
// to defaults; carrying variables from one image into another.
#include "firmware/variable_store/module/Brevane.h"
#include "firmware/variable_store/store/StoreBytes.h"

namespace {

VOID ReportCode(UINT32 Type, UINT32 Value) { ReportStatusCode(Type, Value); }

CONST EFI_GUID kNvramHobGuid = NVRAM_HOB_GUID;
CONST EFI_GUID kFv2Guid = FIRMWARE_VOLUME2_PROTOCOL_GUID;
CONST EFI_GUID kDefaultFileGuid = DEFAULT_STORE_FILE_GUID;

// One buffer for all users of ViewName in this file: its content holds until the next call, so a
// name must be used up before another record is converted.
CHAR16 gName[0x8000];

// The record's name as a UCS-2 string in gName; FALSE when it is too long.
BOOLEAN ViewName(CONST NVAR_VIEW* View) {
  const UINTN Length = RecordNameLength(View);
  if (Length >= sizeof gName / sizeof gName[0]) return FALSE;
  for (UINTN I = 0; I < Length; ++I) gName[I] = RecordNameChar(View, I);
  gName[Length] = 0;
  return TRUE;
}

// The store is laid over the variable's data inside the non-volatile image, without a copy. It
// goes stale once that record is rewritten or moved, until BindDefaultsAndOrder runs again. Data
// under 32 bytes does not count as a store.
BOOLEAN BindDefaults(NVRAM_STORE* Store, CONST CHAR16* Name) {
  UINT8* First = StoreFindVariable(&gVar.Nv, Name, &gDefaultsGuid);
  NVAR_VIEW Last;
  if (First == nullptr || !RecordView(&gVar.Nv, RecordLastVersion(&gVar.Nv, First), &Last) || Last.DataSize < 32)
    return FALSE;
  StoreInit(Store, Last.Data, Last.DataSize, 0, STORE_PROP_NON_VOLATILE | STORE_PROP_DEFAULTS | STORE_PROP_SKIP_EARLIER_NAMES,
            &gMemoryStoreOps, nullptr);
  return TRUE;
}

UINT8* AllocateErased(UINTN Size) {
  auto* Buffer = static_cast<UINT8*>(AllocatePool(Size));
  // 0xFF is the erased state of flash, so a fresh buffer looks like an empty store.
  if (Buffer != nullptr) SetMem(Buffer, Size, 0xFF);
  return Buffer;
}

// "BootOrder" under the global GUID lists this "Boot####" variable.
BOOLEAN ListedBootOption(NVRAM_STORE* Source, CONST NVAR_VIEW* View) {
  if (View->Guid == nullptr || !VarSameGuid(View->Guid, &gEfiGlobalVariableGuid)) return FALSE;
  // The list itself counts as listed, so it is carried together with the options it names.
  if (RecordNameEquals(View, u"BootOrder")) return TRUE;
  if (RecordNameLength(View) != 8) return FALSE;
  UINT16 Number = 0;
  for (UINTN I = 0; I < 8; ++I) {
    const CHAR16 C = RecordNameChar(View, I);
    if (I < 4) {
      if (C != u"Boot"[I]) return FALSE;
      continue;
    }
    UINT16 Digit;
    if (C >= u'0' && C <= u'9') Digit = C - u'0';
    else if (C >= u'A' && C <= u'F') Digit = C - u'A' + 10;
    else if (C >= u'a' && C <= u'f') Digit = C - u'a' + 10;
    else return FALSE;
    // Upper and lower case give the same number: for "Boot001a" the steps are 0, 0, 1 and 1 * 16 +
    // 10 = 26.
    Number = (UINT16)(Number * 16 + Digit);
  }
  UINT8* Order = StoreFindVariable(Source, u"BootOrder", &gEfiGlobalVariableGuid);
  NVAR_VIEW O;
  if (Order == nullptr || !RecordView(Source, RecordLastVersion(Source, Order), &O)) return FALSE;
  // Entries are 16 bits wide and an odd last byte is ignored: 5 bytes give two entries.
  for (UINTN I = 0; I + 1 < O.DataSize; I += 2)
    if (StoreRead16(O.Data + I) == Number) return TRUE;
  return FALSE;
}

struct RESET_CONTEXT {
  NVRAM_STORE* Defaults;  // null: no defaults known
  BOOLEAN CarryBootOrder;
};

// Filter for StoreCompact during a reset; TRUE keeps the variable. Dropped are those that have a
// default, are not protected and are not a boot option to be carried, so that reads reach the
// default again.
BOOLEAN KeepForReset(CONST NVRAM_STORE* Source, CONST NVAR_VIEW* View, VOID* Context) {
  auto* Reset = static_cast<RESET_CONTEXT*>(Context);
  if (View->Guid == nullptr || !ViewName(View)) return FALSE;
  if (VarSameGuid(View->Guid, &gDefaultsGuid) && (RecordNameEquals(View, u"StdDefaults") || RecordNameEquals(View, u"MfgDefaults")))
    return TRUE;
  // A variable without a default stays, since a reset could not bring it back. With no defaults
  // known at all, each one with a GUID and a usable name stays.
  if (Reset->Defaults == nullptr || StoreFindVariable(Reset->Defaults, gName, View->Guid) == nullptr) return TRUE;
  if (StoreViewIsProtected(View)) return TRUE;
  return Reset->CarryBootOrder && ListedBootOption(const_cast<NVRAM_STORE*>(Source), View);
}

}  // namespace

// Has the callback form that Reclaim takes, hence the unused second parameter. Both defaults
// stores are asked, whatever their place in the list.
BOOLEAN VarHasDefault(CONST NVAR_VIEW* First, VOID*) {
  if (First->Guid == nullptr || !ViewName(First)) return FALSE;
  return (gVar.HasStd && StoreFindVariable(&gVar.Std, gName, First->Guid) != nullptr) ||
         (gVar.HasMfg && StoreFindVariable(&gVar.Mfg, gName, First->Guid) != nullptr);
}

// Rebuilds the search order from nothing. Without flags it is Nv, Std, Volatile; with both flags
// and both defaults present it is Mfg, Std, Nv, Volatile. Mfg is listed only with its flag, though
// HasMfg is set without it.
VOID BindDefaultsAndOrder(VOID) {
  gVar.HasStd = BindDefaults(&gVar.Std, u"StdDefaults");
  gVar.HasMfg = BindDefaults(&gVar.Mfg, u"MfgDefaults");
  gVar.Count = 0;
  // Assigned, not added to, so the skip property of an earlier order does not survive.
  gVar.Nv.Properties = STORE_PROP_NON_VOLATILE;
  const BOOLEAN MfgFirst = (gVar.StoreFlags & STORE_FLAG_MFG_FIRST) && gVar.HasMfg;
  if (MfgFirst) gVar.List[gVar.Count++] = &gVar.Mfg;
  if (gVar.StoreFlags & STORE_FLAG_STD_FIRST) {
    if (gVar.HasStd) gVar.List[gVar.Count++] = &gVar.Std;
    // With a defaults store ahead of it, a name in both would otherwise be enumerated twice.
    gVar.Nv.Properties |= STORE_PROP_SKIP_EARLIER_NAMES;
    gVar.List[gVar.Count++] = &gVar.Nv;
  } else {
    if (MfgFirst) gVar.Nv.Properties |= STORE_PROP_SKIP_EARLIER_NAMES;
    gVar.List[gVar.Count++] = &gVar.Nv;
    if (gVar.HasStd) gVar.List[gVar.Count++] = &gVar.Std;
  }
  gVar.List[gVar.Count++] = &gVar.Volatile;
}

EFI_STATUS CopyCarriedVariables(NVRAM_STORE* Dest, NVRAM_STORE* Source, BOOLEAN OnlyCarried) {
  NVAR_VIEW View;
  for (UINT8* R = StoreNextVariable(Source, nullptr); R != nullptr; R = StoreNextVariable(Source, R)) {
    if (!RecordView(Source, R, &View) || View.Guid == nullptr || !ViewName(&View)) continue;
    if (OnlyCarried && !StoreViewIsProtected(&View) && !ListedBootOption(Source, &View)) continue;
    UINT8* Existing = StoreFindVariable(Dest, gName, View.Guid);
    // Removed first so that Dest ends up with one variable of that name, the one from Source.
    if (Existing != nullptr) DeleteRecord(Dest, Existing);
    const EFI_STATUS Status = StoreCopyVariable(Dest, Source, R);
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

// Builds the new content in scratch: the non-volatile store without the variables that
// KeepForReset drops, plus "StdDefaults" from the firmware volume when the store had none. The
// live store is replaced only at the commit.
EFI_STATUS ResetToDefaults(BOOLEAN CarryBootOrder) {
  StoreReport(STORE_CODE_PROGRESS, STORE_PROGRESS_DEFAULTS);
  // Without "StdDefaults" the default store comes from the firmware volume.
  VOID* FileData = nullptr;
  UINTN FileSize = 0;
  NVRAM_STORE FileStore;
  RESET_CONTEXT Reset = {gVar.HasStd ? &gVar.Std : nullptr, CarryBootOrder};
  if (!gVar.HasStd && gModule.BootServices != nullptr) {
    FIRMWARE_VOLUME2_PROTOCOL* Fv = nullptr;
    UINT32 Authentication = 0;
    if (!EFI_ERROR(gModule.BootServices->LocateProtocol(&kFv2Guid, nullptr, reinterpret_cast<VOID**>(&Fv))) &&
        Fv != nullptr && Fv->ReadSection != nullptr &&
        !EFI_ERROR(Fv->ReadSection(Fv, &kDefaultFileGuid, EFI_SECTION_RAW, 0, &FileData, &FileSize, &Authentication)) &&
        FileData != nullptr && FileSize >= 32 && FileSize < BREVANE_MAX_DATA) {
      // FileStore reads FileData in place, so the buffer has to outlive the compaction and the
      // write of the new record below.
      StoreInit(&FileStore, static_cast<UINT8*>(FileData), FileSize, 0, STORE_PROP_DEFAULTS, &gMemoryStoreOps, nullptr);
      Reset.Defaults = &FileStore;
    }
  }
  UINT8* Image = ScratchAcquire(gVar.Nv.Size);
  EFI_STATUS Status = Image != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  NVRAM_STORE ImageStore;
  if (!EFI_ERROR(Status)) Status = StoreCompact(&gVar.Nv, Image, &ImageStore, KeepForReset, &Reset);
  if (!EFI_ERROR(Status) && Reset.Defaults == &FileStore && StoreFindVariable(&ImageStore, u"StdDefaults", &gDefaultsGuid) == nullptr) {
    NVAR_WRITE Write = {};
    Write.Name = u"StdDefaults";
    Write.Guid = &gDefaultsGuid;
    Write.Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    Write.Data = FileData;
    Write.DataSize = FileSize;
    Status = WriteNewRecord(&ImageStore, &Write);
  }
  // An image equal to the current content is not committed, which spares a rewrite of the area.
  if (!EFI_ERROR(Status) && CompareMem(Image, gVar.Nv.Start, gVar.Nv.Size) != 0) Status = CommitImage(&gVar.Nv, Image, &ImageStore);
  ScratchRelease(Image);
  if (FileData != nullptr && gModule.BootServices != nullptr) gModule.BootServices->FreePool(FileData);
  // Runs on failure too, so bindings and index match whatever the store now holds.
  VarStoresChanged();
  return Status;
}

// Start-up order matters: the store environment and the scratch memory come first, then the
// images, the defaults, and last the index, which needs the final store order.
EFI_STATUS BuildStoreList(VOID) {
  gStoreEnv.Allocate = AllocatePool;
  gStoreEnv.Free = FreePool;
  gStoreEnv.Report = ReportCode;
  gStoreEnv.BootServicesEnded = &gVar.BootServicesEnded;

  VOID* Hob = nullptr;
  UINTN AreaSize = BREVANE_NV_MEMORY_SIZE;
  EFI_PHYSICAL_ADDRESS Main = 0, Backup = 0;
  // Hand-off record: see NVRAM_HOB_* for the layout.
  if (!EFI_ERROR(GetNextGuidHob(&kNvramHobGuid, &Hob)) &&
      reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength >= NVRAM_HOB_FLAGS + 4) {
    CONST UINT8* H = static_cast<CONST UINT8*>(Hob);
    Main = StoreRead64(H + NVRAM_HOB_MAIN);
    Backup = StoreRead64(H + NVRAM_HOB_BACKUP);
    AreaSize = StoreRead32(H + NVRAM_HOB_SIZE);
    gVar.StoreFlags = StoreRead32(H + NVRAM_HOB_FLAGS);
    // An area must have 4 KiB to 16 MiB and a main address. Otherwise the record is treated as
    // absent, and the store lives in memory only.
    if (AreaSize < 0x1000 || AreaSize > 0x1000000 || Main == 0) {
      Hob = nullptr;
      AreaSize = BREVANE_NV_MEMORY_SIZE;
    }
  } else {
    Hob = nullptr;
  }
  if (Hob == nullptr) gVar.StoreFlags = STORE_FLAG_MEMORY_ONLY;
  // Sized for a whole non-volatile area, because compaction and reload work on full images.
  EFI_STATUS Status = ScratchInit(AreaSize);
  if (EFI_ERROR(Status)) return Status;
  UINT8* Shadow = AllocateErased(AreaSize);
  UINT8* Volatile = AllocateErased(BREVANE_VOLATILE_SIZE);
  if (Shadow == nullptr || Volatile == nullptr) return EFI_OUT_OF_RESOURCES;
  StoreInit(&gVar.Volatile, Volatile, BREVANE_VOLATILE_SIZE, 0, 0, &gMemoryStoreOps, nullptr);

  if (Hob == nullptr) {
    StoreInit(&gVar.Nv, Shadow, AreaSize, 0, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
  } else {
    gVar.FlashStore.AreaAddress[0] = Main;
    gVar.FlashStore.AreaAddress[1] = Backup;
    gVar.FlashStore.AreaSize = AreaSize;
    gVar.FlashStore.Flash = &gVar.FlashAccess;
    const BOOLEAN Flash = BindPlatformFlash();
    // Even in this mode the shadow is filled from flash when flash is available; only later writes
    // stay in memory.
    const BOOLEAN MemoryOnly = (gVar.StoreFlags & STORE_FLAG_MEMORY_ONLY) != 0 || !Flash;
    UINTN RecordsOffset = AREA_HEADER_LENGTH + AREA_FILE_HEADER_SIZE;
    EFI_STATUS Open = Flash ? FlashStoreOpen(&gVar.FlashStore, Shadow, &RecordsOffset) : EFI_VOLUME_CORRUPTED;
    gVar.OnFlash = !MemoryOnly;
    StoreInit(&gVar.Nv, Shadow, AreaSize, RecordsOffset, STORE_PROP_NON_VOLATILE,
              gVar.OnFlash ? &gFlashStoreOps : &gMemoryStoreOps, gVar.OnFlash ? &gVar.FlashStore : nullptr);
    if (EFI_ERROR(Open)) {
      // Neither area is usable: start from an empty area.
      if (!gVar.OnFlash) {
        SetMem(Shadow, AreaSize, 0xFF);
        gVar.Nv.RecordsOffset = AreaWriteHeader(Shadow, AreaSize, AREA_STORED_IN_USE);
        ScanStore(&gVar.Nv);
      } else {
        UINT8* Image = ScratchAcquire(AreaSize);
        if (Image == nullptr) return EFI_OUT_OF_RESOURCES;
        SetMem(Image, AreaSize, 0xFF);
        Status = gVar.Nv.Ops->RewriteArea(&gVar.Nv, Image, AreaSize);
        if (!EFI_ERROR(Status)) Status = gVar.Nv.Ops->CommitArea(&gVar.Nv, FALSE, Image);
        ScratchRelease(Image);
        if (EFI_ERROR(Status)) return Status;
        ScanStore(&gVar.Nv);
      }
      gVar.StoreWasReset = TRUE;
    }
  }
  BindDefaultsAndOrder();
  if (!gVar.HasStd || (gVar.StoreFlags & STORE_FLAG_RESET)) {
    // The reset flag also decides whether the boot order and its options are carried; a start that
    // only lacks "StdDefaults" passes FALSE.
    ResetToDefaults((gVar.StoreFlags & STORE_FLAG_RESET) != 0);
    // Cleared so that the request is served once in this run.
    gVar.StoreFlags &= ~(UINT32)STORE_FLAG_RESET;
  }
  BindDefaultsAndOrder();
  NameIndexInit();
  // Fills the index that NameIndexInit has just set up, now that the order is final.
  VarStoresChanged();
  return EFI_SUCCESS;
}
