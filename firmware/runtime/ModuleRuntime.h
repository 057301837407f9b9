// The firmware module runtime: everything a module's own code calls.
// Entry glue (ModuleEntry) and library initialisation are described in
// docs/firmware-runtime.md.
#pragma once

#include "firmware/runtime/Hardware.h"
#include "firmware/runtime/ModuleContext.h"
#include "firmware/runtime/ModuleProfile.h"
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/runtime/base/BaseString.h"
#include "uefi/Hob.h"
#include "uefi/SmmSystemTable.h"

// --- Entry and lifecycle ---------------------------------------------------------
extern "C" EFI_STATUS EFIAPI ModuleEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
VOID RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
VOID RunLibraryDestructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);
EFI_STATUS InitSmmServices(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// --- Pool and pages --------------------------------------------------------------
VOID* AllocatePool(UINTN Size);                         // SMM pool, EfiRuntimeServicesData
VOID* AllocateCopyPool(UINTN Size, CONST VOID* Source);
VOID* AllocatePages(UINTN Size);                        // ceil(Size / 4096) SMM pages
VOID FreePool(VOID* Buffer);                            // back to the pool that owns the block

// --- Tables and HOBs -------------------------------------------------------------
EFI_STATUS GetSystemConfigurationTable(CONST EFI_GUID* Guid, VOID** Table);
VOID* GetHobList(VOID);
EFI_STATUS GetNextGuidHob(CONST EFI_GUID* Guid, VOID** HobPointer);
VOID* SmmConfigurationTableLookup(CONST EFI_GUID* Guid);

// --- Reporting and control ---------------------------------------------------------
EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value);
VOID DeadLoopWithCode(UINT32 Code);
VOID ResetWarm(VOID);
EFI_STATUS CreateProtocolNotifyEvent(CONST EFI_GUID* Guid, EFI_EVENT_NOTIFY NotifyFunction, VOID* Context,
                                     EFI_EVENT* Event);
UINT64 GetCpuFrequency(VOID);
// Waits MicroSeconds on the TSC at GetCpuFrequency(); returns MicroSeconds.
UINTN MicroSecondDelay(UINTN MicroSeconds);
UINT64 Stall2500ms(VOID);

// The runtime's own halt codes.
#define HALT_REGISTRY_INSTALL_FAILED 0x00080225u
#define HALT_NO_POOL_CARRIED_TYPE8 0x00080134u
#define HALT_NO_POOL_CARRIED_OTHER 0x00080137u
