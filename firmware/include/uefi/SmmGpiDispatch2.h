// EFI_SMM_GPI_DISPATCH2_PROTOCOL: handlers for SMIs raised by general-purpose inputs.
#pragma once

#include "uefi/SmmSystemTable.h"

// 25566B03-B577-4CBF-958C-ED663EA24380
inline constexpr EFI_GUID gEfiSmmGpiDispatch2ProtocolGuid = {0x25566B03, 0xB577, 0x4CBF, {0x95, 0x8C, 0xED, 0x66, 0x3E, 0xA2, 0x43, 0x80}};

typedef struct {
  // A logical index counted from zero, not a bit mask: 5 names GPI[5].
  UINTN GpiNum;
} EFI_SMM_GPI_REGISTER_CONTEXT;

typedef struct _EFI_SMM_GPI_DISPATCH2_PROTOCOL EFI_SMM_GPI_DISPATCH2_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_SMM_GPI_REGISTER2)(CONST EFI_SMM_GPI_DISPATCH2_PROTOCOL* This,
                                                  EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                  CONST EFI_SMM_GPI_REGISTER_CONTEXT* RegisterContext,
                                                  EFI_HANDLE* DispatchHandle);
// DispatchHandle is the value Register stored through its output pointer, so a driver that wants
// to remove its handler later has to keep it.
typedef EFI_STATUS(EFIAPI* EFI_SMM_GPI_UNREGISTER2)(CONST EFI_SMM_GPI_DISPATCH2_PROTOCOL* This,
                                                    EFI_HANDLE DispatchHandle);
// The member order is the binary interface: callers reach the functions by offset, so an inserted
// or moved member breaks separately built drivers.
struct _EFI_SMM_GPI_DISPATCH2_PROTOCOL {
  EFI_SMM_GPI_REGISTER2 Register;
  EFI_SMM_GPI_UNREGISTER2 UnRegister;
  UINTN NumSupportedGpis;
};
