// Periodic work common to every controller type: the polling entries of
// interrupt endpoints (operations 13 and 14), the repeat timer (16 and 17)
// and their service from interrupt processing. Each type supplies how its
// periodic schedule holds a polling transfer and the timer
// (HC_PERIODIC_OPS); the bookkeeping and the completion routines are here.
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/usb_runtime/hc/UsbHc.h"

UINT8* HcPollDevice(UINT8* Hc, UINT32 Slot) {
  UINT8* e = HcPollEntry(Hc, Slot);
  if (UsbGet8(e, PE_IN_USE) == 0) return nullptr;
  // The entry lives in memory the OS side can write: its record address is
  // used only when it names a record of the device table.
  const UINT64 devicePa = UsbGet64(e, PE_DEVICE);
  return UsbIsDeviceRecord(devicePa) ? static_cast<UINT8*>(PhysicalToPointer(devicePa)) : nullptr;
}

namespace {

constexpr UINT32 kMaxTicksPerService = 16;

VOID Drop(UINT8* Hc, UINT32 Slot, CONST HC_PERIODIC_OPS* Ops) {
  Ops->Unlink(Hc, Slot);
  ZeroMem(HcPollEntry(Hc, Slot), HC_POLL_ENTRY_SIZE);
}

}  // namespace

UINT64 HcStartPolling(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 PacketSize, UINT64 Callback,
                      CONST HC_PERIODIC_OPS* Ops) {
  if (!HcUsable(Hc) || (HcState(Hc) & HC_STATE_RUNNING) == 0) return HC_FAIL;
  if (DevicePa == 0 || !UsbIsDeviceRecord(DevicePa) || (Endpoint & 0x80) == 0 || (Endpoint & 0xF) == 0 ||
      PacketSize == 0 || PacketSize > HC_POLL_PACKET_MAX || Callback > 0xFF)
    return HC_FAIL;
  UINT32 free = HC_POLL_SLOTS;
  for (UINT32 i = 0; i < HC_POLL_SLOTS; ++i) {
    UINT8* e = HcPollEntry(Hc, i);
    if (UsbGet8(e, PE_IN_USE) == 0) {
      if (free == HC_POLL_SLOTS) free = i;
    } else if (UsbGet64(e, PE_DEVICE) == DevicePa && UsbGet8(e, PE_ENDPOINT) == Endpoint) {
      return HC_FAIL;  // already polled
    }
  }
  if (free == HC_POLL_SLOTS) return HC_FAIL;
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  UINT8* e = HcPollEntry(Hc, free);
  ZeroMem(e, HC_POLL_ENTRY_SIZE);
  UsbPut64(e, PE_DEVICE, DevicePa);
  UsbPut8(e, PE_CALLBACK, static_cast<UINT8>(Callback));
  UsbPut8(e, PE_ENDPOINT, static_cast<UINT8>(Endpoint));
  UsbPut16(e, PE_PACKET, static_cast<UINT16>(PacketSize));
  UsbPut8(e, PE_IN_USE, 1);
  if (Ops->Arm(Hc, free, device)) return HC_OK;
  ZeroMem(e, HC_POLL_ENTRY_SIZE);
  return HC_FAIL;
}

UINT64 HcStopPolling(UINT8* Hc, UINT64 DevicePa, CONST HC_PERIODIC_OPS* Ops) {
  if (!HcUsable(Hc)) return HC_FAIL;
  for (UINT32 i = 0; i < HC_POLL_SLOTS; ++i) {
    UINT8* e = HcPollEntry(Hc, i);
    if (UsbGet8(e, PE_IN_USE) != 0 && UsbGet64(e, PE_DEVICE) == DevicePa) Drop(Hc, i, Ops);
  }
  return HC_OK;
}

UINT64 HcStartRepeat(UINT8* Hc, CONST HC_PERIODIC_OPS* Ops) {
  if (!HcUsable(Hc) || (HcState(Hc) & HC_STATE_RUNNING) == 0) return HC_FAIL;
  UINT8* timer = HcPollBase(Hc) + HC_POLL_REPEAT;
  if (UsbGet8(timer, 0) == 0) {
    UsbPut8(timer, 0, 1);
    Ops->TimerArm(Hc);
  }
  return HC_OK;
}

