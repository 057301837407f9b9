// Controller SMIs (USB dispatch per controller, GPI for xHCI), the periodic
// SMI and the chipset SMI timer rule.
#include "firmware/usb_runtime/UsbClassSeam.h"
#include "uefi/SmmGpiDispatch2.h"
#include "uefi/SmmPeriodicTimerDispatch2.h"
#include "uefi/SmmUsbDispatch2.h"

namespace {

// Routes SMIs to the USB controllers and stops doing so at hand-off. UsbRegisterControllerSmis
// registers a handler by controller type and keeps the dispatch handle in the controller's record;
// PeriodicSmi polls the running controllers whose record has no handle, and also serves one
// keyboard. The handlers share gUsb, and use its View only after UsbCheckOrDisable has succeeded.
// HandOffNotification sets gUsb.Disabled, after which the handlers return at once.
constexpr UINT64 kPeriodicPeriod = 160000;  // 16 ms in 100 ns units
// Chipset SMI timer (ACPI MMIO block).
constexpr UINT64 kSmiTimerControl = 0xFED80296;  // 16-bit, bit 15 enable
constexpr UINT64 kSmiTimerSelect = 0xFED80298;   // bit 29 selects the trigger field below
constexpr UINT64 kSmiTimerTrigger = 0xFED802C0;

// The SMI does not say which controller raised it, so each one of the type is serviced, provided
// that all three state bits are set.
VOID ServiceType(UINT8 Type) {
  if (gUsb.Disabled) return;
  if (UsbCheckOrDisable() != EFI_SUCCESS) return;
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i) {
    UINT8* hc = gUsb.View.Hc[i];
    const UINT32 need = HC_STATE_RUNNING | HC_STATE_STARTED | HC_STATE_OWNED;
    if (HcType(hc) == Type && (HcState(hc) & need) == need) UsbCallHc(hc, HcOpProcessInterrupt);
  }
}

// The callback arguments are not used, so the controller type is fixed by which of these four
// wrappers was registered.
EFI_STATUS EFIAPI UhciSmi(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) { return ServiceType(USB_HC_UHCI), EFI_SUCCESS; }
EFI_STATUS EFIAPI OhciSmi(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) { return ServiceType(USB_HC_OHCI), EFI_SUCCESS; }
EFI_STATUS EFIAPI EhciSmi(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) { return ServiceType(USB_HC_EHCI), EFI_SUCCESS; }
EFI_STATUS EFIAPI XhciSmi(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) { return ServiceType(USB_HC_XHCI), EFI_SUCCESS; }

EFI_SMM_HANDLER_ENTRY_POINT2 HandlerOf(UINT8 Type) {
  switch (Type) {
    case USB_HC_UHCI: return UhciSmi;
    case USB_HC_OHCI: return OhciSmi;
    case USB_HC_EHCI: return EhciSmi;
    case USB_HC_XHCI: return XhciSmi;
    default: return nullptr;
  }
}

BOOLEAN SmiTimerEnabled(VOID) { return (MmioRead16(kSmiTimerControl) & 0x8000u) != 0; }

// --- Periodic SMI ----------------------------------------------------------------------
EFI_STATUS EFIAPI PeriodicSmi(EFI_HANDLE, CONST VOID*, VOID*, UINTN*) {
  if (gUsb.Disabled || gUsb.RequestWorkOff) return EFI_SUCCESS;
  UINT8* ga = gUsb.Global;
  if (UsbGet8(ga, GA_PERIODIC_MODE) == 2 && (UsbGet32(ga, GA_STATE) & USB_STATE_BOOT_OWNS_INPUT)) return EFI_SUCCESS;
  if (UsbCheckOrDisable() != EFI_SUCCESS) return EFI_SUCCESS;
  for (UINT32 i = 0; i < gUsb.View.HcCount; ++i) {
    UINT8* hc = gUsb.View.Hc[i];
    // A nonzero handle means that the controller has its own SMI and is left to ServiceType.
    if ((HcState(hc) & HC_STATE_RUNNING) && UsbGet64(hc, HC_SMI_HANDLE) == 0) UsbCallHc(hc, HcOpProcessInterrupt);
  }
  if (UsbGet32(gUsb.View.Global, GA_CONFIG) & USB_CFG_NO_PERIODIC_KEYBOARD) return EFI_SUCCESS;
  UINT8* keyboard = nullptr;
  const UINT64 list = UsbGet64(gUsb.View.Runtime, RA_KEYBOARD_LIST);
  const UINT32 kbdSlots = UsbGet8(gUsb.View.Global, GA_KEYBOARD_SLOTS);
  // The list holds 8-byte physical addresses and may have gaps; the first nonzero entry is taken.
  // A list address of 0 skips the loop.
  for (UINT32 i = 0; list != 0 && i < kbdSlots && keyboard == nullptr; ++i) {
    const UINT64 e = UsbGet64(PhysicalToPointer(list), i * 8);
    if (e != 0) keyboard = static_cast<UINT8*>(PhysicalToPointer(e));
  }
  // Fallback when the list gave nothing: the first present device of class 1 with bit 0x2 in its
  // HID kind. The search starts at slot 1.
  for (UINT32 slot = 1; keyboard == nullptr && slot < gUsb.View.DeviceSlots; ++slot) {
    UINT8* d = UsbDeviceRecord(slot);
    if ((UsbGet8(d, DR_STATE) & DR_PRESENT) && UsbGet8(d, DR_CLASS) == 1 && (UsbGet8(d, DR_HID_KIND) & 0x2))
      keyboard = d;
  }
  if (keyboard != nullptr) UsbKeyboardPeriodic(keyboard);
  return EFI_SUCCESS;
}

