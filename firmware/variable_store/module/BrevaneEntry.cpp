// Brevane's own entry routine, run by ModuleEntry after library
// initialisation: take over from the boot-time variable driver, build the
// store list, and publish the variable services.
#include "firmware/crypto/CryptoArena.h"
#include "firmware/variable_store/module/Brevane.h"
#include "firmware/variable_store/store/StoreBytes.h"

// The working arena is laid out by the crypto code, as in the signature service.
VOID WorkingArenaInit(VOID* Base, UINTN Size) { CryptoArenaInit(Base, Size); }

namespace {

CONST EFI_GUID kSmmVariableGuid = SMM_VARIABLE_PROTOCOL_GUID;
CONST EFI_GUID kStoreUpdateGuid = STORE_UPDATE_PROTOCOL_GUID;
CONST EFI_GUID kCallerPhaseGuid = CALLER_PHASE_TABLE_GUID;
CONST EFI_GUID kReadyToLockGuid = SMM_READY_TO_LOCK_PROTOCOL_GUID;
CONST EFI_GUID kEndOfPreBootGuid = END_OF_PRE_BOOT_PROTOCOL_GUID;
CONST EFI_GUID kPeiVariableHobGuid = PEI_VARIABLE_HOB_GUID;
CONST EFI_GUID kSignatureServiceGuid = {0x91ABC830, 0x16FC, 0x4D9E, {0xA1, 0x89, 0x5F, 0xC8, 0xBB, 0x41, 0x14, 0x02}};
CONST EFI_GUID kSecureBootSetupGuid = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};

// --- The published functions -----------------------------------------------------------------
EFI_STATUS EFIAPI GetVariableEntry(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, VOID* Data) {
  return VarGetVariable(Name, Guid, Attributes, DataSize, Data);
}
EFI_STATUS EFIAPI GetNextNameEntry(UINTN* NameSize, CHAR16* Name, EFI_GUID* Guid) {
  return VarGetNextVariableName(NameSize, Name, Guid);
}
EFI_STATUS EFIAPI SetVariableOpen(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data) {
  return VarSetVariable(Name, Guid, Attributes, DataSize, Data, FALSE);
}
// Same core call as SetVariableOpen but with Enforced set to TRUE, as the communication handler
// also does. The mailbox protocol and the SMM runtime services table publish this variant.
EFI_STATUS EFIAPI SetVariableEnforced(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                                      VOID* Data) {
  return VarSetVariable(Name, Guid, Attributes, DataSize, Data, TRUE);
}
EFI_STATUS EFIAPI QueryEntry(UINT32 Attributes, UINT64* Maximum, UINT64* Remaining, UINT64* MaximumSize) {
  return VarQueryVariableInfo(Attributes, Maximum, Remaining, MaximumSize);
}
// A Flag of 0 marks later requests as coming from a runtime caller; any other value takes the mark
// away again.
VOID EFIAPI SetCallerPhase(UINTN Flag) { gVar.RuntimeCaller = Flag == 0; }

// The two interfaces differ only in their set function: this one writes with Enforced FALSE, the
// mailbox one with TRUE.
SMM_VARIABLE_PROTOCOL gSmmVariable = {GetVariableEntry, GetNextNameEntry, SetVariableOpen, QueryEntry};
SMM_VARIABLE_PROTOCOL gMailboxVariable = {GetVariableEntry, GetNextNameEntry, SetVariableEnforced, QueryEntry};
STORE_UPDATE_PROTOCOL gStoreUpdate = {VarMergeStoreImage, VarMoveStore};
// The configuration table publishes the address of this pointer, so a consumer dereferences the
// table entry once to reach the function.
SET_CALLER_PHASE gCallerPhasePointer = SetCallerPhase;

// The policies run first, while LockListSealed is not yet set by this call; sealing is the last
// step.
EFI_STATUS EFIAPI OnReadyToLock(CONST EFI_GUID*, VOID*, EFI_HANDLE) {
  VarPoliciesAtReadyToLock();
  gVar.LockListSealed = TRUE;
  return EFI_SUCCESS;
}

