// OHCI host controller driver (type 0x20): operational registers, HCCA,
// endpoint descriptors and general transfer descriptors as the Open Host
// Controller Interface 1.0a defines them.
//
// Transfer area (128 KiB at HC_TRANSFER_AREA):
//   0x0000 control ED, 0x0010 bulk ED, 0x0020 interrupt ED (all 16-byte aligned)
//   0x0100 general TDs (up to 1008 x 16 bytes)
//   0x8000 bounce buffer (92 KiB, page aligned; one TD never crosses a page)
//   0x1F000 polling entries and the repeat timer (UsbHc.h)
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/usb_runtime/hc/UsbHc.h"

namespace {

constexpr UINT32 kControl = 0x04, kCommandStatus = 0x08, kInterruptStatus = 0x0C,
                 kInterruptEnable = 0x10, kInterruptDisable = 0x14, kHcca = 0x18, kControlHead = 0x20,
                 kBulkHead = 0x28, kFmInterval = 0x34, kPeriodicStart = 0x40, kRhDescriptorA = 0x48, kRhPort = 0x54,
                 kHceControl = 0x100;
// 0xB4 is the operational state (0x80) with the bulk (0x20), control (0x10) and periodic (0x04)
// lists on. 0x4C0 is the suspend state (0xC0) with remote wakeup enabled (0x400).
constexpr UINT32 kCtlOperationalLists = 0xB4, kCtlInterruptRouting = 0x100, kCtlSuspend = 0x4C0;
constexpr UINT32 kCmdReset = 0x1, kCmdControlFilled = 0x2, kCmdBulkFilled = 0x4;
constexpr UINT32 kIntWritebackDone = 0x2, kIntResumeDetect = 0x8, kIntUnrecoverable = 0x10, kIntRhsc = 0x40;
// Master enable (bit 31), ownership change (bit 30), root hub status change (bit 6) and done-queue
// writeback (bit 1).
constexpr UINT32 kEnableMask = 0xC0000042u;
// Root hub port status: reads and the write-1 commands.
constexpr UINT32 kPortCcs = 1u << 0, kPortPes = 1u << 1, kPortPss = 1u << 2, kPortPoci = 1u << 3,
                 kPortLsda = 1u << 9, kPortCsc = 1u << 16, kPortPesc = 1u << 17,
                 kPortOcic = 1u << 19, kPortPrsc = 1u << 20;
// In a port register a bit means one thing when read and another when written: bit 0 reads as
// connected but disables the port when a 1 is written. Zeros have no effect, so a command is
// written alone, without reading first.
constexpr UINT32 kWriteClearPortEnable = 1u << 0, kWriteSetPortReset = 1u << 4, kWriteSetPortPower = 1u << 8;
// Bits 16 to 20, each cleared by writing a 1 to it.
constexpr UINT32 kPortChangeBits = 0x1F0000u;

// ED and TD fields.
constexpr UINT32 kEdSkip = 1u << 14, kEdLowSpeed = 1u << 13, kEdHalted = 0x1, kEdCarry = 0x2;
// Rounding lets a short packet finish a TD without an error. kTdToggleFromTd makes the TD's own
// toggle bit count instead of the ED's carry.
constexpr UINT32 kTdRounding = 1u << 18, kTdNoInterrupt = 7u << 21, kTdToggleFromTd = 2u << 24;
constexpr UINT32 kDpSetup = 0, kDpOut = 1, kDpIn = 2;

constexpr UINT32 kCtlEd = 0x0000, kBulkEd = 0x0010, kTds = 0x0100, kBuffer = 0x8000;
// 0x7F00 bytes hold 2032 descriptors; one is kept back for the dummy tail that RunEd puts after
// the chain.
constexpr UINT32 kTdMax = (kBuffer - kTds) / 16 - 1;
constexpr UINT32 kBufferSize = HC_POLL_AREA - kBuffer;

constexpr UINT32 kResetWaitCount = 100, kResetWaitUs = 1;
constexpr UINT32 kPortResetWaitCount = 500, kPortResetWaitUs = 100;
// 5000 waits of 100 us give a transfer about half a second.
constexpr UINT32 kXferWaitCount = 5000, kXferWaitUs = 100;

CONST HC_PORT_BIT kPortBits[] = {
    {kPortCcs, PS_CONNECTED},       {kPortPes, PS_ENABLED},          {kPortPss, PS_SUSPENDED},
    {kPortPoci, PS_OVER_CURRENT},   {kPortLsda, PS_LOW_SPEED},       {kPortCsc, PS_CONNECT_CHANGE},
    {kPortPesc, PS_ENABLE_CHANGE},  {kPortOcic, PS_OVER_CURRENT_CHANGE}, {kPortPrsc, PS_RESET_CHANGE},
};

UINT8* Area(UINT8* Hc) { return HcTransferArea(Hc); }
// OHCI pointers are 32 bits wide, so the transfer area must lie below 4 GiB; a higher address
// would be cut off here.
UINT32 AreaPa(UINT8* Hc, UINT32 Offset) { return static_cast<UINT32>(HcTransferAreaPa(Hc) + Offset); }
UINT32 PortCount(UINT8* Hc) {
  // The low byte is the number of downstream ports. The limit of 15 is the most OHCI allows and
  // keeps PortReg within the port registers.
  const UINT32 n = HcRead32(Hc, kRhDescriptorA) & 0xFF;
  return n > 15 ? 15 : n;
}
// Ports count from 1: port 1 is at 0x54 and port 3 at 0x5C. Check with PortOk first, since port 0
// would give the register before them.
UINT32 PortReg(UINT64 Port) { return kRhPort + 4 * static_cast<UINT32>(Port - 1); }
BOOLEAN PortOk(UINT8* Hc, UINT64 Port) { return Port >= 1 && Port <= PortCount(Hc); }

UINT64 Start(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  // The shift drops the revision byte and leaves the class code: serial bus (0x0C), USB (0x03),
  // OHCI (0x10).
  if ((HcPciRead32(Hc, 0x08) >> 8) != 0x0C0310u) return HC_FAIL;
  // The low four bits of the base address register are flags, not address.
  UsbPut64(Hc, HC_REG_BASE, HcPciRead32(Hc, 0x10) & ~0xFu);
  // This must come before the first register access, because a window of size 0 refuses them all.
  if (HcRegSize(Hc) == 0) UsbPut32(Hc, HC_REG_SIZE, 0x1000);
  HcWrite32(Hc, kCommandStatus, kCmdReset);
  // The controller clears the reset bit itself when it has finished.
  if (!HcWait32(Hc, kCommandStatus, kCmdReset, 0, kResetWaitCount, kResetWaitUs)) return HC_FAIL;
  const UINT32 fi = HcRead32(Hc, kFmInterval) & 0x3FFF;
  // Largest data packet, in bit times, that may still start in a frame: with the usual interval of
  // 11999, (11999 - 210) * 6 / 7 = 10104. It goes in the upper half of the register.
  const UINT32 fsmps = (fi - 210) * 6 / 7;
  HcWrite32(Hc, kFmInterval, fi | (fsmps << 16));
  const UINT64 hcca = UsbGet64(Hc, HC_FRAME_LIST);
  // A cleared HCCA means 32 empty interrupt lists, so the controller finds no stray pointers once
  // the periodic list is switched on.
  ZeroMem(PhysicalToPointer(hcca), HC_HCCA_SIZE);
  HcWrite32(Hc, kHcca, static_cast<UINT32>(hcca));
  // Periodic work starts when 90% of the frame is left: 10799 for an interval of 11999.
  HcWrite32(Hc, kPeriodicStart, fi * 9 / 10);
  UINT8* area = Area(Hc);
  ZeroMem(area, kTds);
  // Clearing the polling area marks every polling entry unused and the repeat timer as not armed.
  ZeroMem(HcPollBase(Hc), HC_TRANSFER_AREA_SIZE - HC_POLL_AREA);
  // Both EDs start out skipped, so the controller passes over them until RunEd gives them work.
  UsbPut32(area, kCtlEd, kEdSkip);
  UsbPut32(area, kBulkEd, kEdSkip);
  HcWrite32(Hc, kControlHead, AreaPa(Hc, kCtlEd));
  HcWrite32(Hc, kBulkHead, AreaPa(Hc, kBulkEd));
  const BOOLEAN keepRouting = (UsbGet32(Hc, HC_OPTIONS) & HC_OPT_NO_SMI_ROUTING) != 0;
  // This write starts the controller, so the HCCA, the list heads and the EDs must be ready by
  // now.
  HcWrite32(Hc, kControl, keepRouting ? kCtlOperationalLists : (kCtlOperationalLists | kCtlInterruptRouting));
  HcWrite32(Hc, kInterruptEnable, kEnableMask);
  for (UINT32 p = 1; p <= PortCount(Hc); ++p) HcWrite32(Hc, PortReg(p), kWriteSetPortPower);
  // Set last: interrupt processing, polling and the repeat timer refuse to work without this flag.
  HcSetState(Hc, HC_STATE_RUNNING);
  UsbSetGlobalState(USB_STATE_CONTROLLER_STARTED);
  return HC_OK;
}

UINT64 Stop(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  for (UINT32 p = 1; p <= PortCount(Hc); ++p) HcWrite32(Hc, PortReg(p), kWriteClearPortEnable);
  // Zero switches off every list and puts the bus into the reset state.
  HcWrite32(Hc, kControl, 0);
  const UINT64 runtime = UsbGet64(UsbGlobalArea(), GA_RUNTIME_AREA);
  const UINT64 desc = runtime != 0 ? UsbGet64(PhysicalToPointer(runtime), RA_DESC_B) : 0;
  // The wait comes from a platform table, and is left out when the runtime area or the table is
  // missing.
  if (desc != 0) UsbDelayMs(UsbGet8(PhysicalToPointer(desc), DESCB_OHCI_STOP_WAIT_MS));
  HcWrite32(Hc, kInterruptDisable, 0xFFFFFFFFu);
  HcWrite32(Hc, kHceControl, 0);
  HcClearState(Hc, HC_STATE_RUNNING);
  return HC_OK;
}

UINT64 PortStatus(UINT8* Hc, UINT64 Port, UINT64 ClearChanges, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || !PortOk(Hc, Port)) return HC_FAIL;
  const UINT32 v = HcRead32(Hc, PortReg(Port));
  // Mapped from the value read before the clear, so the caller still sees the changes that the
  // next line acknowledges.
  const UINT16 s = HcMapPortBits(v, kPortBits, sizeof kPortBits / sizeof kPortBits[0]);
  // Only the change bits are written back. Writing all of v would turn status into commands: for a
  // connected port, bit 0 would disable it.
  if (ClearChanges && (v & kPortChangeBits)) HcWrite32(Hc, PortReg(Port), v & kPortChangeBits);
  return s;
}

