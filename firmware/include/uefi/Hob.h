// Hand-off blocks (PI 1.x, volume 3): the list the pre-memory phase leaves for
// later phases. Every HOB starts with the 8-byte generic header; lengths are
// multiples of 8; the list ends with a HOB of type 0xFFFF.
#pragma once

#include "uefi/UefiBaseType.h"

#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_FV 0x0005
#define EFI_HOB_TYPE_CPU 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL 0x0007
#define EFI_HOB_TYPE_UNUSED 0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

typedef UINT32 EFI_BOOT_MODE;
#define BOOT_WITH_FULL_CONFIGURATION 0x00
#define BOOT_ON_FLASH_UPDATE 0x12
#define BOOT_IN_RECOVERY_MODE 0x20

typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

// Always the first HOB of the list; the boot mode sits at offset 12.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;

// GUID extension: the data follows the 24-byte header.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header is 8 bytes");
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");
static_assert(offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12, "boot mode at offset 12");
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "handoff HOB is 56 bytes");