// Covers the load order in which the signature service is installed after this module: ModuleMain
// registers this callback when its own lookup fails.
EFI_STATUS EFIAPI OnSignatureService(CONST EFI_GUID*, VOID* Interface, EFI_HANDLE) {
  gVar.SignatureService = Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI OnEndOfPreBoot(CONST EFI_GUID*, VOID*, EFI_HANDLE) {
  VarPoliciesAtEndOfPreBoot();
  return EFI_SUCCESS;
}

// Without a validation service, or for a null address, the answer is FALSE, so callers treat the
// range as unusable and never touch it.
BOOLEAN OutsideSmram(EFI_PHYSICAL_ADDRESS Address, UINT64 Size) {
  return gModule.BufferValidation != nullptr && Address != 0 &&
         !EFI_ERROR(gModule.BufferValidation->IsOutsideSmram(Address, Size));
}

// Merges the boot-time driver's non-volatile store into ours.
EFI_STATUS MergeBootStore(CONST BOOT_STORE_CONTEXT& Context) {
  // NvSize is bounded by our own store size before it is used for the scratch request and the
  // copy, and the records offset must leave room for at least one byte of records.
  if (Context.NvSize == 0 || Context.NvSize > gVar.Nv.Size || Context.NvRecordsOffset >= Context.NvSize ||
      !OutsideSmram(Context.NvStart, Context.NvSize))
    return EFI_INVALID_PARAMETER;
  UINT8* Theirs = ScratchAcquire((UINTN)Context.NvSize);
  UINT8* Image = ScratchAcquire(gVar.Nv.Size);
  EFI_STATUS Status = (Theirs != nullptr && Image != nullptr) ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
  if (!EFI_ERROR(Status)) {
    // The source lies outside SMRAM and could change while it is parsed, so the scan works on a
    // private copy.
    CopyMem(Theirs, PhysicalToPointer(Context.NvStart), (UINTN)Context.NvSize);
    NVRAM_STORE TheirStore, ImageStore;
    StoreInit(&TheirStore, Theirs, (UINTN)Context.NvSize, (UINTN)Context.NvRecordsOffset, STORE_PROP_NON_VOLATILE,
              &gMemoryStoreOps, nullptr);
    Status = StoreCompact(&gVar.Nv, Image, &ImageStore, nullptr, nullptr);
    if (!EFI_ERROR(Status)) Status = CopyCarriedVariables(&ImageStore, &TheirStore, FALSE);
    if (!EFI_ERROR(Status)) Status = CommitImage(&gVar.Nv, Image, &ImageStore);
  }
  ScratchRelease(Theirs);
  ScratchRelease(Image);
  VarStoresChanged();
  return Status;
}

// In memory-only mode the boot-time driver's non-volatile store is taken over
// when it holds variables (an empty one would only wipe the defaults).
VOID TakeOverMemoryStore(CONST BOOT_STORE_CONTEXT& Context) {
  UINT8* Theirs = ScratchAcquire(gVar.Nv.Size);
  if (Theirs == nullptr) return;
  CopyMem(Theirs, PhysicalToPointer(Context.NvStart), gVar.Nv.Size);
  NVRAM_STORE TheirStore;
  StoreInit(&TheirStore, Theirs, gVar.Nv.Size, gVar.Nv.RecordsOffset, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
  if (StoreNextVariable(&TheirStore, nullptr) != nullptr) {
    CopyMem(gVar.Nv.Start, Theirs, gVar.Nv.Size);
    // The bytes were replaced beneath the descriptor, so the store must be scanned again before
    // anything uses it.
    ScanStore(&gVar.Nv);
  }
  ScratchRelease(Theirs);
}

// Pre-memory-phase variables: each GUID HOB carries, from HOB offset 24,
//   24 L (16 bits)  26 GUID (16)  42 L bytes beginning with a UCS-2 name
// Entries (L + 18 bytes, unique by name and GUID) are packed behind a 16-bit count.
VOID GatherPeiVariables() {
  static CONST CHAR16 kName[] = u"UlxPeiVarStr";
  UINTN Size = 0;
  UINT32 Attributes;
  // A zero-size read only probes the length. A value of more than 8 bytes left from before is
  // deleted and no HOB is read in this run; a missing or shorter value goes on to be built.
  if (VarGetVariable(kName, &gPeiVariableGuid, &Attributes, &Size, nullptr) == EFI_BUFFER_TOO_SMALL && Size > 8) {
    SetVariableCore(kName, &gPeiVariableGuid, 0, 0, nullptr);
    return;
  }
  constexpr UINTN kLimit = 0x8000;
  UINT8* Packed = static_cast<UINT8*>(AllocatePool(kLimit));
  if (Packed == nullptr) return;
  // Used starts at 2 to keep room for the count, which is written last. A first entry with L = 10
  // takes 28 bytes and moves Used to 30.
  UINTN Used = 2, Count = 0;
  BOOLEAN TooLarge = FALSE;
  for (VOID* Hob = nullptr; !EFI_ERROR(GetNextGuidHob(&kPeiVariableHobGuid, &Hob));) {
    CONST UINT8* H = static_cast<CONST UINT8*>(Hob);
    const UINTN HobLength = reinterpret_cast<CONST EFI_HOB_GENERIC_HEADER*>(H)->HobLength;
    // The HOB must hold its 24-byte header and the 18 fixed bytes of an entry before L can be
    // read.
    if (HobLength < 24 + 18) continue;
    const UINTN L = StoreRead16(H + 24);
    // With HobLength 64, 40 bytes follow the header, so L may be at most 22. An L below 2 cannot
    // hold even the name's terminator.
    if (18 + L > HobLength - 24 || L < 2) continue;
    CONST UINT8* Entry = H + 24;
    // The name must end within the L bytes.
    UINTN NameBytes = 0;
    while (NameBytes + 1 < L && (Entry[18 + NameBytes] | Entry[19 + NameBytes]) != 0) NameBytes += 2;
    // NameBytes is now the terminator's offset. For "AB" with L = 10 it is 4 and the entry passes;
    // with L = 4 and no terminator the loop also stops at 4, but 5 >= 4 rejects it.
    if (NameBytes + 1 >= L) continue;
    BOOLEAN Duplicate = FALSE;
    for (UINTN At = 2; At < Used && !Duplicate;) {
      const UINTN OtherL = StoreRead16(Packed + At);
      // The comparison includes the two terminator bytes, so "AB" does not match the start of
      // "ABC". The first entry found for a name and GUID is the one kept.
      Duplicate = CompareMem(Packed + At + 2, Entry + 2, 16) == 0 && CompareMem(Packed + At + 18, Entry + 18, NameBytes + 2) == 0;
      At += OtherL + 18;
    }
    if (Duplicate) continue;
    // One entry that does not fit drops the whole list: nothing is stored, rather than a partial
    // set.
    if (Used + L + 18 > kLimit) {
      TooLarge = TRUE;
      break;
    }
    CopyMem(Packed + Used, Entry, L + 18);
    Used += L + 18;
    ++Count;
  }
  if (Count != 0 && !TooLarge) {
    // An entry takes at least 20 bytes, so 0x8000 bytes hold at most 1638 of them and the count
    // fits in 16 bits.
    StoreWrite16(Packed, (UINT16)Count);
    SetVariableCore(kName, &gPeiVariableGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, Used, Packed);
  }
  FreePool(Packed);
}

}  // namespace

// The stores, policies and lock list are set up before the handler and protocols are published, so
// no request meets a half-built state. Most failures end the start at once, but a failed merge
// does not.
EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_STATUS Status = InitSmmServices(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;
  if (gModule.Smst == nullptr || SystemTable->RuntimeServices == nullptr) return EFI_NOT_READY;

  // The boot-time driver's hand-off record, through the boot-time services.
  NVRAM_MAILBOX Mailbox;
  UINTN Size = sizeof Mailbox;
  UINT32 Attributes = 0;
  Status = SystemTable->RuntimeServices->GetVariable(u"NvramMailBox", &gVarMailboxGuid, &Attributes, &Size, &Mailbox);
  if (EFI_ERROR(Status)) return Status;
  if (Size != sizeof Mailbox) return EFI_NOT_FOUND;
  BOOT_STORE_CONTEXT Context = {};
  // If this check fails, BootContext stays null and every take-over step below is skipped. Later
  // checks and copies use the local Context, so a value cannot change between its check and its
  // use.
  if (OutsideSmram(Mailbox.StoreContext, sizeof(BOOT_STORE_CONTEXT))) {
    gVar.BootContext = static_cast<BOOT_STORE_CONTEXT*>(PhysicalToPointer(Mailbox.StoreContext));
    CopyMem(&Context, gVar.BootContext, sizeof Context);
  }
  if (OutsideSmram(Mailbox.SyncFlags, 2)) gVar.SyncFlags = static_cast<UINT8*>(PhysicalToPointer(Mailbox.SyncFlags));

  Status = BuildStoreList();
  if (EFI_ERROR(Status)) return Status;
  // Needs BuildStoreList first, because the merge compacts and commits into gVar.Nv.
  if (Mailbox.Merge != 0 && gVar.BootContext != nullptr) MergeBootStore(Context);

  // Authenticated variables need the signature service and a readable "SecureBootSetup".
  UINT8 SecureBootSetup[7];
  UINTN SetupSize = sizeof SecureBootSetup;
  // A value longer than 7 bytes fails this read too, and then neither the signature service nor
  // the end-of-pre-boot callback is set up.
  if (!EFI_ERROR(VarGetVariable(u"SecureBootSetup", &kSecureBootSetupGuid, nullptr, &SetupSize, SecureBootSetup))) {
    VOID* Registration = nullptr;
    if (EFI_ERROR(gModule.Smst->SmmLocateProtocol(&kSignatureServiceGuid, nullptr, &gVar.SignatureService)))
      gModule.Smst->SmmRegisterProtocolNotify(&kSignatureServiceGuid, OnSignatureService, &Registration);
    gModule.Smst->SmmRegisterProtocolNotify(&kEndOfPreBootGuid, OnEndOfPreBoot, &Registration);
  }

  // The boot-time driver's volatile variables (and, in memory-only mode, its non-volatile ones).
  if (gVar.BootContext != nullptr) {
    // The volatile store is copied whole, so its size must equal ours exactly; a mismatch ends the
    // start with an error.
    if (Context.VolatileSize != gVar.Volatile.Size || !OutsideSmram(Context.VolatileStart, Context.VolatileSize))
      return EFI_INVALID_PARAMETER;
    CopyMem(gVar.Volatile.Start, PhysicalToPointer(Context.VolatileStart), gVar.Volatile.Size);
    ScanStore(&gVar.Volatile);
    if ((gVar.StoreFlags & STORE_FLAG_MEMORY_ONLY) && !gVar.OnFlash && Context.NvSize == gVar.Nv.Size &&
        Context.NvRecordsOffset == gVar.Nv.RecordsOffset && OutsideSmram(Context.NvStart, Context.NvSize))
      TakeOverMemoryStore(Context);
  }
  // The copies above replaced records in place, so the store list and name index have to be
  // rebuilt before the next lookup or write.
  VarStoresChanged();
  // Deletes the hand-off record. Done after the take-over, since a copied store could otherwise
  // bring the record back.
  SetVariableCore(u"NvramMailBox", &gVarMailboxGuid, 0, 0, nullptr);
  VarPoliciesAtStartUp();

  // Must come before the RequestToLock calls below, which add to this list.
  Status = LockListInit();
  if (EFI_ERROR(Status)) return Status;
  const UINT16 One = 1;
  SetVariableCore(u"HwErrRecSupport", &gEfiGlobalVariableGuid, 0x07, sizeof One, &One);
  GatherPeiVariables();
  // Both variables are locked only after their values for this start have been written or deleted.
  RequestToLock(u"HwErrRecSupport", &gEfiGlobalVariableGuid);
  RequestToLock(u"UlxPeiVarStr", &gPeiVariableGuid);
  SyncBootTimeCopies(TRUE, TRUE);

  EFI_HANDLE DispatchHandle = nullptr;
  Status = gModule.Smst->SmiHandlerRegister(VarCommunicationHandler, &gVarMailboxGuid, &DispatchHandle);
  if (EFI_ERROR(Status)) return Status;
  // By now the communication handler is registered, so the boot-time side can send requests as
  // soon as it is told.
  if (Mailbox.ReadyFunction != 0) {
    // Called once here, during start-up, never from an SMI.
    reinterpret_cast<NVRAM_READY_FUNCTION>(PhysicalToPointer(Mailbox.ReadyFunction))();
  }
  VOID* Registration = nullptr;
  gModule.Smst->SmmRegisterProtocolNotify(&kReadyToLockGuid, OnReadyToLock, &Registration);
  EFI_HANDLE Handle = nullptr;
  // The null Handle makes the first install create a handle; the next two add their interfaces to
  // it. Each runs only if the one before succeeded.
  Status = gModule.Smst->SmmInstallProtocolInterface(&Handle, &kSmmVariableGuid, EFI_NATIVE_INTERFACE, &gSmmVariable);
  if (!EFI_ERROR(Status))
    Status = gModule.Smst->SmmInstallProtocolInterface(&Handle, &gVarMailboxGuid, EFI_NATIVE_INTERFACE, &gMailboxVariable);
  if (!EFI_ERROR(Status))
    Status = gModule.Smst->SmmInstallProtocolInterface(&Handle, &kStoreUpdateGuid, EFI_NATIVE_INTERFACE, &gStoreUpdate);
  if (EFI_ERROR(Status)) return Status;
  gModule.Smst->SmmInstallConfigurationTable(gModule.Smst, &kCallerPhaseGuid, &gCallerPhasePointer, sizeof gCallerPhasePointer);
  // When the SMM runtime services table exists, its variable calls are pointed here, with the
  // enforced form of set.
  auto* Rt = static_cast<EFI_RUNTIME_SERVICES*>(SmmConfigurationTableLookup(&gSmmRuntimeServicesTableGuid));
  if (Rt != nullptr) {
    Rt->GetVariable = GetVariableEntry;
    Rt->GetNextVariableName = GetNextNameEntry;
    Rt->SetVariable = SetVariableEnforced;
    Rt->QueryVariableInfo = QueryEntry;
  }
  return EFI_SUCCESS;
}
