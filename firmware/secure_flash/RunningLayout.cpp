// The running firmware's RomAreaEntry list: from the embedded capsule header file in a
// firmware volume, else from the GUID HOB the boot phase leaves (D7642443-...).
//
// Caution: this file handles external input (firmware volume sections and HOB data).
#include "firmware/secure_flash/Ostrel.h"
#include "uefi/FirmwareVolume2.h"

static CONST EFI_GUID kHeaderFileGuid = CAPSULE_HEADER_FILE_GUID;
static CONST EFI_GUID kHeaderSubtypeGuid = CAPSULE_HEADER_SUBTYPE_GUID;
static CONST EFI_GUID kLayoutHobGuid = {0xD7642443, 0x87B7, 0x4832, {0x96, 0x07, 0x0E, 0x1E, 0xA8, 0x1C, 0x1D, 0x86}};

static VOID KeepLayout(CONST VOID* Entries, UINTN Bytes) {
  if (Bytes < sizeof(ROM_AREA_ENTRY)) {
    return;
  }
  UINTN Count = Bytes / sizeof(ROM_AREA_ENTRY);
  ROM_AREA_ENTRY* Copy = (ROM_AREA_ENTRY*)AllocatePool(Count * sizeof(ROM_AREA_ENTRY));
  if (Copy == NULL) {
    return;
  }
  CopyMem(Copy, Entries, Count * sizeof(ROM_AREA_ENTRY));
  UINTN Used = 0;
  while (Used < Count && Copy[Used].Size != 0) {
    Used++;
  }
  gOstrel.RunningLayout = Copy;
  gOstrel.RunningCount = Used;
}

// Section data: the sub-type GUID, then a signed capsule header whose list runs from its layout
// offset to its image offset.
static BOOLEAN LayoutFromVolumes(VOID) {
  UINTN HandleCount = 0;
  EFI_HANDLE* Handles = NULL;
  if (EFI_ERROR(gModule.BootServices->LocateHandleBuffer(ByProtocol, &gEfiFirmwareVolume2ProtocolGuid, NULL,
                                                         &HandleCount, &Handles)) ||
      Handles == NULL) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN I = 0; I < HandleCount && !Found; I++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = NULL;
    if (EFI_ERROR(gModule.BootServices->HandleProtocol(Handles[I], &gEfiFirmwareVolume2ProtocolGuid, (VOID**)&Volume)) ||
        Volume == NULL) {
      continue;
    }
    VOID* Data = NULL;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    if (EFI_ERROR(Volume->ReadSection(Volume, &kHeaderFileGuid, EFI_SECTION_FREEFORM_SUBTYPE_GUID, 0, &Data, &Size,
                                      &Authentication)) ||
        Data == NULL) {
      continue;
    }
    if (Size >= sizeof(EFI_GUID) + sizeof(SIGNED_CAPSULE_HEADER) && GuidEqual(Data, &kHeaderSubtypeGuid)) {
      Found = TRUE;
      CONST SIGNED_CAPSULE_HEADER* Header = (CONST SIGNED_CAPSULE_HEADER*)((UINT8*)Data + sizeof(EFI_GUID));
      if (HeaderIsValid(Header) && Header->ImageOffset <= Size - sizeof(EFI_GUID)) {
        KeepLayout((CONST UINT8*)Header + Header->LayoutOffset, Header->ImageOffset - Header->LayoutOffset);
      }
    }
    gModule.BootServices->FreePool(Data);
  }
  gModule.BootServices->FreePool(Handles);
  return Found;
}

VOID FindRunningLayout(VOID) {
  if (LayoutFromVolumes()) {
    return;
  }
  VOID* Hob = GetHobList();
  // GetNextGuidHob starts after the HOB given; the list's first HOB is the hand-off HOB.
  if (Hob == NULL || EFI_ERROR(GetNextGuidHob(&kLayoutHobGuid, &Hob))) {
    return;
  }
  CONST EFI_HOB_GUID_TYPE* GuidHob = (CONST EFI_HOB_GUID_TYPE*)Hob;
  UINTN Length = GuidHob->Header.HobLength;
  if (Length <= sizeof(EFI_HOB_GUID_TYPE)) {
    return;
  }
  KeepLayout(GuidHob + 1, Length - sizeof(EFI_HOB_GUID_TYPE));
}
