// EFI_SMM_BASE2_PROTOCOL: tells a driver whether it runs in SMRAM and where the SMST is.
#pragma once

#include "uefi/SmmSystemTable.h"

// F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191
inline constexpr EFI_GUID gEfiSmmBase2ProtocolGuid = {0xF4CCBFB7, 0xF6E0, 0x47FD, {0x9D, 0xD4, 0x10, 0xA8, 0xF1, 0x50, 0xC1, 0x91}};

typedef struct _EFI_SMM_BASE2_PROTOCOL EFI_SMM_BASE2_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_SMM_INSIDE_OUT2)(CONST EFI_SMM_BASE2_PROTOCOL* This, BOOLEAN* InSmram);
typedef EFI_STATUS(EFIAPI* EFI_SMM_GET_SMST_LOCATION2)(CONST EFI_SMM_BASE2_PROTOCOL* This,
                                                       EFI_SMM_SYSTEM_TABLE2** Smst);
struct _EFI_SMM_BASE2_PROTOCOL {
  EFI_SMM_INSIDE_OUT2 InSmm;
  EFI_SMM_GET_SMST_LOCATION2 GetSmstLocation;
};
