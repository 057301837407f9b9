// EFI_FIRMWARE_VOLUME2_PROTOCOL (PI 1.x volume 3): reading files and sections of a firmware
// volume. Only the members this tree calls are typed; the others keep their slots.
#pragma once

#include "uefi/UefiBaseType.h"

// 220E73B6-6BDB-4413-8405-B974B108619A
inline constexpr EFI_GUID gEfiFirmwareVolume2ProtocolGuid = {
    0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}};

typedef UINT8 EFI_SECTION_TYPE;
#define EFI_SECTION_FREEFORM_SUBTYPE_GUID 0x18

typedef struct _EFI_FIRMWARE_VOLUME2_PROTOCOL EFI_FIRMWARE_VOLUME2_PROTOCOL;

// Reads the section's contents (without its common header) into *Buffer; a null *Buffer is
// allocated from boot-services pool for the caller to free.
typedef EFI_STATUS(EFIAPI* EFI_FV_READ_SECTION)(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL* This, CONST EFI_GUID* NameGuid,
                                               EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID** Buffer,
                                               UINTN* BufferSize, UINT32* AuthenticationStatus);

struct _EFI_FIRMWARE_VOLUME2_PROTOCOL {
  VOID* GetVolumeAttributes;
  VOID* SetVolumeAttributes;
  VOID* ReadFile;
  EFI_FV_READ_SECTION ReadSection;
  VOID* WriteFile;
  VOID* GetNextFile;
  UINT32 KeySize;
  EFI_HANDLE ParentHandle;
  VOID* GetInfo;
  VOID* SetInfo;
};