UINT64 DisablePort(UINT8* Hc, UINT64 Port, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || !PortOk(Hc, Port)) return HC_FAIL;
  HcWrite32(Hc, PortReg(Port), kWriteClearPortEnable);
  return HC_OK;
}

UINT64 ResetPort(UINT8* Hc, UINT64 Port, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || !PortOk(Hc, Port)) return HC_FAIL;
  HcWrite32(Hc, PortReg(Port), kWriteSetPortReset);
  UsbDelayMs(10);
  // The controller sets the reset change bit when it ends the reset signal. The wait allows
  // another 50 ms after the fixed 10 ms.
  if (!HcWait32(Hc, PortReg(Port), kPortPrsc, kPortPrsc, kPortResetWaitCount, kPortResetWaitUs)) return HC_FAIL;
  // Acknowledged here so that the next reset waits for a new completion and not this one.
  HcWrite32(Hc, PortReg(Port), kPortPrsc);
  UsbDelayMs(3);
  return HC_OK;
}

UINT64 DisableInterrupts(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  // Only the master enable is cleared; the single enable bits keep their values.
  HcWrite32(Hc, kInterruptDisable, 0x80000000u);
  return HC_OK;
}

UINT64 EnableInterrupts(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  HcWrite32(Hc, kInterruptEnable, kEnableMask);
  return HC_OK;
}

