// Brevane's variable policies: the hooks that the variable services run
// from their hook lists (module/Hooks.cpp), and the state each keeps.
#pragma once

#include "firmware/variable_store/module/Brevane.h"

// Variables more than one policy reads.
inline constexpr EFI_GUID gPolicySetupGuid = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
inline constexpr EFI_GUID gDeploymentModeGuid = {0x97E8965F, 0xC761, 0x4F48, {0xB6, 0xE4, 0x9F, 0xFA, 0x9C, 0xB2, 0xA2, 0xD6}};
inline constexpr EFI_GUID gVendorKeysNvGuid = {0x550E42E1, 0xB6FA, 0x4E99, {0xBB, 0xD9, 0x1A, 0x90, 0x1F, 0x00, 0x1D, 0x7A}};
inline constexpr EFI_GUID gPasswordRecordGuid = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};

// The answer by which the setup utility learns that a password was taken.
#define EFI_PASSWORD_TAKEN ENCODE_ERROR(0x5F)

// Memory-overwrite request variables (MemoryOverwrite.cpp).
EFI_STATUS MemoryOverwriteFilter(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                                 VOID* Data);
VOID MemoryOverwriteAtReadyToLock(VOID);

// Setup passwords and the lock mailbox (PasswordPolicy.cpp).
EFI_STATUS PasswordPolicy(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data);

// Secure-boot state (SecureBootState.cpp).
typedef struct {
  BOOLEAN PreBootPhase;   // copy of "AuthVarPreBootPhase"; 1 until the end of the pre-boot phase
  UINT8 DeploymentMode;   // "DeploymentModeNv": 0 user, 1 setup, 2 audit, 3 deployed
  UINT8 VendorKeys;       // "VendorKeysNv"
} POLICY_SECURE_BOOT_STATE;
extern POLICY_SECURE_BOOT_STATE gSecureBootState;
// "SystemAccess" exists with attributes exactly 2 and value 0.
BOOLEAN AdminAccess(VOID);
// In the pre-boot phase, with AdminAccess, in custom secure-boot mode.
BOOLEAN OwnerPresent(VOID);
EFI_STATUS SecureBootSetupGuard(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                                VOID* Data);
EFI_STATUS ReadOnlyStateGuard(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data);
VOID SecureBootStateAtStartUp(VOID);
VOID SecureBootStateAtEndOfPreBoot(VOID);

// Authenticated variables (AuthenticatedWrite.cpp): the key classes and the
// policy the core write runs for authenticated requests.
typedef enum {
  AuthClassPlatformKey = 0,     // "PK"
  AuthClassKeyExchangeKey = 1,  // "KEK"
  AuthClassImageDatabase = 2,   // "db", "dbx", "dbt", "dbr" (image-security GUID)
  AuthClassOsRecovery = 3,      // "OsRecoveryOrder", "OsRecovery####"
  AuthClassPrivate = 4,         // any other time-authenticated variable
} AUTH_VARIABLE_CLASS;
AUTH_VARIABLE_CLASS AuthVariableClass(CONST CHAR16* Name, CONST EFI_GUID* Guid);
// A time-authenticated "PK" is stored.
BOOLEAN PlatformKeyEnrolled(VOID);
EFI_STATUS AuthenticatedWrite(VAR_AUTH_REQUEST* Request);

// Secure-boot keys and the deployment mode (SecureBootKeys.cpp).
EFI_STATUS SecureBootKeyWrite(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data);
EFI_STATUS SetDeploymentMode(UINT8 NewMode);

// Board overrides (BoardOverrides.cpp).
EFI_STATUS BootFlowGuard(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data);
EFI_STATUS BoardItemOverride(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                             VOID* Data);
EFI_STATUS PasswordRecordOverride(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize,
                                  VOID* Data);

// Setup items owned by the setup-item provider (SetupItemOverlay.cpp).
EFI_STATUS SetupItemOverlay(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, VOID* Data);
VOID SetupItemSync(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize, VOID* Data,
                   EFI_STATUS* Status);

// Small helpers shared by the policies.
BOOLEAN PolicyIs(CONST CHAR16* Name, CONST EFI_GUID* Guid, CONST CHAR16* Expected, CONST EFI_GUID* ExpectedGuid);
// Reads a variable of at most Capacity bytes; FALSE when absent or larger.
BOOLEAN PolicyRead(CONST CHAR16* Name, CONST EFI_GUID* Guid, VOID* Buffer, UINTN Capacity, UINTN* Size,
                   UINT32* Attributes);
