// Variable access for the commands, through the runtime services table that
// InitSmmServices switched to the SMM one (the variable service's).
#pragma once

#include "firmware/boot_config/BootConfig.h"

// 8BE4DF61-93CA-11D2-AA0D-00E098032B8C (BootOrder, Boot####)
inline constexpr EFI_GUID gBootConfigGlobalVariableGuid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
// EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 ("Setup", "ZelkAerixSetupData", ...)
inline constexpr EFI_GUID gBootConfigSetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// 4034591C-48EA-4CDC-864F-E7CB61CFD0F2 ("FTMActiveFlag")
inline constexpr EFI_GUID gBootConfigFtmGuid = {0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2}};
// 560BF58A-1E0D-4D7E-953F-2980A261E031 ("NV_SIO0_LD1".."NV_SIO0_LD3")
inline constexpr EFI_GUID gBootConfigSioGuid = {0x560BF58A, 0x1E0D, 0x4D7E, {0x95, 0x3F, 0x29, 0x80, 0xA2, 0x61, 0xE0, 0x31}};
// C811FA38-42C8-4579-A9BB-60E94EDDFB34 ("ULXVORSetup")
inline constexpr EFI_GUID gBootConfigPasswordGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};

#define BOOT_CONFIG_ATTRIBUTES_NV_BS_RT 7u

EFI_STATUS ReadVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* Size, VOID* Data);
EFI_STATUS WriteVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN Size, VOID* Data);
// Writes under the attributes the variable has now when it exists (the
// variable service refuses a rewrite with other attributes), else under
// Attributes.
EFI_STATUS WriteVariableKeepingAttributes(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN Size, VOID* Data);
// The GUID of the first variable called Name met while enumerating names.
EFI_STATUS FindVariableGuidByName(CONST CHAR16* Name, EFI_GUID* Guid);
// The whole variable in SMM pool (FreePool it); its size and attributes.
EFI_STATUS ReadWholeVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* Size, UINT8** Data);
// Hands a complete NV area image (in SMRAM) to the variable store's area
// commit: the store writes it into its other area and then switches to it,
// carrying its protected variables over. EFI_NOT_FOUND without the store.
EFI_STATUS CommitVariableArea(VOID* Image, UINTN Size);