UINT64 ProcessInterrupt(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || (HcState(Hc) & HC_STATE_RUNNING) == 0) return HC_FAIL;
  // Causes that are not enabled are masked out, so they are neither handled nor acknowledged here.
  const UINT32 status = HcRead32(Hc, kInterruptStatus) & HcRead32(Hc, kInterruptEnable);
  // The driver finds finished work in its own EDs, not in the done queue.
  HcWrite32(Hc, kInterruptStatus, status);
  // Runs whatever the cause was, as the polling entries and the timer are judged by their own
  // descriptors. The status was acknowledged first, so work that finishes from now on raises a new
  // interrupt.
  HcServicePeriodic(Hc, &gOhciPeriodic);
  // The status bit does not say which port changed, so each port is asked. UsbHandlePortChange
  // clears the port's change bits when it reads the status.
  if (status & kIntRhsc) {
    for (UINT8 p = 1; p <= PortCount(Hc); ++p)
      if (HcRead32(Hc, PortReg(p)) & kPortCsc) UsbHandlePortChange(Hc, 0, p, TRUE);
  }
  return HC_OK;
}

// --- Transfers -------------------------------------------------------------------------
struct TdChain {
  UINT8* area;
  UINT32 areaPa;
  UINT32 count = 0;
  BOOLEAN Add(UINT32 Dp, UINT32 Toggle, UINT32 BufferPa, UINT32 Length) {
    // Leaves the slot after the last TD free for the dummy tail.
    if (count >= kTdMax) return FALSE;
    UINT8* td = area + kTds + count * 16;
    UINT32 flags = kTdRounding | kTdNoInterrupt | (Dp << 19);
    // 0 or 1 forces that toggle, as control stages need; any other value leaves the toggle to the
    // ED's carry, as bulk data needs.
    if (Toggle <= 1) flags |= kTdToggleFromTd | (Toggle << 24);
    // Condition code 0xF marks a TD the controller has not handled yet.
    UsbPut32(td, 0, flags | (0xFu << 28));
    UsbPut32(td, 4, Length == 0 ? 0 : BufferPa);
    // Points to the next slot before it is filled. After the last Add that slot is the dummy tail,
    // so no link needs correcting later.
    UsbPut32(td, 8, areaPa + kTds + (count + 1) * 16);
    // The end address is that of the last byte, not one past it: 8 bytes at 0x10000 end at
    // 0x10007. An empty TD has both addresses 0.
    UsbPut32(td, 12, Length == 0 ? 0 : BufferPa + Length - 1);
    ++count;
    return TRUE;
  }
  UINT32 TailPa() const { return areaPa + kTds + count * 16; }  // the dummy TD after the last
};

