// The ACPI global lock in the FACS, shared with the firmware around every
// embedded-controller and SMU access. Not re-entrant.
#pragma once

#include "os/include/WinApi.h"

// tries 0 = try without limit. 1 when the plug-in now owns the lock.
DWORD AcquireGlobalLock(DWORD tries);
void ReleaseGlobalLock();

// Forgets the cached FACS address (tests that build a new board).
void ForgetGlobalLockDiscovery();
