// The runtime services the controller drivers rely on, and the helpers
// that walk the controller list by type.
#include "firmware/usb_runtime/UsbClassSeam.h"

// Holds the runtime's single state object and routes controller work through it. UsbCallHc picks
// the driver table from the controller's type and calls one operation by number; the start and
// stop helpers use it on the controllers of one type in gUsb.View. The lookups read the same view,
// so CheckSharedAreas has to fill it first; with an empty view they find nothing.
USB_RUNTIME gUsb;

UINT8* UsbGlobalArea(VOID) { return gUsb.Global; }

BOOLEAN UsbIsListedController(CONST UINT8* Hc) {
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i)
    if (gUsb.View.Hc[i] == Hc) return TRUE;
  return FALSE;
}

VOID UsbRunCallback(UINT8 Index, UINT8* Hc, UINT8* Device, UINT8* Data, UINT32 Length) {
  // Index is the 1-based value RegisterCallbackIndex returned; 0 stands for no callback.
  if (Index == 0 || Index > USB_CALLBACK_SLOTS || gUsb.Callbacks[Index - 1] == nullptr) return;
  gUsb.Callbacks[Index - 1](Hc, Device, Data, Length);
}

BOOLEAN UsbIsDeviceRecord(UINT64 DevicePa) {
  if (gUsb.View.DeviceTable == nullptr) return FALSE;
  const UINT64 table = PointerToPhysical(gUsb.View.DeviceTable);
  if (DevicePa < table) return FALSE;
  const UINT64 offset = DevicePa - table;
  // Only the start of a record counts: offset 896 is slot 2, offset 900 is refused.
  return offset % DEVICE_RECORD_SIZE == 0 && offset / DEVICE_RECORD_SIZE < gUsb.View.DeviceSlots;
}

VOID UsbRepeatTimerTick(UINT8* Hc) { UsbRepeatTick(Hc); }

HC_DRIVER_TABLE* UsbDriverTable(UINT8 Type) {
  // Types are 0x10 apart, so 0x30 selects table 2; a value between two types, such as 0x31, is
  // refused.
  if (Type < USB_HC_UHCI || Type > USB_HC_XHCI || (Type & 0xF) != 0) return nullptr;
  return &gUsb.Tables[(Type - USB_HC_UHCI) / 0x10];
}

UINT64 UsbCallHc(UINT8* Hc, UINTN Op, UINT64 A1, UINT64 A2, UINT64 A3, UINT64 A4, UINT64 A5, UINT64 A6) {
  HC_DRIVER_TABLE* table = UsbDriverTable(HcType(Hc));
  if (table == nullptr || Op >= HC_OPERATION_COUNT) return HC_FAIL;
  return table->Op[Op](Hc, A1, A2, A3, A4, A5, A6);
}

BOOLEAN UsbTypeEnabled(UINT8 Type) {
  static CONST UINT32 kBits[4] = {USB_CFG_UHCI, USB_CFG_OHCI, USB_CFG_EHCI, USB_CFG_XHCI};
  if (UsbDriverTable(Type) == nullptr || gUsb.Global == nullptr) return FALSE;
  return (UsbGet32(gUsb.Global, GA_CONFIG) & kBits[(Type - USB_HC_UHCI) / 0x10]) != 0;
}

VOID UsbStopType(UINT8 Type) {
  if (!UsbTypeEnabled(Type)) return;
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i) {
    UINT8* hc = gUsb.View.Hc[i];
    if (HcType(hc) == Type && (HcState(hc) & HC_STATE_RUNNING)) UsbCallHc(hc, HcOpStop);
  }
}

VOID UsbStartAndEnumerateType(UINT8 Type) {
  if (!UsbTypeEnabled(Type)) return;
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i) {
    UINT8* hc = gUsb.View.Hc[i];
    if (HcType(hc) != Type) continue;
    // A controller already running is enumerated without a restart; one that fails to start is
    // skipped and the loop goes on.
    if ((HcState(hc) & HC_STATE_RUNNING) == 0 && UsbCallHc(hc, HcOpStart) != HC_OK) continue;
    UsbCallHc(hc, HcOpEnumeratePorts);
  }
}

UINT8* UsbDeviceRecord(UINT32 Slot) {
  if (gUsb.View.DeviceTable == nullptr || Slot >= gUsb.View.DeviceSlots) return nullptr;
  return gUsb.View.DeviceTable + Slot * DEVICE_RECORD_SIZE;
}