// An ED at work: done when its head reaches the dummy tail with no data TD
// in error (9, data underrun, is a short packet with rounding), failed
// when the controller halted the ED.
struct EdWatch {
  CONST UINT8* area;
  UINT32 ed, tailPa, firstData, dataCount;
};

HC_POLL_RESULT CheckEd(UINT8*, VOID* Context) {
  EdWatch* w = static_cast<EdWatch*>(Context);
  const UINT32 head = UsbGet32(w->area, w->ed + 8);
  // Tested first, because a halted ED keeps its head and would otherwise look pending until the
  // time runs out.
  if (head & kEdHalted) return HcPollFailed;
  // The low four bits of the head hold the halt and carry flags, not address.
  if ((head & ~0xFu) != w->tailPa) return HcPollPending;
  // Only the data TDs are examined; an error in a setup or status stage halts the ED and was
  // caught above.
  for (UINT32 i = w->firstData; i < w->firstData + w->dataCount; ++i) {
    const UINT32 cc = UsbGet32(w->area + kTds + i * 16, 0) >> 28;
    if (cc != 0 && cc != 9) return HcPollFailed;
  }
  return HcPollDone;
}

// Runs the chain on an ED until the controller has retired every TD (head
// reaches the dummy tail) or halts the ED; 0 on success, -1 on an error.
INT64 RunEd(UINT8* Hc, UINT32 Ed, UINT32 EdFlags, TdChain& Chain, UINT32 FirstData, UINT32 DataCount,
            UINT32 Filled, UINT32 HeadReg) {
  UINT8* area = Chain.area;
  ZeroMem(area + kTds + Chain.count * 16, 16);  // the dummy tail TD
  // Has to be read before the head is overwritten: it is the toggle that a bulk chain goes on
  // with.
  const UINT32 carry = UsbGet32(area, Ed + 8) & kEdCarry;
  UsbPut32(area, Ed + 0, EdFlags);
  UsbPut32(area, Ed + 4, Chain.TailPa());
  UsbPut32(area, Ed + 8, (Chain.areaPa + kTds) | carry);
  UsbPut32(area, Ed + 12, 0);
  HcWrite32(Hc, HeadReg, Chain.areaPa + Ed);
  // Tells the controller that the list has work. The descriptors must be complete by now, since it
  // may fetch them at once.
  HcWrite32(Hc, kCommandStatus, Filled);
  EdWatch watch = {area, Ed, Chain.TailPa(), FirstData, DataCount};
  const HC_POLL_RESULT r = HcPollTransfer(Hc, kInterruptStatus, 4, kIntUnrecoverable, CheckEd, &watch,
                                          kXferWaitCount, kXferWaitUs);
  const INT64 result = r == HcPollDone ? 0 : -1;
  // Set after success and failure alike, so the controller leaves this ED alone until the next
  // transfer.
  UsbPut32(area, Ed + 0, UsbGet32(area, Ed + 0) | kEdSkip);
  if (HcRead32(Hc, kInterruptStatus) & kIntWritebackDone) HcWrite32(Hc, kInterruptStatus, kIntWritebackDone);
  return result;
}

