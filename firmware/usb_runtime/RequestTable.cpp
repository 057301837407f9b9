// The request table: entry 0 serves function 0x00, entries 1..24 functions
// 0x20..0x37. Request packet: byte 0 function, 1 subfunction, 2 status,
// parameters from byte 3 (31 bytes are validated before any entry runs).
#include "firmware/usb_runtime/UsbClassSeam.h"

namespace {

constexpr UINT8 kStatusDone = 0x00, kStatusNotSupported = 0x20, kStatusFailed = 0xFF, kStatusBadDevice = 0x10;

VOID SetStatus(UINT8* Request, UINT8 Status) { Request[URQ_STATUS] = Status; }

// Stop order of requests 0x21 and 0x31.
CONST UINT8 kStopOrderAll[] = {USB_HC_XHCI, USB_HC_UHCI, USB_HC_OHCI, USB_HC_EHCI};
CONST UINT8 kStopOrderOwnership[] = {USB_HC_XHCI, USB_HC_EHCI, USB_HC_UHCI, USB_HC_OHCI};

VOID ClearPressedKeys(VOID) {
  UINT8* ga = gUsb.View.Global;
  for (UINT32 i = GA_PRESSED_KEYS; i < GA_PRESSED_KEYS_END; ++i) ga[i] = 0;
}

VOID KbcAccess(UINT32 Operation) {
  if (gUsb.KbcAccess != nullptr && gUsb.KbcAccess->Operation != nullptr) gUsb.KbcAccess->Operation(Operation);
}

// 0x00: presence report.
VOID Presence(UINT8* Request) {
  const UINT32 state = UsbGet32(gUsb.View.Global, GA_STATE);
  Request[3] = 0x1C;
  Request[4] = 0xFF;
  UINT8 flags = (state & USB_STATE_LEGACY_FLAG) ? 0xFB : 0xFD;
  if (state & USB_STATE_KBD_EMULATION) flags |= 0x02;
  Request[5] = flags;
  UINT8 configured = 0, kinds[3] = {0, 0, 0}, class3 = 0, class4 = 0;
  for (UINT32 slot = 1; slot < gUsb.View.DeviceSlots; ++slot) {
    CONST UINT8* d = UsbDeviceRecord(slot);
    const UINT8 st = UsbGet8(d, DR_STATE);
    if ((st & DR_PRESENT) == 0) continue;
    if (st & DR_CONFIGURED) ++configured;
    const UINT8 cls = UsbGet8(d, DR_CLASS);
    if (cls == 1) {
      for (UINT32 k = 0; k < 3; ++k)
        if (UsbGet8(d, DR_HID_KIND) & (1u << k)) ++kinds[k];
    }
    if (cls == 3) ++class3;
    if (cls == 4) ++class4;
  }
  Request[6] = configured;
  Request[9] = kinds[0];
  Request[10] = kinds[1];
  Request[11] = kinds[2];
  Request[12] = class3;
  Request[13] = class4;
  SetStatus(Request, kStatusDone);
}

VOID NoOperationDone(UINT8* Request) { SetStatus(Request, kStatusDone); }
VOID NoOperationNotSupported(UINT8* Request) { SetStatus(Request, kStatusNotSupported); }

// 0x21: stop all controllers.
VOID StopAll(UINT8* Request) {
  for (UINT8 type : kStopOrderAll) UsbStopType(type);
  UsbPut32(gUsb.View.Global, GA_STATE,
           UsbGet32(gUsb.View.Global, GA_STATE) & ~(USB_STATE_BEEP_ENABLE | USB_STATE_CONTROLLER_STARTED));
  SetStatus(Request, kStatusDone);
}

// 0x25: device information. Byte 3 slot; out: byte 4 controller index, byte 5 class.
VOID DeviceInformation(UINT8* Request) {
  const UINT8 slot = Request[3];
  Request[4] = 0;
  Request[5] = 0;
  UINT8* d = slot == 0 ? nullptr : UsbDeviceRecord(slot);
  if (d == nullptr) {
    SetStatus(Request, kStatusFailed);
    return;
  }
  Request[5] = UsbGet8(d, DR_CLASS);
  Request[4] = UsbGet8(d, DR_HC_INDEX);
  SetStatus(Request, kStatusDone);
}

// 0x27: storage through the sub-table; subfunctions above 15 are ignored.
VOID Storage(UINT8* Request) {
  const UINT8 sub = Request[URQ_SUBFUNCTION];
  if (sub < USB_STORAGE_ENTRIES) gUsbStorageTable[sub](Request);
}

// 0x2C: keyboard-controller access.
VOID KeyboardControllerAccess(UINT8* Request) {
  UINT8* ga = gUsb.View.Global;
  if (Request[3] != 0) {
    KbcAccess(1);
    UsbPut32(ga, GA_STATE, UsbGet32(ga, GA_STATE) | USB_STATE_BOOT_OWNS_INPUT);
  } else {
    KbcAccess(0);
    UsbPut32(ga, GA_STATE, UsbGet32(ga, GA_STATE) & ~USB_STATE_BOOT_OWNS_INPUT);
  }
  SetStatus(Request, kStatusDone);
}

// Argument block of requests 0x2D and 0x2E (address at byte 3, 16-bit size at
// byte 12): up to seven 64-bit words, the
// first the controller record for 0x2D. Buffers named by a transfer are
// checked against SMRAM before the driver sees them.
struct BufferArgument {
  UINT8 op;
  UINT8 bufferArg;  // index in A1..A6 (1-based)
  UINT8 lengthArg;
};
CONST BufferArgument kBufferArguments[] = {
    {HcOpControlTransfer, 5, 6},   {HcOpBulkTransfer, 3, 4},     {HcOpTransferExtra, 3, 4},
    {HcOpInterruptTransfer, 4, 5}, {HcOpConfigureEndpoints, 2, 3},
};
// Operations whose first argument is a device record.
CONST UINT8 kDeviceArgumentOps[] = {HcOpControlTransfer, HcOpBulkTransfer, HcOpTransferExtra, HcOpInterruptTransfer,
                                    HcOpStopPolling,     HcOpStartPolling, HcOpConfigureEndpoints, HcOpEnableSlot,
                                    HcOpReleaseSlot,     HcOpClearEndpoint};

BOOLEAN ReadArguments(UINT8* Request, UINT64* Args) {
  for (UINTN i = 0; i < 7; ++i) Args[i] = 0;
  const UINT64 blockPa = UsbGet64(Request, 3);
  const UINT32 size = UsbGet16(Request, 12);
  if (size == 0) return TRUE;
  if (!UsbRangeOk(blockPa, size)) return FALSE;
  CONST UINT8* block = static_cast<CONST UINT8*>(PhysicalToPointer(blockPa));
  for (UINTN i = 0; i < 7 && (i + 1) * 8 <= size; ++i) Args[i] = UsbGet64(block, i * 8);
  return TRUE;
}

// 0x2D: controller driver call. Byte 11 type, byte 1 operation, block at 3, size at 12, result at 16.
VOID DriverCall(UINT8* Request) {
  const UINT8 op = Request[URQ_SUBFUNCTION];
  HC_DRIVER_TABLE* table = UsbDriverTable(Request[11]);
  UINT64 args[7];
  UINT64 result = HC_FAIL;
  if (table != nullptr && op < HC_OPERATION_COUNT && ReadArguments(Request, args)) {
    BOOLEAN ok = UsbRangeOk(args[0], HC_RECORD_SIZE);
    UINT8* hc = ok ? static_cast<UINT8*>(PhysicalToPointer(args[0])) : nullptr;
    for (UINT8 d : kDeviceArgumentOps)
      if (d == op && !UsbRangeOk(args[1], DEVICE_RECORD_SIZE)) ok = FALSE;
    for (CONST BufferArgument& b : kBufferArguments)
      if (b.op == op && args[b.lengthArg] != 0 && !UsbRangeOk(args[b.bufferArg], args[b.lengthArg])) ok = FALSE;
    if (ok && UsbIsListedController(hc) && HcType(hc) == table->Type)
      result = table->Op[op](hc, args[1], args[2], args[3], args[4], args[5], args[6]);
  }
  UsbPut64(Request, 16, result);
  SetStatus(Request, kStatusDone);
}

// 0x2E: the seven core routines; result at 15.
VOID CoreCall(UINT8* Request) {
  const UINT8 sub = Request[URQ_SUBFUNCTION];
  UINT64 args[7];
  UINT64 result = HC_FAIL;
  if (sub <= 6 && ReadArguments(Request, args)) {
    switch (sub) {
      case 0: {  // allocate args[0] units
        VOID* p = PoolAllocate(static_cast<UINTN>(args[0]));
        result = p != nullptr ? PointerToPhysical(p) : 0;
        break;
      }
      case 1:  // free (block, units)
        result = UsbRangeOk(args[0], 32) ? PoolFree(PhysicalToPointer(args[0]), static_cast<UINTN>(args[1]))
                                         : EFI_NOT_FOUND;
        break;
      case 2: result = CheckSharedAreas(); break;
      case 3: {  // port change handling (controller, hub, port)
        UINT8* hc = UsbRangeOk(args[0], HC_RECORD_SIZE) ? static_cast<UINT8*>(PhysicalToPointer(args[0])) : nullptr;
        if (hc != nullptr && HcUsable(hc))
          result = UsbHandlePortChange(hc, static_cast<UINT8>(args[1]), static_cast<UINT8>(args[2]), TRUE);
        break;
      }
      case 4: {  // controller record of a PCI location
        result = 0;
        for (UINT32 i = 0; i < gUsb.View.HcCount; ++i)
          if (UsbGet16(gUsb.View.Hc[i], HC_PCI_LOCATION) == static_cast<UINT16>(args[0]))
            result = PointerToPhysical(gUsb.View.Hc[i]);
        break;
      }
      case 5: {  // device record of a slot
        UINT8* d = UsbDeviceRecord(static_cast<UINT32>(args[0]));
        result = d != nullptr ? PointerToPhysical(d) : 0;
        break;
      }
      case 6: {  // number of running controllers
        result = 0;
        for (UINT32 i = 0; i < gUsb.View.HcCount; ++i)
          if (HcState(gUsb.View.Hc[i]) & HC_STATE_RUNNING) ++result;
        break;
      }
    }
  }
  UsbPut64(Request, 15, result);
  SetStatus(Request, kStatusDone);
}

// 0x30: input ownership.
VOID InputOwnership(UINT8* Request) {
  const EFI_STATUS check = CheckSharedAreas();
  if (EFI_ERROR(check) && check != EFI_ABORTED) {
    gUsb.Failed = TRUE;
    gUsb.Disabled = TRUE;
    return;
  }
  UINT8* ga = gUsb.View.Global != nullptr ? gUsb.View.Global : gUsb.Global;
  ga[GA_INPUT_OWNERSHIP] = Request[3] != 0 ? 1 : 0;
  if (ga[GA_INPUT_OWNERSHIP] == 0 || check == EFI_ABORTED) return;
  BOOLEAN running = FALSE;
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i)
    if (HcState(gUsb.View.Hc[i]) & HC_STATE_RUNNING) running = TRUE;
  if (!running) return;
  UsbClearKeyboardState();
  ga[GA_REPEAT_STATE] = 0;
  const UINT64 gaPa = PointerToPhysical(ga);
  for (UINT32 i = GA_KEY_RING; i < GA_KEY_RING_END; ++i) ga[i] = 0;
  UsbPut64(gUsb.View.Runtime, RA_KEY_HEAD, gaPa + GA_KEY_RING);
  UsbPut64(gUsb.View.Runtime, RA_KEY_TAIL, gaPa + GA_KEY_RING);
  UsbPut64(gUsb.View.Runtime, RA_PRESSED_END, gaPa + GA_PRESSED_KEYS_LOW);
  ClearPressedKeys();
}

