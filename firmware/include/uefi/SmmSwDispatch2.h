// EFI_SMM_SW_DISPATCH2_PROTOCOL: handlers for software SMIs (a write of the
// value to the SMI command port).
#pragma once

#include "uefi/SmmSystemTable.h"

// 18A3C6DC-5EEA-48C8-A1C1-B53389F98999
inline constexpr EFI_GUID gEfiSmmSwDispatch2ProtocolGuid = {0x18A3C6DC, 0x5EEA, 0x48C8, {0xA1, 0xC1, 0xB5, 0x33, 0x89, 0xF9, 0x89, 0x99}};

typedef struct {
  UINTN SwSmiInputValue;  // (UINTN)-1 on Register: the dispatcher picks a free value
} EFI_SMM_SW_REGISTER_CONTEXT;

// Passed to the handler as CommBuffer.
typedef struct {
  UINTN SwSmiCpuIndex;  // the processor that wrote the command port
  UINT8 CommandPort;    // value written to the command port
  UINT8 DataPort;       // value of the data port at that moment
} EFI_SMM_SW_CONTEXT;

typedef struct _EFI_SMM_SW_DISPATCH2_PROTOCOL EFI_SMM_SW_DISPATCH2_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_SMM_SW_REGISTER2)(CONST EFI_SMM_SW_DISPATCH2_PROTOCOL* This,
                                                 EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                 EFI_SMM_SW_REGISTER_CONTEXT* RegisterContext,
                                                 EFI_HANDLE* DispatchHandle);
typedef EFI_STATUS(EFIAPI* EFI_SMM_SW_UNREGISTER2)(CONST EFI_SMM_SW_DISPATCH2_PROTOCOL* This,
                                                   EFI_HANDLE DispatchHandle);
struct _EFI_SMM_SW_DISPATCH2_PROTOCOL {
  EFI_SMM_SW_REGISTER2 Register;
  EFI_SMM_SW_UNREGISTER2 UnRegister;
  UINTN MaximumSwiValue;
};