// Address in bits 0-6, endpoint in bits 7-10, packet size from bit 16: address 5, endpoint 2 and
// 64 bytes give 0x00400105. The direction bits stay 0, which takes the direction from each TD;
// ArmPoll and ArmTimer add their own.
UINT32 EdFlags(CONST UINT8* Device, UINT8 Endpoint, UINT32 MaxPacket) {
  UINT32 f = (UsbGet8(Device, DR_ADDRESS) & 0x7F) | (static_cast<UINT32>(Endpoint & 0xF) << 7) | (MaxPacket << 16);
  if (UsbGet8(Device, DR_SPEED) == USB_SPEED_LOW) f |= kEdLowSpeed;
  return f;
}

UINT32 MaxPacket0(CONST UINT8* Device) {
  const UINT8 mps = UsbGet8(Device, DR_MAX_PACKET0);
  // A size of 0 means it is not known yet; 8 is the smallest endpoint 0 packet, so each device
  // accepts it.
  return mps == 0 ? 8u : mps;
}

// Bytes a finished TD moved: asked - left, where left = BE - CBP + 1 when CBP != 0.
UINT32 MovedBy(CONST UINT8* Td, UINT32 Asked) {
  const UINT32 cbp = UsbGet32(Td, 4), be = UsbGet32(Td, 12);
  // The controller zeroes the buffer pointer once the whole buffer is used. Otherwise, with 64
  // bytes asked, a pointer of 0x10012 and an end of 0x1003F, 46 are left and 18 moved.
  if (cbp == 0) return Asked;
  const UINT32 left = be - cbp + 1;
  // More left than asked for makes no sense, so it counts as nothing moved and the subtraction
  // cannot wrap.
  return left > Asked ? 0 : Asked - left;
}

INT64 Collect(UINT8* area, UINT32 First, UINT32 Count, CONST UINT32* Asked) {
  INT64 moved = 0;
  for (UINT32 i = 0; i < Count; ++i) {
    CONST UINT8* td = area + kTds + (First + i) * 16;
    const UINT32 n = MovedBy(td, Asked[i]);
    moved += n;
    // The data ends at the first short TD, so later ones add nothing: 4096 of 4096 and then 100 of
    // 4096 make 4196.
    if (n < Asked[i]) break;
  }
  return moved;
}

UINT64 ControlTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Request, UINT64 Index, UINT64 Value, UINT64 BufferPa,
                       UINT64 Length) {
  // At most one page of data, because the data stage is a single TD.
  if (!HcUsable(Hc) || DevicePa == 0 || Length > 4096) return HC_XFER_RESULT(HC_FAIL, 0);
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  UINT8* area = Area(Hc);
  const BOOLEAN in = (Request & 0x80) != 0;
  const UINT32 length = static_cast<UINT32>(Length);
  // Index comes before Value in this operation's arguments, but UsbBuildSetup takes Value first.
  UsbBuildSetup(area + kBuffer, static_cast<UINT16>(Request), static_cast<UINT16>(Value), static_cast<UINT16>(Index),
                static_cast<UINT16>(length));
  UINT8* data = area + kBuffer + 0x1000;  // its own page
  if (!in) UsbCopyFromPhysical(data, BufferPa, length);
  TdChain chain{area, AreaPa(Hc, 0)};
  chain.Add(kDpSetup, 0, AreaPa(Hc, kBuffer), 8);
  UINT32 asked[1] = {length};
  // The data stage starts with toggle 1. One TD covers all its packets, and the controller
  // alternates the toggle between them.
  if (length > 0) chain.Add(in ? kDpIn : kDpOut, 1, AreaPa(Hc, kBuffer + 0x1000), length);
  // The status stage is an empty packet with toggle 1 in the opposite direction to the data;
  // without data it is IN.
  chain.Add(in ? kDpOut : kDpIn, 1, 0, 0);
  const INT64 ok = RunEd(Hc, kCtlEd, EdFlags(device, 0, MaxPacket0(device)), chain, 1, length > 0 ? 1 : 0,
                         kCmdControlFilled, kControlHead);
  if (ok < 0) return HC_XFER_RESULT(HC_FAIL, 0);
  const INT64 moved = length > 0 ? Collect(area, 1, 1, asked) : 0;
  return UsbTransferDone(in, BufferPa, data, moved, length);
}

