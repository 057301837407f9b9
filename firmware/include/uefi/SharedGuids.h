// GUIDs of tables and protocols that the module runtime itself looks up.
#pragma once

#include "uefi/UefiBaseType.h"

// 7739F24C-93D7-11D4-9A3A-0090273FC14D: system configuration table entry holding the HOB list.
inline constexpr EFI_GUID gEfiHobListGuid = {0x7739F24C, 0x93D7, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
// AF62673D-DEDA-43AE-8F03-9C2D89FD78DA: the shared-data registry installed by the first module.
inline constexpr EFI_GUID gSharedDataRegistryProtocolGuid = {0xAF62673D, 0xDEDA, 0x43AE, {0x8F, 0x03, 0x9C, 0x2D, 0x89, 0xFD, 0x78, 0xDA}};
// D97D161A-16CD-4ADA-B9F6-AEC3F9FCCC2C: GUID HOBs carrying records into the registry.
inline constexpr EFI_GUID gCarriedDataHobGuid = {0xD97D161A, 0x16CD, 0x4ADA, {0xB9, 0xF6, 0xAE, 0xC3, 0xF9, 0xFC, 0xCC, 0x2C}};
// 395C33FE-287F-413E-A055-8088C0E1D43E: SMST configuration table entry, the SMM copy of the runtime services.
inline constexpr EFI_GUID gSmmRuntimeServicesTableGuid = {0x395C33FE, 0x287F, 0x413E, {0xA0, 0x55, 0x80, 0x88, 0xC0, 0xE1, 0xD4, 0x3E}};
// 05AD34BA-6F02-4214-952E-4DA0398E2BB9: system configuration table entry, the DXE services table.
inline constexpr EFI_GUID gEfiDxeServicesTableGuid = {0x05AD34BA, 0x6F02, 0x4214, {0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9}};

// Signature of a carried record ("HEAP" in memory order).
#define CARRIED_DATA_SIGNATURE 0x50414548u

// Header of a carried record as found in the HOB data (16 bytes, little-endian).
typedef struct {
  UINT32 Signature;
  UINT32 Reserved0;
  UINT32 Size;   // payload bytes after the header
  UINT8 Type;    // 8 selects halt code 0x00080134 on allocation failure
  UINT8 Carry;   // 1: taken over into the registry
  UINT8 Reserved1[2];
} CARRIED_DATA_HEADER;
static_assert(sizeof(CARRIED_DATA_HEADER) == 16, "CARRIED_DATA_HEADER is 16 bytes");

typedef struct _LIST_ENTRY LIST_ENTRY;
struct _LIST_ENTRY {
  LIST_ENTRY* ForwardLink;
  LIST_ENTRY* BackLink;
};

// The registry's installed interface.
typedef struct {
  UINT64 Revision;  // 1
  LIST_ENTRY Head;
} SHARED_DATA_REGISTRY;
#define SHARED_DATA_REGISTRY_REVISION 1

// One registry node: link, copied header, then Header.Size payload bytes.
typedef struct {
  LIST_ENTRY Link;
  CARRIED_DATA_HEADER Header;
} SHARED_DATA_NODE;
static_assert(sizeof(SHARED_DATA_NODE) == 32, "registry node header is 32 bytes");
