// The capsule mailbox and the variable names the update records use.
#pragma once

#include "firmware/include/uefi/UefiBaseType.h"

// The mailbox page: 92 bytes cleared at start, three descriptors used (header, flash image, end).
#define CAPSULE_MAILBOX_CLEARED 92u
#define CAPSULE_MAILBOX_USED 48u

typedef struct {
  UINT64 Length;
  UINT64 Address;
} CAPSULE_BLOCK_DESCRIPTOR;

CONST EFI_GUID* CapsuleVariableGuid(VOID);
CONST EFI_GUID* FlashUpdGuid(VOID);
CONST CHAR16* FlashUpdName(VOID);
// Fills Name (30 UTF-16 characters) with the capsule variable's name; FALSE when none is free.
BOOLEAN ChooseCapsuleVariableName(CHAR16* Name);
