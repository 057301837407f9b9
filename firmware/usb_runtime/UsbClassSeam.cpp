// Defaults of the class-level seam (UsbClassSeam.h) until the class
// drivers arrive: requests they serve answer "not supported", and device
// enumeration reads the device descriptor, gives the device an address and
// records it in the device table.
#include "firmware/usb_runtime/UsbClassSeam.h"

namespace {

// Answers class requests with an error status and keeps the device table of gUsb.View up to date
// as devices come and go. UsbEnumerateDevice claims a free record, talks to the device through
// UsbCallHc and marks the record present as its last step; UsbRemoveDevice finds it again by
// controller, hub and port. UsbClassStart registers ReportReceived, which stores polled reports in
// the same record.
constexpr UINT8 kStatusNotSupported = 0x20, kStatusFailed = 0xFF;

UINT8 HcIndexOf(CONST UINT8* Hc) {
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i)
    if (gUsb.View.Hc[i] == Hc) return static_cast<UINT8>(i + 1);
  return 0;
}

UINT8* FreeSlot(UINT32* Slot) {
  // Slot 0 is skipped because the slot number becomes the USB address, and address 0 belongs to
  // devices not yet addressed.
  for (UINT32 s = 1; s < gUsb.View.DeviceSlots; ++s) {
    UINT8* d = UsbDeviceRecord(s);
    if ((UsbGet8(d, DR_STATE) & DR_PRESENT) == 0) {
      *Slot = s;
      return d;
    }
  }
  return nullptr;
}

}  // namespace

VOID UsbClassRequest(UINT8* Request) {
  Request[URQ_STATUS] = Request[URQ_FUNCTION] == 0x26 ? kStatusFailed : kStatusNotSupported;
}

VOID UsbStorageRequest(UINT8, UINT8* Request) { Request[URQ_STATUS] = kStatusNotSupported; }

VOID UsbKeyboardPeriodic(UINT8*) {}

namespace {

// A polled report: counted and kept (up to 16 bytes) in the device record.
VOID ReportReceived(UINT8*, UINT8* Device, UINT8* Data, UINT32 Length) {
  const UINT32 n = Length < DR_REPORT_MAX ? Length : DR_REPORT_MAX;
  for (UINT32 i = 0; i < n; ++i) Device[DR_REPORT + i] = Data[i];
  Device[DR_REPORT_LENGTH] = static_cast<UINT8>(n);
  UsbPut32(Device, DR_REPORT_COUNT, UsbGet32(Device, DR_REPORT_COUNT) + 1);
}

}  // namespace

VOID UsbClassStart(VOID) { RegisterCallbackIndex(ReportReceived); }

VOID UsbRepeatTick(UINT8*) {
  UINT8* ga = gUsb.Global;
  UsbPut16(ga, GA_REPEAT_TICKS, static_cast<UINT16>(UsbGet16(ga, GA_REPEAT_TICKS) + 1));
}

VOID UsbClearKeyboardState(VOID) {}

// Device descriptor (18 bytes, USB 2.0 9.6.1): 0 bLength, 1 bDescriptorType (1),
// 2 bcdUSB, 4 class, 5 subclass, 6 protocol, 7 bMaxPacketSize0, 8 idVendor,
// 10 idProduct, 12 bcdDevice, 14..16 string indexes, 17 bNumConfigurations.
UINTN UsbEnumerateDevice(UINT8* Hc, UINT8 Hub, UINT8 Port, UINT8 Speed) {
  UINT32 slot = 0;
  UINT8* d = FreeSlot(&slot);
  // USB addresses are 7 bits wide, hence 127. Results 1 to 4 tell which stage failed; success
  // returns the record's physical address.
  if (d == nullptr || slot > 127) return 1;
  // This also clears DR_STATE, which stays 0 until the last step, so a failed attempt leaves the
  // record free for FreeSlot.
  for (UINT32 i = 0; i < DEVICE_RECORD_SIZE; ++i) d[i] = 0;
  d[DR_SPEED] = Speed;
  d[DR_HUB] = Hub;
  d[DR_PORT] = Port;
  d[DR_MAX_PACKET0] = Speed == USB_SPEED_SUPER ? 64 : Speed == USB_SPEED_HIGH ? 64 : 8;
  d[DR_HC_INDEX] = HcIndexOf(Hc);
  const UINT64 dPa = PointerToPhysical(d);
  UINT8* buffer = d + DR_DEVICE_DESCRIPTOR;
  const UINT64 bufferPa = PointerToPhysical(buffer);
  if (HcType(Hc) == USB_HC_XHCI) {
    if (UsbCallHc(Hc, HcOpEnableSlot, dPa, Port, 1) != HC_OK) return 2;
  }
  // Asks for 8 bytes only: they fit the smallest control packet and reach byte 7, the packet size
  // the device reports, which is wanted before the 18-byte read.
  UINT64 r = UsbCallHc(Hc, HcOpControlTransfer, dPa, 0x0680, 0, 0x0100, bufferPa, 8);
  if (HC_XFER_STATUS(r) != HC_OK || HC_XFER_LENGTH(r) < 8 || buffer[1] != 1) return 2;
  const UINT8 mps = buffer[7];
  if (mps == 8 || mps == 16 || mps == 32 || mps == 64) d[DR_MAX_PACKET0] = mps;
  if (Speed == USB_SPEED_SUPER) d[DR_MAX_PACKET0] = 64;
  // An xHCI controller assigns the address itself, so SET_ADDRESS goes out on the other types
  // only. The device answers at address 0 until that request completes, so DR_ADDRESS is set
  // afterwards, following the 2 ms USB allows the device to settle.
  if (HcType(Hc) != USB_HC_XHCI) {
    r = UsbCallHc(Hc, HcOpControlTransfer, dPa, 0x0500, 0, slot, 0, 0);
    if (HC_XFER_STATUS(r) != HC_OK) return 3;
    UsbDelayMs(2);
    d[DR_ADDRESS] = static_cast<UINT8>(slot);
  }
  r = UsbCallHc(Hc, HcOpControlTransfer, dPa, 0x0680, 0, 0x0100, bufferPa, 18);
  if (HC_XFER_STATUS(r) != HC_OK || HC_XFER_LENGTH(r) < 18) return 4;
  d[DR_CLASS] = buffer[4];
  UsbPut16(d, DR_VENDOR, UsbGet16(buffer, 8));
  UsbPut16(d, DR_PRODUCT, UsbGet16(buffer, 10));
  d[DR_STATE] = DR_PRESENT;
  return static_cast<UINTN>(dPa);
}

VOID UsbRemoveDevice(UINT8* Hc, UINT8 Hub, UINT8 Port) {
  const UINT8 index = HcIndexOf(Hc);
  for (UINT32 s = 1; s < gUsb.View.DeviceSlots; ++s) {
    UINT8* d = UsbDeviceRecord(s);
    if ((UsbGet8(d, DR_STATE) & DR_PRESENT) == 0 || d[DR_HC_INDEX] != index) continue;
    if (d[DR_HUB] != Hub || d[DR_PORT] != Port) continue;
    // Polling stops while the record still describes the device; clearing the state last gives the
    // record back to FreeSlot.
    UsbCallHc(Hc, HcOpStopPolling, PointerToPhysical(d));
    if (HcType(Hc) == USB_HC_XHCI) UsbCallHc(Hc, HcOpReleaseSlot, PointerToPhysical(d));
    d[DR_STATE] = 0;
  }
}