UINT64 DataTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT32 MaxPacket, UINT64 BufferPa, UINT64 Length,
                    UINT32 Ed, UINT32 Filled, UINT32 HeadReg) {
  if (!HcUsable(Hc) || DevicePa == 0 || Length > kBufferSize || MaxPacket == 0 || MaxPacket > 1023)
    return HC_XFER_RESULT(HC_FAIL, 0);
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  UINT8* area = Area(Hc);
  const BOOLEAN in = (Endpoint & 0x80) != 0;
  const UINT8 ep = static_cast<UINT8>(Endpoint & 0xF);
  // IN endpoints use bits 0-15 and OUT endpoints bits 16-31, so endpoint 2 OUT is bit 18.
  const UINT32 toggleBit = in ? (1u << ep) : (1u << (ep + 16));
  const UINT32 length = static_cast<UINT32>(Length);
  if (!in) UsbCopyFromPhysical(area + kBuffer, BufferPa, length);
  // The ED's toggle carry holds the endpoint's toggle between transfers.
  UINT32 toggles = UsbGet32(device, DR_TOGGLES);
  // This ED serves many endpoints, so the carry left by the last one is replaced before RunEd
  // picks it up.
  UsbPut32(area, Ed + 8, (toggles & toggleBit) ? kEdCarry : 0);
  TdChain chain{area, AreaPa(Hc, 0)};
  UINT32 asked[24];
  UINT32 at = 0, n = 0;
  // The body runs once even for length 0, which sends a zero-length packet. 10000 bytes become
  // 4096 + 4096 + 1808, and as the buffer starts on a page boundary no piece crosses a page. The
  // full buffer needs 23 pieces, within the 24 places.
  do {
    const UINT32 chunk = length - at < 4096 ? length - at : 4096;
    if (n >= 24 || !chain.Add(in ? kDpIn : kDpOut, 2, AreaPa(Hc, kBuffer + at), chunk))
      return HC_XFER_RESULT(HC_FAIL, 0);
    asked[n++] = chunk;
    at += chunk;
  } while (at < length);
  const INT64 ok = RunEd(Hc, Ed, EdFlags(device, ep, MaxPacket), chain, 0, n, Filled, HeadReg);
  const UINT32 carry = UsbGet32(area, Ed + 8) & kEdCarry;
  // Saved before the result is judged, since packets that went through before an error have moved
  // the toggle too.
  UsbPut32(device, DR_TOGGLES, carry ? (toggles | toggleBit) : (toggles & ~toggleBit));
  if (ok < 0) return HC_XFER_RESULT(HC_FAIL, 0);
  const INT64 moved = Collect(area, 0, n, asked);
  return UsbTransferDone(in, BufferPa, area + kBuffer, moved, length);
}

UINT64 BulkTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 BufferPa, UINT64 Length, UINT64, UINT64) {
  // 64 bytes is the largest bulk packet at full speed.
  return DataTransfer(Hc, DevicePa, Endpoint, 64, BufferPa, Length, kBulkEd, kCmdBulkFilled, kBulkHead);
}

// An interrupt transfer runs once on the bulk list position (the periodic
// list serves the polling of the class drivers).
UINT64 InterruptTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 PacketSize, UINT64 BufferPa,
                         UINT64 Length, UINT64) {
  return DataTransfer(Hc, DevicePa, Endpoint, static_cast<UINT32>(PacketSize), BufferPa, Length, kBulkEd,
                      kCmdBulkFilled, kBulkHead);
}

// --- Periodic work ---------------------------------------------------------------------------
// Each polling entry has an interrupt ED (+0), its TD (+16) and the dummy
// tail TD (+32) in its schedule slot. Every entry of the HCCA interrupt
// table leads to the same chain: the armed interrupt EDs (polled each
// frame), then the repeat timer's isochronous ED, which carries one
// zero-length OUT packet to address 127, endpoint 15 in the frame the
// driver names, 16 frames on (isochronous: no handshake, so it completes
// whether or not anything listens).
constexpr UINT32 kEdDirIn = 2u << 11, kEdDirOut = 1u << 11, kEdIsochronous = 1u << 15;
constexpr UINT32 kFmNumber = 0x3C;
constexpr UINT8 kTimerAddress = 127, kTimerEndpoint = 15;

UINT32 PollEdPa(UINT8* Hc, UINT32 Slot) { return static_cast<UINT32>(HcPollSchedulePa(Hc, Slot)); }
// The table is the start of the HCCA: 32 list heads, of which the controller follows one per
// frame.
UINT32* InterruptTable(UINT8* Hc) { return static_cast<UINT32*>(PhysicalToPointer(UsbGet64(Hc, HC_FRAME_LIST))); }
BOOLEAN TimerArmed(UINT8* Hc) { return UsbGet8(HcPollBase(Hc) + HC_POLL_REPEAT, 0) != 0; }

