// The defaults cache: the variables of "StdDefaults" as the non-volatile
// variable area in flash holds them, copied at start-up, and LoadDefaults
// (0x8000000B) which writes them back.
#pragma once

#include "firmware/boot_config/BootConfig.h"

// 4599D26F-1A11-49B8-B91F-858745CFF824 ("StdDefaults")
inline constexpr EFI_GUID gBootConfigDefaultsGuid = {0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};

#define DEFAULTS_CACHE_ENTRIES 64u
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

// Reads the NV area (main, else backup) through the SMM flash protocol and
// fills the cache; leaves and returns its status.
EFI_STATUS BuildDefaultsCache(VOID);
EFI_STATUS CommandLoadDefaults(BOOT_CONFIG_REQUEST* Request);  // 0x8000000B