// 0x31: subfunction 0 gives the controllers up, 1 takes them back.
VOID Ownership(UINT8* Request) {
  if (Request[URQ_SUBFUNCTION] == 0) {
    for (UINT32 slot = 1; slot < gUsb.View.DeviceSlots; ++slot) {
      UINT8* d = UsbDeviceRecord(slot);
      const UINT8 index = UsbGet8(d, DR_HC_INDEX);
      if ((UsbGet8(d, DR_STATE) & DR_CONFIGURED) && index >= 1 && index <= gUsb.View.HcCount)
        UsbCallHc(gUsb.View.Hc[index - 1], HcOpStopPolling, PointerToPhysical(d));
    }
    for (UINT8 type : kStopOrderOwnership) UsbStopType(type);
    ClearPressedKeys();
    KbcAccess(1);
  } else if (Request[URQ_SUBFUNCTION] == 1) {
    gUsb.View.Global[GA_NO_CONNECT] = 0;
    for (UINT8 type : kStopOrderOwnership) UsbStartAndEnumerateType(type);
    SetStatus(Request, kStatusDone);
    KbcAccess(0);
  }
}

// 0x32: find a present device by vendor (word 3) and product (word 5); the last match wins.
VOID FindDevice(UINT8* Request) {
  const UINT16 vendor = UsbGet16(Request, 3), product = UsbGet16(Request, 5);
  UINT8 found = 0;
  BOOLEAN any = FALSE;
  for (UINT32 slot = 1; slot < gUsb.View.DeviceSlots; ++slot) {
    CONST UINT8* d = UsbDeviceRecord(slot);
    if ((UsbGet8(d, DR_STATE) & DR_PRESENT) && UsbGet16(d, DR_VENDOR) == vendor && UsbGet16(d, DR_PRODUCT) == product) {
      found = UsbGet8(d, DR_ADDRESS);
      any = TRUE;
    }
  }
  if (any) Request[7] = found;
  SetStatus(Request, any ? kStatusDone : kStatusFailed);
}

