// The defaults cache: the variables of "StdDefaults" as the non-volatile
// variable area in flash holds them, copied at start-up, and LoadDefaults
// (0x8000000B) which writes them back.
#pragma once

#include "firmware/boot_config/BootConfig.h"

// 4599D26F-1A11-49B8-B91F-858745CFF824 ("StdDefaults")
inline constexpr EFI_GUID gBootConfigDefaultsGuid = {0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};

#define DEFAULTS_CACHE_ENTRIES 64u
#define VARIABLE_AREA_SIZE 0x20000u
#define DEFAULTS_NAME_CHARS 128u

typedef struct {
  EFI_GUID Guid;
  CHAR16 Name[DEFAULTS_NAME_CHARS];  // terminated
  UINT32 Attributes;
  UINTN Size;
  UINT8* Data;  // EfiRuntimeServicesData pool
} DEFAULT_VARIABLE;

typedef struct {
  EFI_STATUS Status;  // EFI_NOT_READY until built
  UINTN Count;
  DEFAULT_VARIABLE Entries[DEFAULTS_CACHE_ENTRIES];
} DEFAULTS_CACHE;
extern DEFAULTS_CACHE gDefaults;

// The NV area in use (0xFFBE0000 or the backup at 0xFFBC0000, chosen by
// their states as the variable store chooses) read through the SMM flash
// protocol into SMM pool (FreePool it), and the offset of its first record.
EFI_STATUS ReadVariableArea(UINT8** Image, UINTN* RecordsOffset);
// Fills the cache from "StdDefaults" of the area in use; leaves and returns
// its status.
EFI_STATUS BuildDefaultsCache(VOID);
// The cached default of Variable (by name) takes Length bytes at Offset.
VOID UpdateCachedDefault(CONST CHAR16* Variable, UINT64 Offset, UINT64 Length, CONST UINT8* Value);
EFI_STATUS CommandLoadDefaults(BOOT_CONFIG_REQUEST* Request);  // 0x8000000B
