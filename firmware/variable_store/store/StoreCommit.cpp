// Memory store operations, scratch buffers, compaction, CommitImage and the
// two reclaim passes. A store is never compacted in place: a compacted copy
// is built in a scratch buffer and written as the store's new content.
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/variable_store/store/StoreBytes.h"
#include "firmware/variable_store/store/VarStore.h"

// --- Memory operations ------------------------------------------------------------------

namespace {

// Provides a RAM-backed set of store operations and the machinery that rewrites a full store.
// Reclaim borrows a scratch buffer, and ReclaimPass has StoreCompact copy the wanted variables
// into it through the memory operations, adds the pending write, and hands the image to
// CommitImage. That function drives the target store's own operations in the order rewrite,
// program, commit, and reloads the store if a step fails. If everything does not fit, a second
// pass may keep only selected variables.
BOOLEAN MemBegin(NVRAM_STORE*, UINT8*, UINTN) { return TRUE; }
VOID MemEnd(NVRAM_STORE*, UINT8*, UINTN) {}
BOOLEAN MemErase(NVRAM_STORE*, UINT8* Address, UINTN Size) {
  SetMem(Address, Size, 0xFF);
  return TRUE;
}
BOOLEAN MemProgram(NVRAM_STORE*, UINT8* Address, UINTN Size, CONST VOID* Source) {
  CopyMem(Address, Source, Size);
  return TRUE;
}
// Leaves the headers before RecordsOffset in place. Erasing loses nothing, since the new content
// waits in a separate image, and plain success makes CommitImage copy that image in bulk.
EFI_STATUS MemRewrite(NVRAM_STORE* Store, UINT8*, UINTN) {
  StoreReport(STORE_CODE_PROGRESS, STORE_PROGRESS_REWRITE);
  SetMem(Store->Start + Store->RecordsOffset, Store->Size - Store->RecordsOffset, 0xFF);
  return EFI_SUCCESS;
}
EFI_STATUS MemCommit(NVRAM_STORE*, BOOLEAN, UINT8*) { return EFI_SUCCESS; }
VOID MemConvert(NVRAM_STORE*) {}
EFI_STATUS MemCheck(NVRAM_STORE*, UINT8*) { return EFI_SUCCESS; }
// RAM has no other medium to reload from, so the caller's records offset is left as it was.
EFI_STATUS MemReload(NVRAM_STORE*, UINT8*, UINTN, UINT32, UINTN*) { return EFI_SUCCESS; }

}  // namespace

CONST STORE_OPS gMemoryStoreOps = {MemBegin, MemEnd, MemErase, MemProgram, MemRewrite,
                                   MemCommit, MemConvert, MemCheck, MemReload};

// --- Scratch buffers -------------------------------------------------------------------------

namespace {

constexpr UINTN kScratchCount = 3;
constexpr UINTN kScratchMinimum = 0x10000;
UINT8* gScratch[kScratchCount];
UINTN gScratchSize;
UINT8 gScratchBusy;  // one bit per buffer

}  // namespace

// Buffers only grow. All three new ones are obtained before an old one is freed, so a failed
// allocation leaves the previous set in use.
EFI_STATUS ScratchInit(UINTN Size) {
  if (Size < kScratchMinimum) Size = kScratchMinimum;
  if (Size <= gScratchSize) return EFI_SUCCESS;
  // Replacing a buffer that is lent out would free it under its user.
  if (gScratchBusy != 0 || gStoreEnv.Allocate == nullptr) return EFI_OUT_OF_RESOURCES;
  UINT8* Fresh[kScratchCount] = {};
  for (UINTN I = 0; I < kScratchCount; ++I) {
    Fresh[I] = static_cast<UINT8*>(gStoreEnv.Allocate(Size));
    if (Fresh[I] == nullptr) {
      for (UINTN J = 0; J < I; ++J) gStoreEnv.Free(Fresh[J]);
      return EFI_OUT_OF_RESOURCES;
    }
  }
  for (UINTN I = 0; I < kScratchCount; ++I) {
    if (gScratch[I] != nullptr && gStoreEnv.Free != nullptr) gStoreEnv.Free(gScratch[I]);
    gScratch[I] = Fresh[I];
  }
  gScratchSize = Size;
  return EFI_SUCCESS;
}