// 0x35: stop the controller at PCI location word 3.
VOID StopController(UINT8* Request) {
  const UINT16 location = UsbGet16(Request, 3);
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i) {
    UINT8* hc = gUsb.View.Hc[i];
    if (UsbGet16(hc, HC_PCI_LOCATION) == location && (HcState(hc) & HC_STATE_RUNNING)) UsbCallHc(hc, HcOpStop);
  }
}

// 0x36: restart all (byte 3 = 2), or stop (0) / start (1) the controller at 4.
VOID ControllerControl(UINT8* Request) {
  const UINT8 action = Request[3];
  if (action == 2) {
    UINT8 status = kStatusDone;
    for (UINT32 i = 0; i < gUsb.View.HcCount; ++i) {
      UINT8* hc = gUsb.View.Hc[i];
      if (!UsbTypeEnabled(HcType(hc)) || (HcState(hc) & HC_STATE_STARTED) == 0) continue;
      if (HcState(hc) & HC_STATE_RUNNING) UsbCallHc(hc, HcOpStop);
      if (UsbCallHc(hc, HcOpStart) != HC_OK) status = kStatusFailed;
    }
    SetStatus(Request, status);
    return;
  }
  const UINT64 pa = UsbGet64(Request, 4);
  UINT8* hc = nullptr;
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i)
    if (PointerToPhysical(gUsb.View.Hc[i]) == pa) hc = gUsb.View.Hc[i];
  if (hc == nullptr || (HcState(hc) & HC_STATE_STARTED) == 0 || !UsbTypeEnabled(HcType(hc))) {
    SetStatus(Request, kStatusFailed);
    return;
  }
  if (action == 0) {
    const BOOLEAN running = (HcState(hc) & HC_STATE_RUNNING) != 0;
    if (running) UsbCallHc(hc, HcOpStop);
    SetStatus(Request, running ? kStatusDone : kStatusFailed);
  } else if (action == 1) {
    SetStatus(Request, UsbCallHc(hc, HcOpStart) == HC_OK ? kStatusDone : kStatusFailed);
  }
}

