// The probe module's SMM protocol: lets a test reach runtime services inside
// a module started on the SMM core, and read that module's context.
// The probe reads its start-up behaviour from a GUID HOB (PROBE_CONFIG).
#pragma once

#include "firmware/runtime/ModuleContext.h"
#include "uefi/UefiTables.h"

// 0D2B1F5E-6A43-4C0B-9E1D-7F3A5C2B8E61
inline constexpr EFI_GUID gRuntimeProbeProtocolGuid = {0x0D2B1F5E, 0x6A43, 0x4C0B, {0x9E, 0x1D, 0x7F, 0x3A, 0x5C, 0x2B, 0x8E, 0x61}};
// 5C9E2A71-3B8D-4F06-A1C4-2E7D9B0F6A35
inline constexpr EFI_GUID gRuntimeProbeConfigHobGuid = {0x5C9E2A71, 0x3B8D, 0x4F06, {0xA1, 0xC4, 0x2E, 0x7D, 0x9B, 0x0F, 0x6A, 0x35}};

#define PROBE_INIT_SMM_SERVICES 0x1u  // call InitSmmServices in the entry routine
#define PROBE_HALT_IN_ENTRY 0x2u      // halt (code PROBE_ENTRY_HALT_CODE) after registering everything
#define PROBE_ENTRY_HALT_CODE 0x00080225u
// The software SMI handler halts with the code in ECX when EBX holds this.
#define PROBE_HALT_REQUEST 0x4A17DEADu

typedef struct {
  EFI_STATUS EntryStatus;  // what the entry routine returns
  UINT32 SwSmiValue;       // register a software SMI handler for it (0: none)
  UINT32 Flags;
} PROBE_CONFIG;

// What the probe's software SMI handler saw.
typedef struct {
  UINT32 Count;
  UINTN CpuIndex;
  UINT8 CommandPort;
  UINT8 DataPort;
  UINT64 Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp;
  EFI_STATUS ReadStatus;
} PROBE_SMI_RECORD;

typedef struct {
  MODULE_CONTEXT* Context;
  PROBE_SMI_RECORD* LastSmi;
  EFI_STATUS RegisterStatus;  // of the software SMI registration
  EFI_HANDLE ImageHandle;
  VOID(EFIAPI* DeadLoop)(UINT32 Code);
  UINT64(EFIAPI* CpuFrequency)(VOID);
  VOID(EFIAPI* Reset)(VOID);
  VOID*(EFIAPI* Allocate)(UINTN Size);
  VOID(EFIAPI* Free)(VOID* Buffer);
  EFI_STATUS(EFIAPI* NextGuidHob)(CONST EFI_GUID* Guid, VOID** Hob);
  EFI_STATUS(EFIAPI* Report)(UINT32 Type, UINT32 Value);
  EFI_STATUS(EFIAPI* InitSmm)(VOID);
  // Slot 0..2 of the buffer-validation service, as the module located it.
  EFI_STATUS(EFIAPI* Validate)(UINTN Slot, EFI_PHYSICAL_ADDRESS Address, UINT64 Length);
  EFI_STATUS(EFIAPI* SystemTable)(CONST EFI_GUID* Guid, VOID** Table);
  VOID*(EFIAPI* SmmTable)(CONST EFI_GUID* Guid);
  EFI_STATUS(EFIAPI* NotifyOn)(CONST EFI_GUID* Guid);  // CreateProtocolNotifyEvent; counts in NotifyCount
  UINT32* NotifyCount;
  UINTN(EFIAPI* Delay)(UINTN MicroSeconds);  // MicroSecondDelay
  // PciConfigRead8/16/32 and PciConfigWrite8/16/32 by Size (1, 2, 4).
  UINT32(EFIAPI* PciRead)(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset, UINTN Size);
  VOID(EFIAPI* PciWrite)(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset, UINT32 Value, UINTN Size);
} RUNTIME_PROBE_PROTOCOL;