// Returns null when the request exceeds the common size or all buffers are lent out. The buffer
// still holds its previous user's bytes.
UINT8* ScratchAcquire(UINTN Size) {
  if (Size > gScratchSize) return nullptr;
  for (UINTN I = 0; I < kScratchCount; ++I) {
    if (gScratch[I] != nullptr && !(gScratchBusy & (1u << I))) {
      gScratchBusy |= (UINT8)(1u << I);
      return gScratch[I];
    }
  }
  return nullptr;
}

// A pointer that is not one of the scratch buffers changes nothing.
VOID ScratchRelease(UINT8* Buffer) {
  for (UINTN I = 0; I < kScratchCount; ++I)
    if (gScratch[I] == Buffer) gScratchBusy &= (UINT8)~(1u << I);
}

UINTN ScratchBufferSize(VOID) { return gScratchSize; }

// --- Protected list -----------------------------------------------------------------------

CONST EFI_GUID gEfiGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
CONST EFI_GUID gDefaultsGuid = {0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};
CONST EFI_GUID gPeiVariableGuid = {0x01368881, 0xC4AD, 0x4B1D, {0xB6, 0x31, 0xD5, 0x7A, 0x8E, 0xC8, 0xDB, 0x6B}};

namespace {

CONST EFI_GUID kImageSecurityGuid = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
CONST EFI_GUID kSecureBootSetupGuid = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
CONST EFI_GUID kVendorKeysGuid = {0x77FA9ABD, 0x0359, 0x4D32, {0xBD, 0x60, 0x28, 0xF4, 0xE7, 0x8F, 0x78, 0x4B}};
CONST EFI_GUID kMorGuid = {0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};
CONST EFI_GUID kMorLockGuid = {0xBB983CCF, 0x151D, 0x40E1, {0xA0, 0x7B, 0x4A, 0x17, 0xBE, 0x16, 0x82, 0x92}};
CONST EFI_GUID kTlsCaGuid = {0xFD2340D0, 0x3DAB, 0x4349, {0xA6, 0xC7, 0x3B, 0x4F, 0x12, 0xB4, 0x8E, 0xAE}};
CONST EFI_GUID kDeploymentGuid = {0x97E8965F, 0xC761, 0x4F48, {0xB6, 0xE4, 0x9F, 0xFA, 0x9C, 0xB2, 0xA2, 0xD6}};
CONST EFI_GUID kVendorKeysNvGuid = {0x550E42E1, 0xB6FA, 0x4E99, {0xBB, 0xD9, 0x1A, 0x90, 0x1F, 0x00, 0x1D, 0x7A}};
CONST EFI_GUID kVerifyKeyGuid = {0xE9ED4E6B, 0x279B, 0x4FBF, {0x82, 0xE6, 0xBD, 0xFC, 0xCA, 0xC5, 0x4F, 0xF9}};
CONST EFI_GUID kSavePasswordGuid = {0x7517573A, 0x796D, 0x4856, {0x9E, 0x1C, 0x86, 0xF0, 0x33, 0xB5, 0x06, 0xFA}};

struct PROTECTED_ENTRY {
  CONST CHAR16* Name;  // null: any name
  CONST EFI_GUID* Guid;
};

// Serves both ViewIsProtected, which checks records, and NameIsProtected, which checks plain
// names, so an entry added here takes effect in both.
CONST PROTECTED_ENTRY kProtected[] = {
    {u"KEK", &gEfiGlobalVariableGuid},
    {u"PK", &gEfiGlobalVariableGuid},
    {nullptr, &kImageSecurityGuid},
    {u"SecureBootSetup", &kSecureBootSetupGuid},
    {nullptr, &kVendorKeysGuid},
    {u"ConIn", &gEfiGlobalVariableGuid},
    {u"ConOut", &gEfiGlobalVariableGuid},
    {u"MemoryOverwriteRequestControl", &kMorGuid},
    {u"MemoryOverwriteRequestControl", &kMorLockGuid},
    {u"TlsCaCertificate", &kTlsCaGuid},
    {u"DeploymentModeNv", &kDeploymentGuid},
    {u"VendorKeysNv", &kVendorKeysNvGuid},
    {u"ZelkSecureVerifyKey", &kVerifyKeyGuid},
    {u"SaveULXVORSetup", &kSavePasswordGuid},
};

BOOLEAN SameGuid(CONST EFI_GUID* A, CONST EFI_GUID* B) { return CompareMem(A, B, sizeof(EFI_GUID)) == 0; }

// Case-sensitive and exact: "PK" and "PKDefault" part at the third character, where one has its
// terminator.
BOOLEAN SameName(CONST CHAR16* A, CONST CHAR16* B) {
  for (;; ++A, ++B) {
    if (*A != *B) return FALSE;
    if (*A == 0) return TRUE;
  }
}

BOOLEAN ViewIsProtected(CONST NVAR_VIEW* View, BOOLEAN SkipVendorKeys) {
  if (View->Guid == nullptr) return FALSE;
  for (CONST PROTECTED_ENTRY& Entry : kProtected) {
    if (!SameGuid(View->Guid, Entry.Guid)) continue;
    // Compares addresses, not GUID contents; this works because the table entry points at this
    // very constant.
    if (SkipVendorKeys && Entry.Guid == &kVendorKeysGuid) continue;
    if (Entry.Name == nullptr || RecordNameEquals(View, Entry.Name)) return TRUE;
  }
  return FALSE;
}

BOOLEAN IsDefaultsVariable(CONST NVAR_VIEW* View) {
  return View->Guid != nullptr && SameGuid(View->Guid, &gDefaultsGuid) &&
         (RecordNameEquals(View, u"StdDefaults") || RecordNameEquals(View, u"MfgDefaults"));
}

}  // namespace

