// Brevane's variable policies: the hooks that the variable services run
// from their hook lists (module/Hooks.cpp), and the state each keeps.
#pragma once

#include "firmware/variable_store/module/Brevane.h"

// The answer by which the setup utility learns that a password was taken.
#define EFI_PASSWORD_TAKEN ENCODE_ERROR(0x5F)

// Memory-overwrite request variables (MemoryOverwrite.cpp).
EFI_STATUS MemoryOverwriteFilter(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                                 VOID* Data);
VOID MemoryOverwriteAtReadyToLock(VOID);

// Setup passwords and the lock mailbox (PasswordPolicy.cpp).
EFI_STATUS PasswordPolicy(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data);

// Small helpers shared by the policies.
BOOLEAN PolicyIs(CONST CHAR16* Name, CONST EFI_GUID* Guid, CONST CHAR16* Expected, CONST EFI_GUID* ExpectedGuid);
// Reads a variable of at most Capacity bytes; FALSE when absent or larger.
BOOLEAN PolicyRead(CONST CHAR16* Name, CONST EFI_GUID* Guid, VOID* Buffer, UINTN Capacity, UINTN* Size,
                   UINT32* Attributes);
