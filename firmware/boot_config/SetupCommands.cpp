// Setup items and switches: 0x8000000C (fast boot), 0x8000000E (FTM flag),
// 0x8000000F (super-I/O port enables), 0x80000015 / 0x80000016 (a setup
// item by name), 0x8000000D (a setup item and its stored default). Every
// name and value must lie inside the request; anything running past it is
// EFI_INVALID_PARAMETER and nothing changes.
#include "firmware/boot_config/BootConfig.h"
#include "firmware/boot_config/StoreImages.h"
#include "firmware/boot_config/Variables.h"

namespace {

constexpr UINTN kSetupSize = 363;
constexpr UINTN kFastBootOffset = 1;
constexpr UINTN kNameChars = 64;  // longer than any item or port name

// The setup name tables' variables, by table number.
const CHAR16* const kTableVariables[] = {u"Setup", u"CpuSetup", u"MeSetup", u"SaSetup", u"PchSetup"};

// Items beyond the setup name tables.
struct BuiltInItem {
  const CHAR8* Item;
  const CHAR16* Variable;
  const CHAR8* Field;
  UINT64 Offset;
  UINT64 Size;
};
const BuiltInItem kBuiltInItems[] = {
    {"NetworkStackEnable", u"NetworkStackVar", "Enable", 0, 1},
    {"Ipv4Pxe", u"NetworkStackVar", "Ipv4Pxe", 1, 1},
    {"Ipv6Pxe", u"NetworkStackVar", "Ipv6Pxe", 2, 1},
    {"UsbXhciHandoff", u"UsbSupport", "UsbXhciHandoff", 43, 1},
    {"UsbEmul6064       ", u"UsbSupport", "UsbEmul6064", 7, 1},
    {"ULXSilentBoot", u"ULXVORSetup", "ULXSilentBoot", 80, 1},
    {"SecureBootSupport", u"SecureBootSetup", "SecureBootSupport", 0, 1},
    {"UsbLegacySupport", u"UsbSupport", "UsbLegacySupport", 1, 1},
    {"DisableF8", u"SIBoardItemControl", "DisableF8", 1, 1},
    {"USBBoot", u"SIBoardItemControl", "USBBoot", 26, 1},
    {"ODDBoot", u"SIBoardItemControl", "ODDBoot", 28, 1},
    {"BIOSFlashWP", u"SIBoardItemControl", "BIOSFlashWP", 3, 1},
};

// Ports by name, and the variable whose byte 0 enables each.
struct Port {
  const CHAR8* Name;
  const CHAR16* Variable;
};
const Port kPorts[] = {{"COM1", u"NV_SIO0_LD2"}, {"COM2", u"NV_SIO0_LD3"}, {"LPT", u"NV_SIO0_LD1"}};

BOOLEAN SameText(CONST CHAR8* A, CONST CHAR8* B) {
  for (;; ++A, ++B) {
    if (*A != *B) return FALSE;
    if (*A == 0) return TRUE;
  }
}

// The name at 18 of the byte length at 16: the low byte of every UCS-2
// character. EFI_INVALID_PARAMETER when it runs past the request.
EFI_STATUS RequestName(CONST BOOT_CONFIG_REQUEST* Request, CHAR8* Name, UINTN* EndOffset) {
  const UINTN Length = Request->Bytes[REQ_PARAMETER];
  if (REQ_INPUT + Length > BOOT_CONFIG_REQUEST_SIZE) return EFI_INVALID_PARAMETER;
  const UINTN Chars = Length / 2;
  if (Chars >= kNameChars) return EFI_NOT_FOUND;  // no item has so long a name
  for (UINTN i = 0; i < Chars; ++i) Name[i] = static_cast<CHAR8>(Request->Bytes[REQ_INPUT + 2 * i]);
  Name[Chars] = 0;
  *EndOffset = REQ_INPUT + Length;
  return EFI_SUCCESS;
}

UINTN AlignUp4(UINTN Offset) { return (Offset + 3) & ~static_cast<UINTN>(3); }

struct ItemPlace {
  const CHAR16* Variable;
  UINT64 Offset;
  UINT64 Size;
};

EFI_STATUS LookUpItem(CONST CHAR8* Name, ItemPlace* Place) {
  for (UINT8 Table = 0; Table < sizeof kTableVariables / sizeof kTableVariables[0]; ++Table) {
    UINT16 Count = 0;
    CONST SETUP_ITEM_ENTRY* Entries = nullptr;
    if (EFI_ERROR(gBootConfig.SetupItemTables->GetSetupItemTable(Table, &Count, &Entries)) || Entries == nullptr)
      continue;
    for (UINT16 i = 0; i < Count; ++i) {
      if (!SameText(Entries[i].Name, Name)) continue;
      *Place = {kTableVariables[Table], Entries[i].Offset, Entries[i].Size};
      return EFI_SUCCESS;
    }
  }
  for (const BuiltInItem& Item : kBuiltInItems) {
    if (!SameText(Item.Item, Name)) continue;
    *Place = {Item.Variable, Item.Offset, Item.Size};
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// Finds the item of the request and reads its variable whole.
struct ItemAccess {
  ItemPlace Place;
  EFI_GUID Guid;
  UINT32 Attributes;
  UINTN Size;
  UINT8* Data;
  UINTN NameEnd;
};

EFI_STATUS OpenItem(CONST BOOT_CONFIG_REQUEST* Request, ItemAccess* Access) {
  Access->Data = nullptr;
  if (gBootConfig.SetupItemTables == nullptr) return EFI_NOT_READY;
  CHAR8 Name[kNameChars];
  EFI_STATUS Status = RequestName(Request, Name, &Access->NameEnd);
  if (EFI_ERROR(Status)) return Status;
  Status = LookUpItem(Name, &Access->Place);
  if (EFI_ERROR(Status)) return Status;
  if (Access->Place.Size == 0 || Access->Place.Size > 4) return EFI_UNSUPPORTED;
  if (EFI_ERROR(FindVariableGuidByName(Access->Place.Variable, &Access->Guid))) return EFI_NOT_FOUND;
  Status = ReadWholeVariable(Access->Place.Variable, &Access->Guid, &Access->Attributes, &Access->Size, &Access->Data);
  if (EFI_ERROR(Status)) return Status;
  if (Access->Place.Offset + Access->Place.Size > Access->Size) {
    FreePool(Access->Data);
    Access->Data = nullptr;
    return EFI_INVALID_PARAMETER;  // the layout says more than the variable holds
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS CommandFastBoot(BOOT_CONFIG_REQUEST* Request) {
  UINT8 Setup[kSetupSize];
  UINTN Size = sizeof Setup;
  UINT32 Attributes = 0;
  EFI_STATUS Status = ReadVariable(u"Setup", &gBootConfigSetupGuid, &Attributes, &Size, Setup);
  if (EFI_ERROR(Status)) return Status;
  const UINT16 Parameter = RequestRead16(Request, REQ_PARAMETER);
  if (Size > kFastBootOffset && (Parameter == 0 || Parameter == 1)) Setup[kFastBootOffset] = static_cast<UINT8>(Parameter);
  return WriteVariable(u"Setup", &gBootConfigSetupGuid, Attributes, Size, Setup);
}

EFI_STATUS CommandFtmActive(BOOT_CONFIG_REQUEST*) {
  UINT8 Flag = 1;
  return WriteVariableKeepingAttributes(u"FTMActiveFlag", &gBootConfigFtmGuid, BOOT_CONFIG_ATTRIBUTES_NV_BS_RT, sizeof Flag, &Flag);
}

EFI_STATUS CommandPortEnable(BOOT_CONFIG_REQUEST* Request) {
  CHAR8 Name[kNameChars];
  UINTN NameEnd = 0;
  EFI_STATUS Status = RequestName(Request, Name, &NameEnd);
  if (Status == EFI_NOT_FOUND) return EFI_UNSUPPORTED;  // no port has so long a name
  if (EFI_ERROR(Status)) return Status;
  const Port* Selected = nullptr;
  for (const Port& P : kPorts)
    if (SameText(P.Name, Name)) Selected = &P;
  if (Selected == nullptr) return EFI_UNSUPPORTED;
  const UINTN ValueAt = AlignUp4(NameEnd);
  if (ValueAt >= BOOT_CONFIG_REQUEST_SIZE) return EFI_INVALID_PARAMETER;
  UINT32 Attributes = 0;
  UINTN Size = 0;
  UINT8* Data = nullptr;
  Status = ReadWholeVariable(Selected->Variable, &gBootConfigSioGuid, &Attributes, &Size, &Data);
  if (EFI_ERROR(Status)) return Status;
  if (Size == 0) {
    FreePool(Data);
    return EFI_INVALID_PARAMETER;
  }
  Data[0] = Request->Bytes[ValueAt];
  Status = WriteVariable(Selected->Variable, &gBootConfigSioGuid, Attributes, Size, Data);
  FreePool(Data);
  return Status;
}

EFI_STATUS CommandReadSetupItem(BOOT_CONFIG_REQUEST* Request) {
  ItemAccess Access;
  const EFI_STATUS Status = OpenItem(Request, &Access);
  if (EFI_ERROR(Status)) return Status;
  UINT32 Value = 0;
  for (UINT64 i = 0; i < Access.Place.Size; ++i) Value |= static_cast<UINT32>(Access.Data[Access.Place.Offset + i]) << (8 * i);
  FreePool(Access.Data);
  RequestWrite32(Request, REQ_RESULT_LENGTH, Value);
  return EFI_SUCCESS;
}

namespace {

// 0x80000016, and 0x8000000D with WithDefault: the value at the first
// multiple of 4 at or after the name. The request is checked whole before
// anything is written.
EFI_STATUS WriteItem(BOOT_CONFIG_REQUEST* Request, BOOLEAN WithDefault) {
  if (WithDefault && (!StoreImagesFound() || gBootConfig.SetupItemTables == nullptr)) return EFI_NOT_FOUND;
  ItemAccess Access;
  EFI_STATUS Status = OpenItem(Request, &Access);
  if (EFI_ERROR(Status)) return Status;
  const UINTN ValueAt = AlignUp4(Access.NameEnd);
  if (ValueAt + Access.Place.Size > BOOT_CONFIG_REQUEST_SIZE) {
    FreePool(Access.Data);
    return EFI_INVALID_PARAMETER;
  }
  CONST UINT8* Value = Request->Bytes + ValueAt;
  if (WithDefault) {
    Status = CommandFtmActive(Request);
    if (!EFI_ERROR(Status)) Status = RewriteStoredDefault(Access.Place.Variable, Access.Place.Offset, Access.Place.Size, Value);
  }
  if (!EFI_ERROR(Status)) {
    CopyMem(Access.Data + Access.Place.Offset, Value, Access.Place.Size);
    Status = WriteVariable(Access.Place.Variable, &Access.Guid, Access.Attributes, Access.Size, Access.Data);
  }
  FreePool(Access.Data);
  return Status;
}

}  // namespace

EFI_STATUS CommandWriteSetupItem(BOOT_CONFIG_REQUEST* Request) { return WriteItem(Request, FALSE); }

EFI_STATUS CommandSetItemAndDefault(BOOT_CONFIG_REQUEST* Request) { return WriteItem(Request, TRUE); }