namespace {
BOOLEAN NameIsProtected(CONST CHAR16* Name, CONST EFI_GUID* Guid, BOOLEAN SkipVendorKeys) {
  for (CONST PROTECTED_ENTRY& Entry : kProtected) {
    if (SkipVendorKeys && Entry.Guid == &kVendorKeysGuid) continue;
    if (SameGuid(Guid, Entry.Guid) && (Entry.Name == nullptr || SameName(Name, Entry.Name))) return TRUE;
  }
  return FALSE;
}
}  // namespace

BOOLEAN StoreIsProtected(CONST CHAR16* Name, CONST EFI_GUID* Guid) { return NameIsProtected(Name, Guid, FALSE); }

// Applies the tests of KeepInPass2 to a plain name, apart from the HasDefault callback. A change
// to one has to be made in the other.
BOOLEAN StoreNameKeptInPass2(CONST CHAR16* Name, CONST EFI_GUID* Guid) {
  if (SameGuid(Guid, &gPeiVariableGuid) || NameIsProtected(Name, Guid, TRUE)) return TRUE;
  return SameGuid(Guid, &gDefaultsGuid) && (SameName(Name, u"StdDefaults") || SameName(Name, u"MfgDefaults"));
}

BOOLEAN StoreViewIsProtected(CONST NVAR_VIEW* View) { return ViewIsProtected(View, FALSE); }

// --- Compaction ---------------------------------------------------------------------------

EFI_STATUS StoreCopyVariable(NVRAM_STORE* Dest, CONST NVRAM_STORE* Source, UINT8* First) {
  NVAR_VIEW FirstView, Last;
  // An unreadable record is skipped with success, so one bad record does not stop a whole
  // compaction.
  if (!RecordView(Source, First, &FirstView)) return EFI_SUCCESS;
  if (FirstView.Guid == nullptr) return EFI_SUCCESS;  // its GUID is lost: it can never be found
  // Name, GUID and attributes come from the first record and the data from the last version, so a
  // variable with three later versions shrinks to a single record.
  RecordView(Source, RecordLastVersion(Source, First), &Last);
  NVAR_WRITE Write = {};
  Write.Guid = FirstView.Guid;
  Write.Attributes = RecordAttributes(Source, &FirstView);
  Write.Data = Last.Data;
  Write.DataSize = Last.DataSize;
  const UINT8* Digest = nullptr;
  UINT64 Value = 0;
  RecordAuthInfo(&FirstView, &Value, &Digest);
  // Must be stored before the next call, which reuses Digest: the digest is taken from the first
  // record, the authentication value from the last.
  Write.AuthDigest = Digest;
  RecordAuthInfo(&Last, &Write.AuthValue, &Digest);
  Write.ForceFullGuid = (FirstView.Flags & NVAR_FLAG_FULL_GUID) != 0;
  // The name is passed on in its stored form together with its width flag, so it needs no
  // conversion.
  Write.RecordName = FirstView.Name;
  Write.RecordNameBytes = FirstView.NameBytes;
  Write.RecordNameNarrow = (FirstView.Flags & NVAR_FLAG_ASCII_NAME) != 0;
  return WriteNewRecord(Dest, &Write);
}

