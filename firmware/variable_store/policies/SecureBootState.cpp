// Secure-boot state kept by the policies: the pre-boot phase, the
// deployment mode and the vendor-keys switch, the write guards of the
// secure-boot setup and of the read-only state variables, and the owner
// checks (a physically present administrator in custom mode).
#include "firmware/runtime/Hardware.h"
#include "firmware/variable_store/policies/Policies.h"

// Holds the secure-boot flags and decides who may change secure-boot variables. Start-up fills the
// shared state from stored variables, and the initial values here match the defaults used for
// absent ones. A guard answers EFI_UNSUPPORTED when it has no objection to a write and
// EFI_WRITE_PROTECTED to refuse it. Ending the pre-boot phase clears one flag, after which the
// owner check fails and writes of the read-only state variables are refused.
POLICY_SECURE_BOOT_STATE gSecureBootState = {TRUE, 0, 1};

namespace {

const EFI_GUID kSecureBootSetupGuid = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
const EFI_GUID kSystemAccessGuid = {0xE770BB69, 0xBCB4, 0x4D04, {0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC}};

constexpr UINT8 kCmosIndexPort = 0x70, kCmosDataPort = 0x71, kCmosSetupOverride = 0x78, kSetupOverrideBit = 0x04;
constexpr UINTN kSecureBootSetupSize = 7, kCustomModeOffset = 1;

// State variables only the firmware writes (global GUID).
CONST CHAR16* const kGlobalStateNames[] = {u"SetupMode",  u"SecureBoot", u"AuditMode",  u"DeployedMode",
                                           u"VendorKeys", u"SignatureSupport", u"dbDefault", u"dbxDefault",
                                           u"dbtDefault", u"dbrDefault", u"PKDefault",  u"KEKDefault"};

// Asks with a zero-sized buffer, so a stored variable shows itself by EFI_BUFFER_TOO_SMALL; every
// other status counts as absent.
BOOLEAN Exists(CONST CHAR16* Name, CONST EFI_GUID* Guid) {
  UINTN Size = 0;
  return VarGetVariable(Name, Guid, nullptr, &Size, nullptr) == EFI_BUFFER_TOO_SMALL;
}

// A variable that cannot be read or is not exactly one byte long yields Default.
UINT8 ReadByte(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT8 Default) {
  UINT8 Value = Default;
  UINTN Size = 0;
  return PolicyRead(Name, Guid, &Value, 1, &Size, nullptr) && Size == 1 ? Value : Default;
}

BOOLEAN IsStateVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid) {
  for (CONST CHAR16* State : kGlobalStateNames)
    if (PolicyIs(Name, Guid, State, &gEfiGlobalVariableGuid)) return TRUE;
  return PolicyIs(Name, Guid, u"DeploymentModeNv", &gDeploymentModeGuid) ||
         PolicyIs(Name, Guid, u"VendorKeysNv", &gVendorKeysNvGuid);
}

// The index port selects the CMOS cell that the data port then returns, so the write has to come
// before the read.
BOOLEAN SetupOverrideSwitch(VOID) {
  IoWrite8(kCmosIndexPort, kCmosSetupOverride);
  return (IoRead8(kCmosDataPort) & kSetupOverrideBit) != 0;
}

}  // namespace

BOOLEAN AdminAccess(VOID) {
  UINT8 Value = 0xFF;
  UINTN Size = 0;
  UINT32 Attributes = 0;
  // The attributes must equal boot-service access exactly: a variable that is also non-volatile or
  // visible at runtime does not count.
  return PolicyRead(u"SystemAccess", &kSystemAccessGuid, &Value, 1, &Size, &Attributes) && Size == 1 &&
         Attributes == EFI_VARIABLE_BOOTSERVICE_ACCESS && Value == 0;
}

BOOLEAN OwnerPresent(VOID) {
  if (!gSecureBootState.PreBootPhase || !AdminAccess()) return FALSE;
  UINT8 Setup[kSecureBootSetupSize] = {};
  UINTN Size = 0;
  return PolicyRead(u"SecureBootSetup", &kSecureBootSetupGuid, Setup, sizeof Setup, &Size, nullptr) &&
         Size > kCustomModeOffset && Setup[kCustomModeOffset] == 1;
}

EFI_STATUS SecureBootSetupGuard(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32, UINTN DataSize, VOID*) {
  if (!PolicyIs(Name, Guid, u"SecureBootSetup", &kSecureBootSetupGuid) || SetupOverrideSwitch()) return EFI_UNSUPPORTED;
  if (!gSecureBootState.PreBootPhase) return EFI_WRITE_PROTECTED;
  return AdminAccess() && DataSize == kSecureBootSetupSize ? EFI_UNSUPPORTED : EFI_WRITE_PROTECTED;
}

// A state variable can be created while it is absent in the pre-boot phase; once it exists, or
// once the phase is over, writes are refused.
EFI_STATUS ReadOnlyStateGuard(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32, UINTN, VOID*) {
  if (!IsStateVariable(Name, Guid)) return EFI_UNSUPPORTED;
  return Exists(Name, Guid) || !gSecureBootState.PreBootPhase ? EFI_WRITE_PROTECTED : EFI_UNSUPPORTED;
}

VOID SecureBootStateAtStartUp(VOID) {
  // Absent until the end of the pre-boot phase stores 0.
  gSecureBootState.PreBootPhase = ReadByte(u"AuthVarPreBootPhase", &kSecureBootSetupGuid, 1) != 0;
  gSecureBootState.DeploymentMode = ReadByte(u"DeploymentModeNv", &gDeploymentModeGuid, 0);
  gSecureBootState.VendorKeys = ReadByte(u"VendorKeysNv", &gVendorKeysNvGuid, 1);
}

VOID SecureBootStateAtEndOfPreBoot(VOID) {
  gSecureBootState.PreBootPhase = FALSE;
  UINT8 Zero = 0;
  // Without the non-volatile attribute the 0 does not survive a reset, so the next start-up falls
  // back to the default 1.
  SetVariableCore(u"AuthVarPreBootPhase", &kSecureBootSetupGuid,
                  EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, 1, &Zero);
}