// The periodic SMI is optional, so a missing dispatcher, no fitting interval or a failed
// registration still returns EFI_SUCCESS.
EFI_STATUS RegisterPeriodic(VOID) {
  EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL* timer = nullptr;
  if (EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gEfiSmmPeriodicTimerDispatch2ProtocolGuid, nullptr,
                                                reinterpret_cast<VOID**>(&timer))))
    return EFI_SUCCESS;
  UINT64 tick = 0;
  UINT64* interval = nullptr;
  // Intervals arrive from longest to shortest, so the first that fits is the longest tick not
  // above the period. With 640000, 320000 and 150000 on offer, 150000 is chosen.
  while (!EFI_ERROR(timer->GetNextShorterInterval(timer, &interval)) && interval != nullptr) {
    if (*interval <= kPeriodicPeriod) {
      tick = *interval;
      break;
    }
  }
  if (tick == 0) return EFI_SUCCESS;
  // Read before Register, which may itself change the timer. A timer that was off is turned off
  // again below, whatever Register returned.
  const BOOLEAN wasEnabled = SmiTimerEnabled();
  EFI_SMM_PERIODIC_TIMER_REGISTER_CONTEXT context = {kPeriodicPeriod, tick};
  const EFI_STATUS status = timer->Register(timer, PeriodicSmi, &context, &gUsb.PeriodicHandle);
  if (!EFI_ERROR(status)) gUsb.PeriodicRegistered = TRUE;
  if (!wasEnabled) UsbChipsetSmiTimerOff();
  return EFI_SUCCESS;
}

// --- Hand-off notification --------------------------------------------------------------
VOID EFIAPI HandOffNotification(UINT32 Context) {
  // The hand-off runs before Disabled is set. Disabled is then set ahead of the null check, so the
  // handlers stop even when there is no global area.
  UsbHandOff(Context);
  gUsb.Disabled = TRUE;
  UINT8* ga = gUsb.Global;
  if (ga == nullptr) return;
  UsbPut32(ga, GA_STATE, UsbGet32(ga, GA_STATE) | USB_STATE_HANDED_OVER);
  ga[GA_LOCK_STATE_COPY] = ga[GA_LOCK_STATE];
  UsbChipsetSmiTimerOff();
}

VOID RegisterHandOff(USB_HANDOFF_NOTIFY_PROTOCOL* Notify) {
  if (Notify != nullptr && Notify->Register != nullptr) Notify->Register(HandOffNotification, USB_HANDOFF_CONTEXT);
}

// Covers a notify protocol that is installed after UsbRegisterControllerSmis has looked for it.
EFI_STATUS EFIAPI HandOffProtocolInstalled(CONST EFI_GUID*, VOID* Interface, EFI_HANDLE) {
  RegisterHandOff(static_cast<USB_HANDOFF_NOTIFY_PROTOCOL*>(Interface));
  return EFI_SUCCESS;
}

}  // namespace

VOID UsbChipsetSmiTimerOff(VOID) {
  MmioWrite16(kSmiTimerControl, static_cast<UINT16>(MmioRead16(kSmiTimerControl) & ~0x8000u));
  // The trigger is a two-bit field whose place depends on bit 29 of the select register: bits 30
  // and 31 when it is set, 28 and 29 when clear. With the bit set, 0xF0000000 becomes 0x30000000.
  const UINT32 mask = (MmioRead32(kSmiTimerSelect) & (1u << 29)) ? 0xC0000000u : 0x30000000u;
  MmioWrite32(kSmiTimerTrigger, MmioRead32(kSmiTimerTrigger) & ~mask);
}