EFI_STATUS StoreCompact(CONST NVRAM_STORE* Source, UINT8* Image, NVRAM_STORE* ImageStore, STORE_KEEP_FILTER Keep,
                        VOID* Context) {
  // Space behind the copied records must read as erased, because the image later serves as a store
  // with free room.
  SetMem(Image, Source->Size, 0xFF);
  CopyMem(Image, Source->Start, Source->RecordsOffset);
  // The memory operations keep all building inside the scratch buffer; the source store is not
  // written.
  StoreInit(ImageStore, Image, Source->Size, Source->RecordsOffset, Source->Properties, &gMemoryStoreOps, nullptr);
  NVAR_VIEW View;
  for (UINT8* R = StoreNextVariable(Source, nullptr); R != nullptr; R = StoreNextVariable(Source, R)) {
    RecordView(Source, R, &View);
    if (Keep != nullptr && !Keep(Source, &View, Context)) continue;
    EFI_STATUS Status = StoreCopyVariable(ImageStore, Source, R);
    // The image is incomplete at this point and must not be committed.
    if (EFI_ERROR(Status)) return Status;
  }
  return EFI_SUCCESS;
}

// --- Commit -----------------------------------------------------------------------------------

EFI_STATUS CommitImage(NVRAM_STORE* Store, UINT8* Image, CONST NVRAM_STORE* ImageStore) {
  // For a two-area flash store this erases the other area and writes its header; the records are
  // still to come.
  EFI_STATUS Status = Store->Ops->RewriteArea(Store, Image, Store->Size);
  BOOLEAN Ok = !EFI_ERROR(Status);
  if (Ok && Status == STORE_WARN_SINGLE_AREA) {
    // The only area was erased: write the variables back one by one.
    ScanStore(Store);
    // The image already contains the pending write, so this loop stores it along with the old
    // variables.
    for (UINT8* R = StoreNextVariable(ImageStore, nullptr); R != nullptr && Ok; R = StoreNextVariable(ImageStore, R))
      Ok = !EFI_ERROR(StoreCopyVariable(Store, ImageStore, R));
  } else if (Ok) {
    // With RecordsOffset 0x60 and the free pointer at Image + 0x1060, Used is 0x1000. Free space
    // is not programmed.
    const UINTN Used = (UINTN)(ImageStore->FreePointer - Image) - ImageStore->RecordsOffset;
    // The GUID table lies at the very end of the store, 16 bytes per entry: three GUIDs occupy the
    // last 48 bytes.
    const UINTN GuidBytes = 16 * (UINTN)ImageStore->GuidCount;
    UINT8* Records = Store->Start + Store->RecordsOffset;
    Ok = Store->Ops->BeginWrite(Store, Records, Used);
    if (Ok && Used != 0) Ok = Store->Ops->Program(Store, Records, Used, Image + ImageStore->RecordsOffset);
    if (Ok && GuidBytes != 0)
      Ok = Store->Ops->Program(Store, Store->Start + Store->Size - GuidBytes, GuidBytes, Image + Store->Size - GuidBytes);
    // Runs even if a program step failed, so write access does not stay open.
    Store->Ops->EndWrite(Store, Records, Used);
  }
  // Reached only after all records and GUIDs are in place, since this step is what declares the
  // new content in use.
  if (Ok) Ok = !EFI_ERROR(Store->Ops->CommitArea(Store, FALSE, Image));
  if (!Ok) {
    // Back to the area that was in use before, as the media holds it.
    Store->Ops->CommitArea(Store, TRUE, Image);
    // Preset with the current value, because a reload may return without setting it.
    UINTN RecordsOffset = Store->RecordsOffset;
    Store->Ops->ReloadArea(Store, Store->Start, Store->Size, 0, &RecordsOffset);
    Store->RecordsOffset = RecordsOffset;
    // The shadow may now hold different content, so what the store knows about its records has to
    // be worked out again.
    ScanStore(Store);
    return EFI_DEVICE_ERROR;
  }
  ScanStore(Store);
  return EFI_SUCCESS;
}

// --- Reclaim -----------------------------------------------------------------------------------

