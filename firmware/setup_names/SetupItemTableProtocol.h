// The setup item name table protocol (SMM database): the byte layout of a
// setup variable by question name. Table 0 is "Setup" (GUID
// EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9, 363 bytes); no other table exists.
#pragma once

#include "uefi/UefiBaseType.h"

// 3B423276-EAC6-49A5-BCAE-65CCCA4EA07C
inline constexpr EFI_GUID gSetupItemTableProtocolGuid = {0x3B423276, 0xEAC6, 0x49A5, {0xBC, 0xAE, 0x65, 0xCC, 0xCA, 0x4E, 0xA0, 0x7C}};

#define SETUP_ITEM_NAME_SIZE 48

// One question, 64 bytes:
//   0x00 Name[48]  8-bit characters, zero-terminated and zero-padded
//   0x30 Offset    of the value inside the variable (bytes)
//   0x38 Size      of the value: 1, 2 or 4 bytes
typedef struct {
  CHAR8 Name[SETUP_ITEM_NAME_SIZE];
  UINT64 Offset;
  UINT64 Size;
} SETUP_ITEM_ENTRY;
static_assert(sizeof(SETUP_ITEM_ENTRY) == 64, "SETUP_ITEM_ENTRY layout");

// Index 0: *Count := the number of entries, *Table := the first entry.
// Every other Index: EFI_SUCCESS with Count and Table left as they were
// (tables 1 to 4 would be "CpuSetup", "MeSetup", "SaSetup", "PchSetup").
typedef EFI_STATUS(EFIAPI* GET_SETUP_ITEM_TABLE)(UINT8 Index, UINT16* Count, CONST SETUP_ITEM_ENTRY** Table);

typedef struct {
  GET_SETUP_ITEM_TABLE GetSetupItemTable;
} SETUP_ITEM_TABLE_PROTOCOL;