EFI_STATUS UsbRegisterControllerSmis(VOID) {
  EFI_SMM_USB_DISPATCH2_PROTOCOL* usb = nullptr;
  USB_CONTROLLER_LIST_PROTOCOL* list = nullptr;
  EFI_STATUS status = gModule.Smst->SmmLocateProtocol(&gEfiSmmUsbDispatch2ProtocolGuid, nullptr,
                                                      reinterpret_cast<VOID**>(&usb));
  if (EFI_ERROR(status)) return status;
  if (!EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gUsbControllerListProtocolGuid, nullptr,
                                                 reinterpret_cast<VOID**>(&list)))) {
    // At most 16 records are visited, whatever Count says. A bad range or a disabled type skips
    // one record, while a failed allocation or USB registration ends the whole routine, before the
    // periodic and hand-off steps.
    const UINT32 count = list->Count < 16 ? list->Count : 16;
    for (UINT32 i = 0; i < count; ++i) {
      if (!UsbRangeOk(list->Records[i], HC_RECORD_SIZE)) continue;
      UINT8* hc = static_cast<UINT8*>(PhysicalToPointer(list->Records[i]));
      const UINT8 type = HcType(hc);
      if (!UsbTypeEnabled(type)) continue;
      // The dispatcher keeps the path: give it an SMRAM copy.
      VOID* path = AllocateCopyPool(HC_DEVICE_PATH_MAX, hc + HC_DEVICE_PATH);
      if (path == nullptr) return EFI_OUT_OF_RESOURCES;
      EFI_SMM_USB_REGISTER_CONTEXT context = {UsbLegacy, static_cast<EFI_DEVICE_PATH_PROTOCOL*>(path)};
      EFI_HANDLE handle = nullptr;
      status = usb->Register(usb, HandlerOf(type), &context, &handle);
      if (EFI_ERROR(status)) return status;
      // Storing the handle also takes this controller out of the polling in PeriodicSmi.
      UsbPut64(hc, HC_SMI_HANDLE, reinterpret_cast<UINT64>(handle));
      if (type == USB_HC_XHCI && UsbGet8(gUsb.Global, GA_XHCI_GPI_ENABLE) != 0) {
        EFI_SMM_GPI_DISPATCH2_PROTOCOL* gpi = nullptr;
        if (!EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gEfiSmmGpiDispatch2ProtocolGuid, nullptr,
                                                       reinterpret_cast<VOID**>(&gpi)))) {
          // Up to three GPIs lead to the same xHCI handler; 0xFFFFFFFF marks an unused entry. A
          // GPI that fails to register is passed over, as the controller already has its USB
          // registration.
          for (UINT32 g = 0; g < 3; ++g) {
            const UINT32 number = UsbGet32(gUsb.Global, GA_XHCI_GPI_NUMBERS + 4 * g);
            if (number == 0xFFFFFFFFu) continue;
            // The configuration decides how the dispatcher is told the GPI: number 5 goes out as 1
            // << 5 = 0x20 or as plain 5. Masking with 63 keeps the shift within 64 bits.
            EFI_SMM_GPI_REGISTER_CONTEXT gpiContext = {
                (UsbGet32(gUsb.Global, GA_CONFIG) & USB_CFG_GPI_AS_BIT) ? (static_cast<UINTN>(1) << (number & 63))
                                                                        : number};
            EFI_HANDLE gpiHandle = nullptr;
            gpi->Register(gpi, XhciSmi, &gpiContext, &gpiHandle);
          }
        }
      }
    }
  }
  const UINT32 config = UsbGet32(gUsb.Global, GA_CONFIG);
  // Both bits are required; one alone leaves the periodic SMI unregistered.
  if ((config & (USB_CFG_PERIODIC_TIMER | USB_CFG_SMI_TIMER_OFF_AT_HANDOFF)) ==
      (USB_CFG_PERIODIC_TIMER | USB_CFG_SMI_TIMER_OFF_AT_HANDOFF))
    RegisterPeriodic();
  USB_HANDOFF_NOTIFY_PROTOCOL* notify = nullptr;
  if (!EFI_ERROR(gModule.Smst->SmmLocateProtocol(&gUsbHandOffNotifyProtocolGuid, nullptr,
                                                 reinterpret_cast<VOID**>(&notify)))) {
    RegisterHandOff(notify);
  } else {
    VOID* registration = nullptr;
    // The protocol is not there yet, so HandOffProtocolInstalled finishes the registration once it
    // appears.
    gModule.Smst->SmmRegisterProtocolNotify(&gUsbHandOffNotifyProtocolGuid, HandOffProtocolInstalled, &registration);
  }
  return EFI_SUCCESS;
}
