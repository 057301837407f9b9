// The firmware identifier and rollback rule every authenticated image passes.
//
// FirmwareIdBlock, right after the GUID 2EBE0275-6458-4AF9-91ED-D3F4EDB100AA inside a signed
// area marked 0x2 or 0x8:
//   0 4 "$FID"   7 5 project tag ("Q4471")   38 text major version   41 text minor version
// Versions are decimal digits read up to the first non-digit (no digits: 0).
//
// Caution: this function handles external input (the layout list and the flash image).
#include "firmware/secure_flash/Ostrel.h"

static CONST EFI_GUID kFirmwareIdGuid = FIRMWARE_ID_GUID;
static CONST EFI_GUID kRollbackGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
static CONST CHAR16 kRollbackName[] = u"ImageRollbackSetting";

#define FID_SCAN_TAIL 87u  // GUID + the block up to the end of the minor version

static UINT32 ReadDecimal(CONST UINT8* Text, UINTN Max) {
  UINT32 Value = 0;
  for (UINTN I = 0; I < Max && Text[I] >= '0' && Text[I] <= '9'; I++) {
    Value = Value * 10 + (Text[I] - '0');
  }
  return Value;
}

static CONST UINT8* FindFirmwareId(CONST SIGNED_CAPSULE_HEADER* Header, CONST UINT8* FlashImage) {
  CONST ROM_AREA_ENTRY* Entries = (CONST ROM_AREA_ENTRY*)((CONST UINT8*)Header + Header->LayoutOffset);
  UINTN Count = (Header->ImageOffset - Header->LayoutOffset) / sizeof(ROM_AREA_ENTRY);
  UINT64 ImageSize = Header->CapsuleSize - Header->ImageOffset;
  for (UINTN I = 0; I < Count && Entries[I].Size != 0; I++) {
    CONST ROM_AREA_ENTRY* Entry = &Entries[I];
    if ((Entry->Attributes & ROM_AREA_SIGNED) == 0 ||
        (Entry->Attributes & (ROM_AREA_FIRMWARE_ID_2 | ROM_AREA_FIRMWARE_ID_8)) == 0 || Entry->Size <= FID_SCAN_TAIL ||
        Entry->Offset > ImageSize || Entry->Size > ImageSize - Entry->Offset) {
      continue;
    }
    CONST UINT8* Area = FlashImage + Entry->Offset;
    for (UINTN At = 0; At <= Entry->Size - FID_SCAN_TAIL; At++) {
      if (GuidEqual(Area + At, &kFirmwareIdGuid) && CompareMem(Area + At + 16, "$FID", 4) == 0) {
        return Area + At + 16;
      }
    }
  }
  return NULL;
}

EFI_STATUS CheckFirmwareIdAndRollback(CONST SIGNED_CAPSULE_HEADER* Header, CONST UINT8* FlashImage) {
  CONST UINT8* Block = FindFirmwareId(Header, FlashImage);
  if (Block == NULL) {
    return EFI_INCOMPATIBLE_VERSION;
  }
  if (CompareMem(Block + 7, "Q4471", 5) != 0) {
    return EFI_SECURITY_VIOLATION;
  }
  UINT8 Setting = 0;
  UINTN Size = sizeof(Setting);
  if (EFI_ERROR(OstrelGetVariable(kRollbackName, &kRollbackGuid, &Size, &Setting)) || Setting != 2) {
    return EFI_SUCCESS;
  }
  // The block ends 71 bytes after "$FID" inside the area: the minor version has 30 bytes.
  UINT32 Version = ReadDecimal(Block + 38, 33) * 100 + ReadDecimal(Block + 41, 30);
  return Version < 1807 ? EFI_INCOMPATIBLE_VERSION : EFI_SUCCESS;
}
