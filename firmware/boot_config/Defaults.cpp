/*
 * Copies the default variables out of flash once at start-up and writes them back to the live
 * variables on request. BuildDefaultsCache has ReadVariableArea pick a flash area, finds
 * "StdDefaults" in it and lets CacheDefaults turn the records nested in its data into entries of
 * gDefaults. CommandLoadDefaults later works from that shared cache alone, while
 * UpdateCachedDefault changes single values in it. The flash protocol in gBootConfig must be set
 * before the build, because its outcome, failure included, is kept for good.
 */
#include "firmware/boot_config/Defaults.h"

#include "firmware/boot_config/Variables.h"
#include "firmware/runtime/base/BaseString.h"
#include "firmware/variable_store/store/VarStore.h"
#include "uefi/PlatformFlash.h"

// EFI_NOT_READY is itself an error status, so CommandLoadDefaults refuses to run before the build,
// and BuildDefaultsCache takes any other value as already done.
DEFAULTS_CACHE gDefaults = {EFI_NOT_READY, 0, {}};

namespace {

constexpr UINTN kAreaSize = VARIABLE_AREA_SIZE;
constexpr UINTN kAreaMain = 0xFFBE0000;
// The backup lies directly below the main area: 0xFFBC0000 + 0x20000 = 0xFFBE0000.
constexpr UINTN kAreaBackup = 0xFFBC0000;
constexpr EFI_GUID kLastBootFailedGuid = {0xB540A530, 0x6978, 0x4DA7, {0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62}};
constexpr EFI_GUID kLegacyOrderGuid = {0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52}};
constexpr EFI_GUID kDefaultBootOrderGuid = {0x45CF35F6, 0x0D6E, 0x4D04, {0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53}};
constexpr EFI_GUID kDefaultLegacyOrderGuid = {0x3C4EAD08, 0x45AE, 0x4315, {0x8D, 0x15, 0xA6, 0x0E, 0xAA, 0x8C, 0xAF, 0x69}};
constexpr UINTN kPasswordRecordSize = 81;
// Two 40-byte fields cover bytes 0 to 79 of the 81-byte record; byte 80 belongs to neither.
constexpr UINTN kPasswordFieldSize = 40;

}  // namespace

