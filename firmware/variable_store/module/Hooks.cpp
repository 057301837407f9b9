// The policy hook lists of the variable services, in the order they run.
// Each list ends with a null entry. A hook answers EFI_UNSUPPORTED to let
// the request go on; the hooks themselves live in ../policies.
#include "firmware/variable_store/module/Brevane.h"
#include "firmware/variable_store/policies/Policies.h"

// Before validation: the memory-overwrite filter.
CONST VARIABLE_WRITE_HOOK gVarFilterHooks[] = {MemoryOverwriteFilter, nullptr};
// After validation and the lock list.
CONST VARIABLE_WRITE_HOOK gVarWriteHooks[] = {PasswordPolicy, SecureBootSetupGuard, SecureBootKeyWrite,
                                              ReadOnlyStateGuard, BootFlowGuard, nullptr};
// After the core write.
CONST VARIABLE_AFTER_WRITE_HOOK gVarAfterWriteHooks[] = {SetupItemSync, nullptr};
// Reads.
CONST VARIABLE_READ_HOOK gVarReadHooks[] = {SetupItemOverlay, BoardItemOverride, PasswordRecordOverride, nullptr};
// Inside the core write: authenticated requests and stored authenticated variables.
EFI_STATUS (*CONST gVarAuthenticatedWrite)(VAR_AUTH_REQUEST*) = AuthenticatedWrite;

// SMM ready-to-lock: the policies' start-up (memory-overwrite variables).
VOID VarPoliciesAtReadyToLock(VOID) { MemoryOverwriteAtReadyToLock(); }
// After the stores are bound at start-up: the secure-boot state.
VOID VarPoliciesAtStartUp(VOID) { SecureBootStateAtStartUp(); }
// Notification of the end of the pre-boot phase.
VOID VarPoliciesAtEndOfPreBoot(VOID) { SecureBootStateAtEndOfPreBoot(); }
