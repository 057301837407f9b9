// EFI_SMM_USB_DISPATCH2_PROTOCOL: handlers for SMIs raised by a USB host controller.
#pragma once

#include "uefi/SmmSystemTable.h"

// EE9B8D90-C5A6-40A2-BDE2-52558D33CCA1
inline constexpr EFI_GUID gEfiSmmUsbDispatch2ProtocolGuid = {0xEE9B8D90, 0xC5A6, 0x40A2, {0xBD, 0xE2, 0x52, 0x55, 0x8D, 0x33, 0xCC, 0xA1}};

// The numbers, 0 for UsbLegacy and 1 for UsbWake, cross the protocol boundary, so the order must
// stay as it is.
typedef enum { UsbLegacy, UsbWake } EFI_USB_SMI_TYPE;

typedef struct {
  EFI_USB_SMI_TYPE Type;
  EFI_DEVICE_PATH_PROTOCOL* Device;  // the controller the handler serves
} EFI_SMM_USB_REGISTER_CONTEXT;

typedef struct _EFI_SMM_USB_DISPATCH2_PROTOCOL EFI_SMM_USB_DISPATCH2_PROTOCOL;
// RegisterContext is const, but that stops at the structure itself: the device path behind Device
// is still writable through it.
typedef EFI_STATUS(EFIAPI* EFI_SMM_USB_REGISTER2)(CONST EFI_SMM_USB_DISPATCH2_PROTOCOL* This,
                                                  EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
                                                  CONST EFI_SMM_USB_REGISTER_CONTEXT* RegisterContext,
                                                  EFI_HANDLE* DispatchHandle);
typedef EFI_STATUS(EFIAPI* EFI_SMM_USB_UNREGISTER2)(CONST EFI_SMM_USB_DISPATCH2_PROTOCOL* This,
                                                    EFI_HANDLE DispatchHandle);
// Unlike the GPI and software dispatch tables, this one has no limit field, so a caller learns
// that a request is unsupported from the status Register returns.
struct _EFI_SMM_USB_DISPATCH2_PROTOCOL {
  EFI_SMM_USB_REGISTER2 Register;
  EFI_SMM_USB_UNREGISTER2 UnRegister;
};