// Interrupt table -> armed interrupt EDs -> timer ED (when armed).
VOID LinkPeriodic(UINT8* Hc) {
  // The chain is built from its end, so each ED can point to one already known. With slots 0 and 2
  // and the timer armed it runs 0, 2, timer.
  UINT32 next = TimerArmed(Hc) ? static_cast<UINT32>(HcRepeatSchedulePa(Hc)) : 0;
  for (UINT32 i = HC_POLL_SLOTS; i-- > 0;) {
    if (UsbGet8(HcPollEntry(Hc, i), PE_IN_USE) == 0) continue;
    UsbPut32(HcPollSchedule(Hc, i), 12, next);
    next = PollEdPa(Hc, i);
  }
  UINT32* table = InterruptTable(Hc);
  // With nothing armed this stores 0, an empty list, in all 32 entries.
  for (UINT32 i = 0; i < 32; ++i) table[i] = next;
}

BOOLEAN ArmPoll(UINT8* Hc, UINT32 Slot, UINT8* Device) {
  UINT8* e = HcPollEntry(Hc, Slot);
  UINT8* ed = HcPollSchedule(Hc, Slot);
  const UINT32 packet = UsbGet16(e, PE_PACKET);
  const UINT32 edPa = PollEdPa(Hc, Slot), tdPa = edPa + 16, tailPa = edPa + 32;
  const UINT32 buffer = static_cast<UINT32>(HcPollBufferPa(Hc, Slot));
  // Skip is set while the TD is rebuilt, and lifted below once head and tail are in place.
  UsbPut32(ed, 0, EdFlags(Device, UsbGet8(e, PE_ENDPOINT), packet) | kEdDirIn | kEdSkip);
  ZeroMem(ed + 32, 16);
  // The no-interrupt code that TdChain uses is left out here, so a finished poll raises the
  // writeback interrupt that leads to HcServicePeriodic.
  UsbPut32(ed + 16, 0, kTdRounding | (kDpIn << 19) | (0xFu << 28));  // toggle from the ED's carry
  UsbPut32(ed + 16, 4, buffer);
  UsbPut32(ed + 16, 8, tailPa);
  // The end address is inclusive; HcStartPolling has already refused a packet size of 0.
  UsbPut32(ed + 16, 12, buffer + packet - 1);
  UsbPut32(ed, 4, tailPa);
  // Rearming keeps the toggle the controller left in the head but drops the halt flag, so an
  // endpoint that failed can run again.
  UsbPut32(ed, 8, tdPa | (UsbGet32(ed, 8) & kEdCarry));
  UsbPut32(ed, 0, UsbGet32(ed, 0) & ~kEdSkip);
  // Links only entries marked in use, which is why HcStartPolling sets that mark before it arms.
  LinkPeriodic(Hc);
  return TRUE;
}

VOID UnlinkPoll(UINT8* Hc, UINT32 Slot) {
  UINT8* ed = HcPollSchedule(Hc, Slot);
  UsbPut32(ed, 0, UsbGet32(ed, 0) | kEdSkip);
  // The mark goes before the relink, because LinkPeriodic would otherwise put this ED back into
  // the chain.
  UsbPut8(HcPollEntry(Hc, Slot), PE_IN_USE, 0);
  LinkPeriodic(Hc);
}

HC_POLL_RESULT CheckPoll(UINT8* Hc, UINT32 Slot, UINT8*, UINT32* Moved) {
  CONST UINT8* ed = HcPollSchedule(Hc, Slot);
  const UINT32 head = UsbGet32(ed, 8);
  if (head & kEdHalted) return HcPollFailed;
  // The head has not reached the dummy TD at +32, so the packet is still outstanding.
  if ((head & ~0xFu) != PollEdPa(Hc, Slot) + 32) return HcPollPending;
  CONST UINT8* td = ed + 16;
  const UINT32 cc = UsbGet32(td, 0) >> 28;
  if (cc != 0 && cc != 9) return HcPollFailed;
  *Moved = MovedBy(td, UsbGet16(HcPollEntry(Hc, Slot), PE_PACKET));
  return HcPollDone;
}

