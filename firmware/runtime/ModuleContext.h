// The module context: one static instance per module (each module links its
// own copy of the runtime). Pointers are raw and never freed except by the
// destructor step (the SMRAM map).
#pragma once

#include "firmware/runtime/Jump.h"
#include "uefi/BufferValidation.h"
#include "uefi/Pcd.h"
#include "uefi/SharedGuids.h"
#include "uefi/SmmAccess2.h"
#include "uefi/SmmBase2.h"
#include "uefi/StatusCode.h"

typedef struct {
  EFI_HANDLE ImageHandle;
  EFI_SYSTEM_TABLE* SystemTable;
  EFI_BOOT_SERVICES* BootServices;
  EFI_RUNTIME_SERVICES* RuntimeServices;  // the SMM copy once switched
  EFI_SMM_SYSTEM_TABLE2* Smst;
  BOOLEAN InSmm;                          // set by InitSmmServices
  EFI_SMRAM_DESCRIPTOR* SmramMap;
  UINTN SmramCount;
  VOID* HobList;
  PCD_PROTOCOL* PcdProtocol;
  BOOLEAN HaltDisplayEnabled;             // both PCD protocols found
  LIST_ENTRY* RegistryHead;               // own or found shared-data registry
  EFI_STATUS EntryStatus;
  JUMP_CONTEXT JumpContext;
  UINT64 CpuFrequency;                    // Hz; 0 = not yet known
  EFI_SMM_STATUS_CODE_PROTOCOL* StatusCodeSmm;
  EFI_STATUS_CODE_PROTOCOL* StatusCodeRt;
  SMM_BUFFER_VALIDATION_PROTOCOL* BufferValidation;

  // Kept by the runtime for its own steps.
  EFI_SMM_BASE2_PROTOCOL* SmmBase2;
  BOOLEAN StatusCodeRtLocated;
  EFI_STATUS StatusCodeRtStatus;          // result of that one locate
  VOID* WorkingArena;                     // 64 KiB of SMM pool (Brevane, SignatureVerifier)
  UINTN WorkingArenaSize;
  VOID* DxeServices;                      // DXE services table (Brevane)
} MODULE_CONTEXT;

extern MODULE_CONTEXT gModule;

#define WORKING_ARENA_SIZE 0x10000
