// RequestSmiHandler: the software SMI that serves request packets.
//
// The packet (31 bytes validated) is at the address in the runtime area's
// first word. A packet with function 0 may instead come through the extended
// BIOS data area: the 16-bit segment at physical 0x40E, and at offset 0x104
// of that area the 32-bit address of the packet.
#include "firmware/usb_runtime/UsbRuntime.h"

namespace {

constexpr UINT64 kEbdaSegmentPointer = 0x40E;
constexpr UINT64 kEbdaRequestOffset = 0x104;

UINT8* ValidatedRequest(UINT64 Pa) {
  if (Pa == 0 || !UsbRangeOk(Pa, USB_REQUEST_SIZE)) return nullptr;
  return static_cast<UINT8*>(PhysicalToPointer(Pa));
}

// Entry of a function byte: 0 -> 0, 0x20..0x37 -> 1..24, else none.
BOOLEAN EntryOf(UINT8 Function, UINTN* Entry) {
  if (Function == 0) {
    *Entry = 0;
    return TRUE;
  }
  if (Function >= 0x20 && Function <= 0x37) {
    *Entry = Function - 0x1F;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

EFI_STATUS EFIAPI RequestSmiHandler(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) {
  if (gUsb.Disabled || gUsb.RequestWorkOff) return EFI_SUCCESS;
  if (EFI_ERROR(UsbCheckOrDisable())) return EFI_SUCCESS;
  if (gModule.BufferValidation == nullptr) return EFI_SUCCESS;
  UINT8* request = ValidatedRequest(UsbGet64(gUsb.View.Runtime, RA_REQUEST));
  if (request == nullptr) return EFI_SUCCESS;

  if (request[URQ_FUNCTION] == 0 && (UsbGet32(gUsb.View.Global, GA_STATE) & USB_STATE_HANDED_OVER) == 0) {
    if (!UsbRangeOk(kEbdaSegmentPointer, 4)) return EFI_SUCCESS;
    const UINT16 segment = UsbGet16(PhysicalToPointer(kEbdaSegmentPointer), 0);
    const UINT64 ebda = static_cast<UINT64>(segment) << 4;
    if (!UsbRangeOk(ebda + kEbdaRequestOffset, 4)) return EFI_SUCCESS;
    request = ValidatedRequest(UsbGet32(PhysicalToPointer(ebda + kEbdaRequestOffset), 0));
    if (request == nullptr || request[0] == '.' || request[0] == '$') return EFI_SUCCESS;
  }

  UINTN entry = 0;
  gUsb.InRequest = TRUE;
  if (!EntryOf(request[URQ_FUNCTION], &entry)) {
    gUsb.InRequest = FALSE;
    return EFI_SUCCESS;
  }
  if (gUsbRequestTable[entry] == nullptr) {  // a function without an entry changes nothing
    gUsb.InRequest = FALSE;
    return EFI_SUCCESS;
  }
  gUsbRequestTable[entry](request);
  request[URQ_FUNCTION] = 0;
  gUsb.InRequest = FALSE;
  return EFI_SUCCESS;
}