// Isochronous TD (32 bytes): 0 starting frame (0-15), DI, frame count,
// condition code; 4 buffer page; 8 next TD; 12 buffer end; 16 offset /
// packet status words. One zero-length packet: end one below the start.
VOID ArmTimer(UINT8* Hc) {
  UINT8* ed = HcRepeatSchedule(Hc);
  UINT8* td = ed + 32;
  // The ED is at +0, the TD at +32 and the dummy tail at +64; isochronous TDs are 32 bytes long
  // and need that alignment.
  const UINT32 edPa = static_cast<UINT32>(HcRepeatSchedulePa(Hc)), tdPa = edPa + 32, tailPa = edPa + 64;
  const UINT32 page = edPa & ~0xFFFu;
  // The frame counter has 16 bits, so the sum wraps with it: 0xFFF8 plus 16 frames is frame
  // 0x0008.
  const UINT32 frame = (HcRead32(Hc, kFmNumber) + HC_REPEAT_FRAMES) & 0xFFFF;
  ZeroMem(ed + 64, 32);
  UsbPut32(td, 0, frame | (0xFu << 28));
  UsbPut32(td, 4, page);
  UsbPut32(td, 8, tailPa);
  UsbPut32(td, 12, page - 1);
  UsbPut32(td, 16, 0xE000u);
  UsbPut32(ed, 0, kTimerAddress | (static_cast<UINT32>(kTimerEndpoint) << 7) | kEdDirOut | kEdIsochronous | (8u << 16));
  UsbPut32(ed, 4, tailPa);
  UsbPut32(ed, 8, tdPa);
  // The timer ED ends the chain, so nothing follows it.
  UsbPut32(ed, 12, 0);
  LinkPeriodic(Hc);
}

VOID UnlinkTimer(UINT8* Hc) {
  UsbPut32(HcRepeatSchedule(Hc), 0, UsbGet32(HcRepeatSchedule(Hc), 0) | kEdSkip);
  // Cleared here although HcStopRepeat clears it again later: LinkPeriodic reads this flag to
  // decide whether the timer ED stays in the chain.
  UsbPut8(HcPollBase(Hc) + HC_POLL_REPEAT, 0, 0);
  LinkPeriodic(Hc);
}

BOOLEAN TimerDone(UINT8* Hc) {
  CONST UINT8* ed = HcRepeatSchedule(Hc);
  // Done means the head has moved on to the dummy TD at +64, with the flag bits masked off.
  return (UsbGet32(ed, 8) & ~0xFu) == static_cast<UINT32>(HcRepeatSchedulePa(Hc)) + 64;
}


UINT64 GlobalSuspend(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || (HcState(Hc) & HC_STATE_RUNNING) == 0) return HC_FAIL;
  if ((HcRead32(Hc, kControl) & 0xC0) != 0x80) return HC_FAIL;  // only from the operational state
  HcWrite32(Hc, kInterruptEnable, kIntResumeDetect);
  UsbDelayMs(40);
  // Replaces the whole register, so the list enables and the interrupt routing go off with the
  // change of state.
  HcWrite32(Hc, kControl, kCtlSuspend);
  UsbDelayMs(20);
  // From here on, interrupt processing and new polling refuse to work, because they need the
  // running flag.
  HcClearState(Hc, HC_STATE_RUNNING);
  HcSetState(Hc, HC_STATE_SUSPENDED);
  return HC_OK;
}

UINT64 SmiRouting(UINT8* Hc, UINT64 On, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || UsbGet64(Hc, HC_SMI_HANDLE) == 0) return HC_FAIL;
  const UINT32 v = HcRead32(Hc, kControl);
  // Changes the routing bit alone and keeps the state and list enables.
  HcWrite32(Hc, kControl, On ? (v | kCtlInterruptRouting) : (v & ~kCtlInterruptRouting));
  return HC_OK;
}

}  // namespace

// Filled by position: arm, unlink and check a poll, then arm, unlink and check the timer.
CONST HC_PERIODIC_OPS gOhciPeriodic = {ArmPoll, UnlinkPoll, CheckPoll, ArmTimer, UnlinkTimer, TimerDone};

// The position in the list is the operation number, so ResetPort must stay at 20 and the polling
// pair at 13 and 14. Empty places are operations this driver does not offer; PortOp and
// HcFillDriverTable turn them into HC_FAIL.
CONST HC_DRIVER_TABLE gOhciDriverTable = {
    USB_HC_OHCI,
    {0},
    {Start, Stop, HcEnumerateRootPorts, DisableInterrupts, EnableInterrupts, ProcessInterrupt, PortStatus,
     DisablePort, nullptr, ControlTransfer, BulkTransfer, nullptr, InterruptTransfer, HcStopPollingOperation,
     HcStartPollingOperation, nullptr, HcStopRepeatOperation, HcStartRepeatOperation, nullptr, nullptr, ResetPort,
     nullptr, GlobalSuspend, SmiRouting}};