UINT64 HcStopRepeat(UINT8* Hc, CONST HC_PERIODIC_OPS* Ops) {
  if (!HcUsable(Hc)) return HC_FAIL;
  UINT8* timer = HcPollBase(Hc) + HC_POLL_REPEAT;
  if (UsbGet8(timer, 0) != 0) {
    Ops->TimerUnlink(Hc);
    UsbPut8(timer, 0, 0);
  }
  return HC_OK;
}

VOID HcServicePeriodic(UINT8* Hc, CONST HC_PERIODIC_OPS* Ops) {
  for (UINT32 i = 0; i < HC_POLL_SLOTS; ++i) {
    if (UsbGet8(HcPollEntry(Hc, i), PE_IN_USE) == 0) continue;
    UINT8* device = HcPollDevice(Hc, i);
    if (device == nullptr) {
      Drop(Hc, i, Ops);
      continue;
    }
    UINT32 moved = 0;
    const HC_POLL_RESULT r = Ops->Check(Hc, i, device, &moved);
    if (r == HcPollPending) continue;
    UINT8* e = HcPollEntry(Hc, i);
    // The controller's count is outside data: never more than the packet.
    if (r == HcPollDone && moved <= UsbGet16(e, PE_PACKET) && moved <= HC_POLL_PACKET_MAX)
      UsbRunCallback(UsbGet8(e, PE_CALLBACK), Hc, device, HcPollBuffer(Hc, i), moved);
    // The completion routine may have stopped this polling; an endpoint
    // that cannot be polled any more (its ring went with its slot) is dropped.
    if (UsbGet8(e, PE_IN_USE) != 0 && HcPollDevice(Hc, i) == device && !Ops->Arm(Hc, i, device)) Drop(Hc, i, Ops);
  }
  // Periods that ended since the last service tick once each (a few at most
  // when interrupts came late).
  UINT8* timer = HcPollBase(Hc) + HC_POLL_REPEAT;
  for (UINT32 n = 0; n < kMaxTicksPerService && UsbGet8(timer, 0) != 0 && Ops->TimerDone(Hc); ++n) {
    Ops->TimerArm(Hc);
    UsbRepeatTimerTick(Hc);
  }
}

namespace {

CONST HC_PERIODIC_OPS* PeriodicOf(CONST UINT8* Hc) {
  static CONST HC_PERIODIC_OPS* CONST kByType[4] = {&gUhciPeriodic, &gOhciPeriodic, &gEhciPeriodic, &gXhciPeriodic};
  const UINT8 type = HcType(Hc);
  return HcBuiltInTable(type) != nullptr ? kByType[(type - USB_HC_UHCI) / 0x10] : nullptr;
}

}  // namespace

UINT64 HcStartPollingOperation(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 PacketSize, UINT64 Callback,
                               UINT64, UINT64) {
  CONST HC_PERIODIC_OPS* ops = Hc != nullptr ? PeriodicOf(Hc) : nullptr;
  return ops != nullptr ? HcStartPolling(Hc, DevicePa, Endpoint, PacketSize, Callback, ops) : HC_FAIL;
}

UINT64 HcStopPollingOperation(UINT8* Hc, UINT64 DevicePa, UINT64, UINT64, UINT64, UINT64, UINT64) {
  CONST HC_PERIODIC_OPS* ops = Hc != nullptr ? PeriodicOf(Hc) : nullptr;
  return ops != nullptr ? HcStopPolling(Hc, DevicePa, ops) : HC_FAIL;
}

UINT64 HcStartRepeatOperation(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  CONST HC_PERIODIC_OPS* ops = Hc != nullptr ? PeriodicOf(Hc) : nullptr;
  return ops != nullptr ? HcStartRepeat(Hc, ops) : HC_FAIL;
}

UINT64 HcStopRepeatOperation(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  CONST HC_PERIODIC_OPS* ops = Hc != nullptr ? PeriodicOf(Hc) : nullptr;
  return ops != nullptr ? HcStopRepeat(Hc, ops) : HC_FAIL;
}
