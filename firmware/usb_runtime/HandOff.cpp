// The hand-off routine (when the operating system takes the controllers)
// and request 0x37's move of the runtime's working areas into SMRAM.
#include "firmware/usb_runtime/UsbRuntime.h"

VOID EFIAPI UsbHandOff(UINT32) {
  const EFI_STATUS check = CheckSharedAreas();
  if (EFI_ERROR(check) && check != EFI_ABORTED) {
    gUsb.Failed = TRUE;
    gUsb.Disabled = TRUE;
    return;
  }
  if (check == EFI_ABORTED) return;
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i) {
    UINT8* hc = gUsb.View.Hc[i];
    if ((HcState(hc) & HC_STATE_RUNNING) == 0 || UsbGet64(hc, HC_SMI_HANDLE) != 0) continue;
    if (HcType(hc) == USB_HC_XHCI && (HcState(hc) & HC_STATE_STOP_AT_HANDOFF) == 0) continue;
    UsbCallHc(hc, HcOpStop);
  }
  CONST UINT8* desc = static_cast<CONST UINT8*>(PhysicalToPointer(UsbGet64(gUsb.View.Runtime, RA_DESC_B)));
  if (desc[DESCB_XHCI_STOP]) UsbStopType(USB_HC_XHCI);
  if (desc[DESCB_EHCI_STOP] && UsbTypeEnabled(USB_HC_EHCI)) {
    UsbStopType(USB_HC_EHCI);
    gUsb.View.Global[GA_NO_CONNECT] = 1;
  }
  if (desc[DESCB_OHCI_STOP]) UsbStopType(USB_HC_OHCI);
  BOOLEAN xhciRunning = FALSE;
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i)
    if (HcType(gUsb.View.Hc[i]) == USB_HC_XHCI && (HcState(gUsb.View.Hc[i]) & HC_STATE_RUNNING)) xhciRunning = TRUE;
  if (!xhciRunning && gUsb.KbcAccess != nullptr && gUsb.KbcAccess->Operation != nullptr) gUsb.KbcAccess->Operation(1);
}

// Copies the runtime area, the global area, the controller list, every
// controller record and every xHCI data block into SMRAM and points the
// runtime at the copies. The rings restart empty; the registered-area list
// of the copy is empty.
EFI_STATUS UsbCopyIntoSmram(VOID) {
  USB_VIEW& v = gUsb.View;
  if (v.Global == nullptr || v.Runtime == nullptr) return EFI_NOT_READY;
  UINT8* ga = static_cast<UINT8*>(AllocateCopyPool(USB_GLOBAL_AREA_SIZE, v.Global));
  UINT8* ra = static_cast<UINT8*>(AllocateCopyPool(USB_RUNTIME_AREA_SIZE, v.Runtime));
  UINT8* list = static_cast<UINT8*>(AllocatePool(USB_MAX_CONTROLLERS * 8));
  if (ga == nullptr || ra == nullptr || list == nullptr) return EFI_OUT_OF_RESOURCES;
  for (UINT32 i = 0; i < v.HcCount; ++i) {
    UINT8* hc = static_cast<UINT8*>(AllocateCopyPool(HC_RECORD_SIZE, v.Hc[i]));
    if (hc == nullptr) return EFI_OUT_OF_RESOURCES;
    if (HcType(hc) == USB_HC_XHCI) {
      VOID* data = AllocateCopyPool(XHCI_DATA_SIZE, PhysicalToPointer(UsbGet64(hc, HC_FRAME_LIST)));
      if (data == nullptr) return EFI_OUT_OF_RESOURCES;
      UsbPut64(hc, HC_FRAME_LIST, PointerToPhysical(data));
    }
    UsbPut64(list, i * 8, PointerToPhysical(hc));
  }
  const UINT64 gaPa = PointerToPhysical(ga), raPa = PointerToPhysical(ra), listPa = PointerToPhysical(list);
  UsbPut64(ga, GA_RUNTIME_AREA, raPa);
  UsbPut64(ga, GA_AREA_LIST, gaPa + GA_AREA_LIST);
  UsbPut64(ga, GA_AREA_LIST + 8, gaPa + GA_AREA_LIST);
  UsbPut32(ga, GA_STATE, UsbGet32(ga, GA_STATE) & ~USB_STATE_BOOT_OWNS_INPUT);
  UsbPut64(ra, RA_HC_LIST, listPa);
  UsbPut64(ra, RA_KEY_HEAD, gaPa + GA_KEY_RING);
  UsbPut64(ra, RA_KEY_TAIL, gaPa + GA_KEY_RING);
  UsbPut64(ra, RA_MOUSE_HEAD, gaPa + GA_MOUSE_RING);
  UsbPut64(ra, RA_MOUSE_TAIL, gaPa + GA_MOUSE_RING);
  UsbPut64(ra, RA_PRESSED_END, gaPa + GA_PRESSED_KEYS_LOW);
  gUsb.Global = ga;
  gUsb.RuntimePa = raPa;
  gUsb.HcListPa = listPa;
  gUsb.SmramCopies = TRUE;
  return CheckSharedAreas();
}
