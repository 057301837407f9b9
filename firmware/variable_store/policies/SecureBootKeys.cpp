// Writes of the secure-boot key variables (write hook): the write itself,
// then the vendor-keys switch and the deployment mode that follows from
// whether a platform key is enrolled; and the mode change with its
// "SetupMode" variable.
#include "firmware/variable_store/policies/Policies.h"

namespace {

constexpr UINT32 kStateAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kModeAttributes = EFI_VARIABLE_NON_VOLATILE | kStateAttributes;
constexpr UINT32 kVendorKeysNvAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

enum : UINT8 { kModeUser = 0, kModeSetup = 1, kModeAudit = 2, kModeDeployed = 3 };

// A one-byte state variable: updated in place when it exists with one byte,
// else (re)created with Attributes. The policies write it past the hooks.
EFI_STATUS SetStateByte(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINT8 Value) {
  UINT8 Old = 0;
  UINTN Size = 1;
  UINT32 Stored = 0;
  const EFI_STATUS Found = VarGetVariable(Name, Guid, &Stored, &Size, &Old);
  if (Found == EFI_SUCCESS && Size == 1) return SetVariableCore(Name, Guid, Stored, 1, &Value);
  if (Found == EFI_SUCCESS || Found == EFI_BUFFER_TOO_SMALL) SetVariableCore(Name, Guid, 0, 0, nullptr);
  return SetVariableCore(Name, Guid, Attributes, 1, &Value);
}

// The stored mode (the platform may have created "DeploymentModeNv" after start-up).
UINT8 CurrentMode(VOID) {
  UINT8 Mode = 0;
  UINTN Size = 1;
  if (VarGetVariable(u"DeploymentModeNv", &gDeploymentModeGuid, nullptr, &Size, &Mode) == EFI_SUCCESS && Size == 1)
    gSecureBootState.DeploymentMode = Mode;
  return gSecureBootState.DeploymentMode;
}

}  // namespace

EFI_STATUS SetDeploymentMode(UINT8 NewMode) {
  const UINT8 Mode = CurrentMode();
  if (Mode != kModeUser && Mode != kModeSetup) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status = SetStateByte(u"DeploymentModeNv", &gDeploymentModeGuid, kModeAttributes, NewMode);
  if (EFI_ERROR(Status)) return Status;
  gSecureBootState.DeploymentMode = NewMode;
  if (Mode == kModeUser && (NewMode == kModeSetup || NewMode == kModeAudit))
    return SetStateByte(u"SetupMode", &gEfiGlobalVariableGuid, kStateAttributes, 1);
  if (Mode == kModeSetup && NewMode == kModeUser)
    return SetStateByte(u"SetupMode", &gEfiGlobalVariableGuid, kStateAttributes, 0);
  return EFI_SUCCESS;
}

EFI_STATUS SecureBootKeyWrite(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN DataSize,
                              VOID* Data) {
  const AUTH_VARIABLE_CLASS Class = AuthVariableClass(Name, Guid);
  if (Class == AuthClassPrivate) return EFI_UNSUPPORTED;
  const EFI_STATUS Status = SetVariableCore(Name, Guid, Attributes, DataSize, Data);
  if (EFI_ERROR(Status)) return Status;
  const UINT8 Mode = CurrentMode();
  if (OwnerPresent() && Mode != kModeSetup && Mode != kModeAudit && gSecureBootState.VendorKeys == 1) {
    gSecureBootState.VendorKeys = 0;
    SetStateByte(u"VendorKeysNv", &gVendorKeysNvGuid, kVendorKeysNvAttributes, 0);
    SetStateByte(u"VendorKeys", &gEfiGlobalVariableGuid, kStateAttributes, 0);
  }
  if (Class == AuthClassPlatformKey) {
    // A mode that cannot change from where it is stays as it is.
    if (PlatformKeyEnrolled()) {
      if (Mode == kModeSetup) SetDeploymentMode(kModeUser);
      if (Mode == kModeAudit) SetDeploymentMode(kModeDeployed);
    } else if (Mode == kModeUser || Mode == kModeDeployed) {
      SetDeploymentMode(kModeSetup);
    }
  }
  SyncBootTimeCopies(TRUE, TRUE);
  return Status;
}