// Both areas are read; the one the variable store would choose from their
// states is kept (main when both are equally good).
EFI_STATUS ReadVariableArea(UINT8** Image, UINTN* RecordsOffset) {
  auto* Flash = static_cast<PLATFORM_FLASH_PROTOCOL*>(gBootConfig.FlashProtocol);
  if (Flash == nullptr) return EFI_NOT_FOUND;
  // Both areas are held in memory together because their states have to be compared before one can
  // be dropped.
  UINT8* Areas[2] = {static_cast<UINT8*>(AllocatePool(kAreaSize)), static_cast<UINT8*>(AllocatePool(kAreaSize))};
  if (Areas[0] == nullptr || Areas[1] == nullptr) {
    if (Areas[0] != nullptr) FreePool(Areas[0]);
    if (Areas[1] != nullptr) FreePool(Areas[1]);
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Bases[2] = {kAreaMain, kAreaBackup};
  UINT8 States[2];
  for (UINTN i = 0; i < 2; ++i)
    States[i] = EFI_ERROR(Flash->Read(Bases[i], kAreaSize, Areas[i])) ? (UINT8)AREA_STATE_NO_STORE : AreaState(Areas[i], kAreaSize);
  // A failed read was entered as AREA_STATE_NO_STORE, so one unreadable area still leaves the
  // other to choose. A negative result matches neither index, and the loop below then frees both
  // buffers.
  const INTN Chosen = SelectArea(States[0], States[1]);
  for (INTN i = 0; i < 2; ++i)
    if (i != Chosen) FreePool(Areas[i]);
  if (Chosen < 0) return EFI_NOT_FOUND;
  *Image = Areas[Chosen];
  *RecordsOffset = AreaDataOffset(*Image, kAreaSize) + AREA_FILE_HEADER_SIZE;
  // From here the caller owns the chosen image; on the error returns nothing is left to free.
  return EFI_SUCCESS;
}

namespace {

// "StdDefaults"' data is a record area of its own (records from 0, GUID
// table at its top); every live variable of it becomes an entry.
EFI_STATUS CacheDefaults(UINT8* Data, UINTN Size) {
  // The store works directly on Data, which lies inside the flash image, so everything kept has to
  // be copied before BuildDefaultsCache frees that image.
  NVRAM_STORE Defaults;
  StoreInit(&Defaults, Data, Size, 0, STORE_PROP_DEFAULTS | STORE_PROP_NON_VOLATILE, nullptr, nullptr);
  for (UINT8* R = StoreNextVariable(&Defaults, nullptr); R != nullptr; R = StoreNextVariable(&Defaults, R)) {
    // A variable can have several record versions: the first supplies name and GUID, the last
    // supplies the current data.
    NVAR_VIEW First, Last;
    if (!RecordView(&Defaults, R, &First) || First.Guid == nullptr) continue;
    if (!RecordView(&Defaults, RecordLastVersion(&Defaults, R), &Last)) continue;
    const UINTN Chars = RecordNameLength(&First);
    // A name of 128 or more characters is skipped, since Name needs one place for its terminator.
    if (Chars == 0 || Chars >= DEFAULTS_NAME_CHARS) continue;
    // A store with more variables than the cache holds is refused whole:
    // loading only some defaults would leave a mixed setup behind.
    if (gDefaults.Count == DEFAULTS_CACHE_ENTRIES) return EFI_BUFFER_TOO_SMALL;
    DEFAULT_VARIABLE* E = &gDefaults.Entries[gDefaults.Count];
    CopyMem(&E->Guid, First.Guid, sizeof E->Guid);
    for (UINTN i = 0; i < Chars; ++i) E->Name[i] = RecordNameChar(&First, i);
    E->Name[Chars] = 0;
    E->Attributes = RecordAttributes(&Defaults, &First);
    E->Size = Last.DataSize;
    VOID* Copy = nullptr;
    // Empty data still gets a one-byte block, so the entry's Data is a real allocation.
    if (EFI_ERROR(gModule.BootServices->AllocatePool(EfiRuntimeServicesData, Last.DataSize == 0 ? 1 : Last.DataSize, &Copy)))
      return EFI_OUT_OF_RESOURCES;
    E->Data = static_cast<UINT8*>(Copy);
    CopyMem(E->Data, Last.Data, Last.DataSize);
    // Counted only once the entry is complete, so an allocation failure leaves no half-filled
    // entry within Count.
    ++gDefaults.Count;
  }
  return EFI_SUCCESS;
}

BOOLEAN SameName(CONST CHAR16* Name, CONST CHAR16* Want) {
  for (; *Name == *Want; ++Name, ++Want)
    if (*Name == 0) return TRUE;
  return FALSE;
}

}  // namespace

EFI_STATUS BuildDefaultsCache(VOID) {
  // Runs once: a second call returns the stored result, even a failure, without reading flash
  // again.
  if (gDefaults.Status != EFI_NOT_READY) return gDefaults.Status;
  if (gModule.BootServices == nullptr) return gDefaults.Status = EFI_OUT_OF_RESOURCES;
  UINT8* Image = nullptr;
  UINTN RecordsOffset = 0;
  EFI_STATUS Status = ReadVariableArea(&Image, &RecordsOffset);
  if (EFI_ERROR(Status)) return gDefaults.Status = Status;
  NVRAM_STORE Area;
  StoreInit(&Area, Image, kAreaSize, RecordsOffset, STORE_PROP_NON_VOLATILE, nullptr, nullptr);
  UINT8* First = StoreFindVariable(&Area, u"StdDefaults", &gBootConfigDefaultsGuid);
  NVAR_VIEW Last;
  // The newest version of "StdDefaults" is used, not the first record found under that name.
  if (First == nullptr || !RecordView(&Area, RecordLastVersion(&Area, First), &Last))
    Status = EFI_NOT_FOUND;
  else
    Status = CacheDefaults(Last.Data, Last.DataSize);
  FreePool(Image);
  return gDefaults.Status = Status;
}

// Only the cache changes here. The first entry with this name is taken whatever its GUID, and an
// unknown name or a range outside the data is silently ignored.
VOID UpdateCachedDefault(CONST CHAR16* Variable, UINT64 Offset, UINT64 Length, CONST UINT8* Value) {
  for (UINTN i = 0; i < gDefaults.Count; ++i) {
    DEFAULT_VARIABLE* E = &gDefaults.Entries[i];
    if (!SameName(E->Name, Variable)) continue;
    // Offset is checked first so that the subtraction cannot wrap. With Size 290 and Offset 288, a
    // Length of 4 exceeds the 2 bytes left and nothing is copied.
    if (Offset <= E->Size && Length <= E->Size - Offset) CopyMem(E->Data + Offset, Value, Length);
    return;
  }
}

// Stops at the first write that fails; variables written before it keep their default values.
EFI_STATUS CommandLoadDefaults(BOOT_CONFIG_REQUEST*) {
  if (EFI_ERROR(gDefaults.Status)) return gDefaults.Status;
  UINT8 Saved[kPasswordRecordSize];
  UINT32 Attributes = 0;
  UINTN Size = sizeof Saved;
  // Saved before the loop, because the defaults may themselves contain "ULXVORSetup" and would
  // overwrite the passwords in use.
  const BOOLEAN HadPasswords = !EFI_ERROR(ReadVariable(u"ULXVORSetup", &gBootConfigPasswordGuid, &Attributes, &Size, Saved)) &&
                               Size == sizeof Saved;
  for (UINTN i = 0; i < gDefaults.Count; ++i) {
    DEFAULT_VARIABLE* E = &gDefaults.Entries[i];
    if (SameName(E->Name, u"SecureBootSetup")) continue;
    const EFI_STATUS Status = WriteVariableKeepingAttributes(E->Name, &E->Guid, E->Attributes, E->Size, E->Data);
    if (EFI_ERROR(Status)) return Status;
  }
  if (HadPasswords) {
    UINT8 Record[kPasswordRecordSize];
    Size = sizeof Record;
    // Read again after the loop so that byte 80 comes from the record as the defaults left it, or
    // is zero if there is no full record.
    if (EFI_ERROR(ReadVariable(u"ULXVORSetup", &gBootConfigPasswordGuid, nullptr, &Size, Record)) || Size != sizeof Record)
      ZeroMem(Record, sizeof Record);
    CopyMem(Record, Saved, 2 * kPasswordFieldSize);  // user field at 0, administrator field at 40
    const EFI_STATUS Status =
        WriteVariableKeepingAttributes(u"ULXVORSetup", &gBootConfigPasswordGuid, BOOT_CONFIG_ATTRIBUTES_NV_BS_RT, sizeof Record, Record);
    if (EFI_ERROR(Status)) return Status;
  }
  UINT8 Order[512];
  // 20 bytes hold ten boot entries, the same limit that CommandReadBootOrder reads with.
  Size = 20;
  if (!EFI_ERROR(ReadVariable(u"DefaultBootOrder", &kDefaultBootOrderGuid, nullptr, &Size, Order))) {
    const EFI_STATUS Status = WriteVariableKeepingAttributes(u"BootOrder", &gBootConfigGlobalVariableGuid, BOOT_CONFIG_ATTRIBUTES_NV_BS_RT, Size, Order);
    if (EFI_ERROR(Status)) return Status;
  }
  // The previous read changed Size, so it is set back to the full buffer. A default order that
  // cannot be read leaves the live one as it is.
  Size = sizeof Order;
  if (!EFI_ERROR(ReadVariable(u"DefaultLegacyDevOrder", &kDefaultLegacyOrderGuid, nullptr, &Size, Order))) {
    const EFI_STATUS Status = WriteVariableKeepingAttributes(u"LegacyDevOrder", &kLegacyOrderGuid, BOOT_CONFIG_ATTRIBUTES_NV_BS_RT, Size, Order);
    if (EFI_ERROR(Status)) return Status;
  }
  UINT32 Failed = 0x55AA55AA;
  // Reached only when every write before it succeeded; its status becomes the command's result.
  return WriteVariableKeepingAttributes(u"LastBootFailed", &kLastBootFailedGuid, BOOT_CONFIG_ATTRIBUTES_NV_BS_RT, sizeof Failed, &Failed);
}
