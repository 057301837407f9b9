// The two platform-configuration-database protocols. Only the getters are
// part of these minimal interfaces; the board's tokens are listed below.
#pragma once

#include "uefi/UefiBaseType.h"

// 11B34006-D85B-4D0A-A290-D5A571310EF7: tokens of the default token space.
inline constexpr EFI_GUID gPcdProtocolGuid = {0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
// 13A3F0F6-264A-3EF0-F2E0-DEC512342F34: tokens named by token-space GUID and number.
inline constexpr EFI_GUID gEfiPcdProtocolGuid = {0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};

// Token numbers of the default token space used by this board's firmware.
#define PCD_TOKEN_CET_PROPERTY_MASK 0x0001u  // UINT32; nonzero: control-flow enforcement in use

typedef VOID(EFIAPI* PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
typedef UINT8(EFIAPI* PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI* PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI* PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI* PCD_PROTOCOL_GET64)(UINTN TokenNumber);
typedef VOID*(EFIAPI* PCD_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI* PCD_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI* PCD_PROTOCOL_GET_SIZE)(UINTN TokenNumber);
typedef struct {
  PCD_PROTOCOL_SET_SKU SetSku;
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_SIZE GetSize;
} PCD_PROTOCOL;

typedef VOID(EFIAPI* EFI_PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
typedef UINT8(EFIAPI* EFI_PCD_PROTOCOL_GET8)(CONST EFI_GUID* Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI* EFI_PCD_PROTOCOL_GET16)(CONST EFI_GUID* Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI* EFI_PCD_PROTOCOL_GET32)(CONST EFI_GUID* Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI* EFI_PCD_PROTOCOL_GET64)(CONST EFI_GUID* Guid, UINTN TokenNumber);
typedef VOID*(EFIAPI* EFI_PCD_PROTOCOL_GET_POINTER)(CONST EFI_GUID* Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI* EFI_PCD_PROTOCOL_GET_BOOLEAN)(CONST EFI_GUID* Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI* EFI_PCD_PROTOCOL_GET_SIZE)(CONST EFI_GUID* Guid, UINTN TokenNumber);
typedef struct {
  EFI_PCD_PROTOCOL_SET_SKU SetSku;
  EFI_PCD_PROTOCOL_GET8 Get8;
  EFI_PCD_PROTOCOL_GET16 Get16;
  EFI_PCD_PROTOCOL_GET32 Get32;
  EFI_PCD_PROTOCOL_GET64 Get64;
  EFI_PCD_PROTOCOL_GET_POINTER GetPtr;
  EFI_PCD_PROTOCOL_GET_BOOLEAN GetBool;
  EFI_PCD_PROTOCOL_GET_SIZE GetSize;
} EFI_PCD_PROTOCOL;
