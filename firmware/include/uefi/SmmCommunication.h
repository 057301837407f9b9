// The header that starts every SMM communication buffer: the GUID of the
// handler type, then the length of the message that follows it.
//
//   0x00 HeaderGuid (16 bytes)  0x10 MessageLength (UINTN, 8 bytes)  0x18 Data
#pragma once

#include "uefi/UefiBaseType.h"

typedef struct {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
  UINT8 Data[1];
} EFI_SMM_COMMUNICATE_HEADER;

#define SMM_COMMUNICATE_HEADER_SIZE (__builtin_offsetof(EFI_SMM_COMMUNICATE_HEADER, Data))
static_assert(SMM_COMMUNICATE_HEADER_SIZE == 24, "EFI_SMM_COMMUNICATE_HEADER layout");