namespace {

struct PASS2_CONTEXT {
  STORE_HAS_DEFAULT HasDefault;
  VOID* Context;
};

// A variable stays if one test accepts it. Vendor-key variables get no protection here, so they
// survive only if another test or HasDefault wants them.
BOOLEAN KeepInPass2(CONST NVRAM_STORE*, CONST NVAR_VIEW* View, VOID* Context) {
  auto* Pass = static_cast<PASS2_CONTEXT*>(Context);
  if (View->Guid != nullptr && SameGuid(View->Guid, &gPeiVariableGuid)) return TRUE;
  if (ViewIsProtected(View, TRUE)) return TRUE;
  if (IsDefaultsVariable(View)) return TRUE;
  return Pass->HasDefault != nullptr && Pass->HasDefault(View, Pass->Context);
}

// Builds an image with the kept variables and the pending write; commits it
// when everything fit.
EFI_STATUS ReclaimPass(NVRAM_STORE* Store, UINT8* Image, RECLAIM_REQUEST* Request, STORE_KEEP_FILTER Keep,
                       VOID* Context) {
  NVRAM_STORE ImageStore;
  EFI_STATUS Status = StoreCompact(Store, Image, &ImageStore, Keep, Context);
  // The new value joins the image before the commit, so old variables and the pending write reach
  // the store together.
  if (!EFI_ERROR(Status)) Status = WriteNewRecord(&ImageStore, &Request->Write);
  // A device error while building the image did not touch the store, so it is reported as lack of
  // room. This leaves EFI_DEVICE_ERROR to CommitImage, which has already reloaded the store by
  // then.
  if (EFI_ERROR(Status)) return Status == EFI_DEVICE_ERROR ? EFI_OUT_OF_RESOURCES : Status;
  return CommitImage(Store, Image, &ImageStore);
}

// The second pass drops variables, so a large write must earn it by a protected name or the
// gPeiVariableGuid GUID.
BOOLEAN SecondPassAllowed(CONST NVRAM_STORE* Store, CONST RECLAIM_REQUEST* Request) {
  const NVAR_WRITE& W = Request->Write;
  const UINTN NewSize = W.OldDataSize + W.DataSize;
  UINTN OldSize = 0;
  if (Request->Replaced != nullptr) {
    NVAR_VIEW Last;
    if (RecordView(Store, RecordLastVersion(Store, Request->Replaced), &Last)) OldSize = Last.DataSize;
  }
  // Replacing 2000 bytes, a total of 2511 still passes and 2512 does not; with nothing to replace,
  // the limit is 1023 bytes.
  if (NewSize <= OldSize + 511 || NewSize <= 1023) return TRUE;
  if (W.Name != nullptr && StoreIsProtected(W.Name, W.Guid)) return TRUE;
  return SameGuid(W.Guid, &gPeiVariableGuid);
}

}  // namespace

EFI_STATUS Reclaim(NVRAM_STORE* Store, RECLAIM_REQUEST* Request, STORE_HAS_DEFAULT HasDefault, VOID* Context) {
  UINT8* Image = ScratchAcquire(Store->Size);
  if (Image == nullptr) return EFI_OUT_OF_RESOURCES;
  // Decided while the replaced record still has its valid flag, since its size is read from the
  // store.
  const BOOLEAN Pass2 = SecondPassAllowed(Store, Request);
  UINT8 SavedFlags = 0;
  if (Request->Replaced != nullptr) {  // shadow only; the committed image leaves it out
    // Byte 9 of a record holds its flags. The old value is kept because a pass that never reaches
    // the commit has to be undone.
    SavedFlags = Request->Replaced[9];
    Request->Replaced[9] = (UINT8)(SavedFlags & ~NVAR_FLAG_VALID);
  }
  // A null filter keeps every variable, so this pass only gains the room taken by outdated
  // versions and deleted records.
  EFI_STATUS Status = ReclaimPass(Store, Image, Request, nullptr, nullptr);
  if (Status == EFI_OUT_OF_RESOURCES && Pass2) {
    PASS2_CONTEXT Pass = {HasDefault, Context};
    // The same buffer can be used again, as StoreCompact erases it before copying.
    Status = ReclaimPass(Store, Image, Request, KeepInPass2, &Pass);
  }
  // After a commit attempt the store was rescanned or reloaded from its
  // media; only a store left untouched still holds the cleared flag.
  if (EFI_ERROR(Status) && Request->Replaced != nullptr && Status == EFI_OUT_OF_RESOURCES)
    Request->Replaced[9] = SavedFlags;
  // Every path after the acquire ends up here; a buffer not released would also block ScratchInit
  // from growing the set.
  ScratchRelease(Image);
  return Status;
}