// 0x37: hand the controllers to the operating system's own driver.
VOID HandOver(UINT8* Request) {
  if (Request[URQ_SUBFUNCTION] == 1 && !gUsb.SmramCopies) UsbCopyIntoSmram();
  gUsb.RequestWorkOff = TRUE;
  if (UsbGet32(gUsb.Global, GA_CONFIG) & USB_CFG_SMI_TIMER_OFF_AT_HANDOFF) UsbChipsetSmiTimerOff();
}

VOID StorageSeam(UINT8* Request) { UsbStorageRequest(Request[URQ_SUBFUNCTION], Request); }

}  // namespace

CONST USB_REQUEST_ROUTINE gUsbRequestTable[USB_REQUEST_ENTRIES] = {
    Presence,                  // 0x00
    NoOperationDone,           // 0x20
    StopAll,                   // 0x21
    NoOperationNotSupported,   // 0x22
    NoOperationNotSupported,   // 0x23
    NoOperationDone,           // 0x24
    DeviceInformation,         // 0x25
    UsbClassRequest,           // 0x26 device lookup
    Storage,                   // 0x27
    NoOperationNotSupported,   // 0x28
    NoOperationNotSupported,   // 0x29
    NoOperationNotSupported,   // 0x2A
    UsbClassRequest,           // 0x2B keyboard LEDs of one device
    KeyboardControllerAccess,  // 0x2C
    DriverCall,                // 0x2D
    CoreCall,                  // 0x2E
    UsbClassRequest,           // 0x2F keyboard LEDs of all keyboards
    InputOwnership,            // 0x30
    Ownership,                 // 0x31
    FindDevice,                // 0x32
    UsbClassRequest,           // 0x33 class-specific request
    nullptr,                   // 0x34 no entry
    StopController,            // 0x35
    ControllerControl,         // 0x36
    HandOver,                  // 0x37
};

CONST USB_REQUEST_ROUTINE gUsbStorageTable[USB_STORAGE_ENTRIES] = {
    StorageSeam, StorageSeam, StorageSeam, StorageSeam, StorageSeam, StorageSeam, StorageSeam, StorageSeam,
    StorageSeam, StorageSeam, StorageSeam, StorageSeam, StorageSeam, StorageSeam, StorageSeam, StorageSeam,
};
