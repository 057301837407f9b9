// UHCI host controller driver (type 0x10): I/O registers, frame list, queue
// heads and transfer descriptors as the UHCI design guide defines them.
//
// Transfer area (128 KiB at HC_TRANSFER_AREA):
//   0x0000 interrupt QH (head of every frame), 0x0010 control QH, 0x0020 bulk QH
//   0x1000 TDs of the transfer in progress (up to 1536)
//   0x8000 bounce buffer of the transfer in progress (92 KiB)
//   0x1F000 polling entries and the repeat timer (UsbHc.h)
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/usb_runtime/hc/UsbHc.h"

namespace {

// Registers.
constexpr UINT32 kUsbCmd = 0x00, kUsbSts = 0x02, kUsbIntr = 0x04, kFlBaseAdd = 0x08, kPortSc = 0x10;
// kCmdRun and kCmdGlobalSuspend exclude each other: GlobalSuspend waits for the halt before it
// sets the suspend bit.
constexpr UINT16 kCmdRun = 0x0001, kCmdGlobalReset = 0x0004, kCmdGlobalSuspend = 0x0008, kCmdConfigure = 0x0040,
                 kCmdMaxPacket64 = 0x0080;
// Status bits are write-one-to-clear, so acknowledging an event means writing its bit as 1; zeros
// leave the other events pending.
constexpr UINT16 kStsInterrupt = 0x0001, kStsError = 0x0002, kStsHostError = 0x0008, kStsProcessError = 0x0010,
                 kStsHalted = 0x0020;
constexpr UINT16 kIntrIoc = 0x0004;
constexpr UINT16 kPortConnected = 0x0001, kPortConnectChange = 0x0002, kPortEnabled = 0x0004,
                 kPortEnableChange = 0x0008, kPortLowSpeed = 0x0100, kPortReset = 0x0200,
                 kPortSuspend = 0x1000;
// Change bits in a port register clear when written as 1. A read-modify-write must therefore mask
// them out, or it silently acknowledges a change that has not been reported yet.
constexpr UINT16 kPortWriteClear = kPortConnectChange | kPortEnableChange;
constexpr UINT32 kPortCount = 2;
constexpr UINT32 kLegacySupport = 0xC0;
constexpr UINT16 kLegacySmiEnable = 0x0010, kLegacyPirqEnable = 0x2000;

// Frame-list and link pointers.
constexpr UINT32 kLinkTerminate = 0x1, kLinkQh = 0x2, kLinkDepth = 0x4;
// TD control/status.
constexpr UINT32 kTdActive = 1u << 23, kTdStalled = 1u << 22, kTdBufferError = 1u << 21, kTdBabble = 1u << 20,
                 kTdCrcTimeout = 1u << 18, kTdBitstuff = 1u << 17, kTdIoc = 1u << 24,
                 kTdLowSpeed = 1u << 26, kTdErrorCount3 = 3u << 27;
// Any of these bits in a TD makes CheckTds, CheckPoll and the acknowledged-packet count treat that
// TD as failed.
constexpr UINT32 kTdErrors = kTdStalled | kTdBufferError | kTdBabble | kTdCrcTimeout | kTdBitstuff;
constexpr UINT8 kPidSetup = 0x2D, kPidIn = 0x69, kPidOut = 0xE1;

// Transfer-area layout.
constexpr UINT32 kIntQh = 0x0000, kCtlQh = 0x0010, kBulkQh = 0x0020, kXferTds = 0x1000, kXferBuffer = 0x8000;
// A TD takes 16 bytes, so the room is (0x8000 - 0x1000) / 16 = 1792 TDs; TdBuilder::Add refuses
// more, since the next one would overwrite the bounce buffer.
constexpr UINT32 kXferTdMax = (kXferBuffer - kXferTds) / 16;
constexpr UINT32 kXferBufferSize = HC_POLL_AREA - kXferBuffer;

// Waits.
constexpr UINT32 kHaltWaitCount = 500, kHaltWaitUs = 100;
// 5000 waits of 100 us bound a synchronous transfer to about 500 ms; the halt wait above comes to
// about 50 ms.
constexpr UINT32 kXferWaitCount = 5000, kXferWaitUs = 100;

CONST HC_PORT_BIT kPortBits[] = {
    {kPortConnected, PS_CONNECTED},           {kPortEnabled, PS_ENABLED},
    {kPortSuspend, PS_SUSPENDED},             {kPortConnectChange, PS_CONNECT_CHANGE},
    {kPortEnableChange, PS_ENABLE_CHANGE},    {kPortLowSpeed, PS_LOW_SPEED},
};

UINT8* Area(UINT8* Hc) { return HcTransferArea(Hc); }
// Link pointers, TD buffers and the frame-list base are 32-bit fields, so the transfer area must
// lie below 4 GiB for this cast to keep the whole address.
UINT32 AreaPa(UINT8* Hc, UINT32 Offset) { return static_cast<UINT32>(HcTransferAreaPa(Hc) + Offset); }

// Brings the controller from any state to running: check the PCI class, quiet the ports, halt,
// global reset, build the schedule, then set the run bit. HC_FRAME_LIST must already hold the
// physical address of a 1024-entry list. Fails if the function is not UHCI or does not halt in
// time.
UINT64 Start(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  // The shift drops the revision byte, leaving class 0x0C, subclass 0x03 and interface 0x00, which
  // is the PCI code for UHCI.
  if ((HcPciRead32(Hc, 0x08) >> 8) != 0x0C0300u) return HC_FAIL;
  // The I/O base sits in the BAR at 0x20; the mask strips the low flag bits that mark it as I/O
  // space.
  const UINT32 io = HcPciRead32(Hc, 0x20) & 0xFFFCu;
  UsbPut64(Hc, HC_REG_BASE, io);
  if (HcRegSize(Hc) == 0) UsbPut32(Hc, HC_REG_SIZE, 0x20);
  // Keeps legacy SMIs off while the schedule is rebuilt; they are turned back on near the end
  // unless the options forbid it.
  HcPciWrite16(Hc, kLegacySupport, static_cast<UINT16>(HcPciRead16(Hc, kLegacySupport) & ~kLegacySmiEnable));
  // Change bits are written as 0 here, so disabling a port does not acknowledge a pending change.
  for (UINT32 p = 0; p < kPortCount; ++p)
    HcWrite16(Hc, kPortSc + 2 * p, static_cast<UINT16>(HcRead16(Hc, kPortSc + 2 * p) & ~(kPortEnabled | kPortWriteClear)));
  if ((HcRead16(Hc, kUsbSts) & kStsHalted) == 0) {
    HcWrite16(Hc, kUsbCmd, static_cast<UINT16>(HcRead16(Hc, kUsbCmd) & ~kCmdRun));
    if (!HcWait16(Hc, kUsbSts, kStsHalted, kStsHalted, kHaltWaitCount, kHaltWaitUs)) return HC_FAIL;
  }
  // The global reset bit does not clear itself: software holds it for the reset time and then
  // writes 0.
  HcWrite16(Hc, kUsbCmd, kCmdGlobalReset);
  UsbDelayMs(10);
  HcWrite16(Hc, kUsbCmd, 0);

  const UINT64 frameListPa = UsbGet64(Hc, HC_FRAME_LIST);
  UINT32* frameList = static_cast<UINT32*>(PhysicalToPointer(frameListPa));
  // The list is filled with terminators before its address reaches the controller, so no entry can
  // point at stale memory.
  for (UINT32 i = 0; i < 1024; ++i) frameList[i] = kLinkTerminate;
  HcWrite32(Hc, kFlBaseAdd, static_cast<UINT32>(frameListPa));

  // Skeleton: every frame -> interrupt QH -> control QH -> bulk QH -> end.
  UINT8* area = Area(Hc);
  // Clears the first 4 KiB, which hold the queue heads. The TDs and the bounce buffer are left
  // alone, because each transfer writes what it uses.
  ZeroMem(area, kXferTds);
  ZeroMem(HcPollBase(Hc), HC_TRANSFER_AREA_SIZE - HC_POLL_AREA);
  // In a queue head, offset 0 links to the next queue head and offset 4 to the first TD. A
  // terminated element pointer makes the queue idle, while the horizontal link still leads the
  // controller onward.
  UsbPut32(area, kIntQh + 0, AreaPa(Hc, kCtlQh) | kLinkQh);
  UsbPut32(area, kIntQh + 4, kLinkTerminate);
  UsbPut32(area, kCtlQh + 0, AreaPa(Hc, kBulkQh) | kLinkQh);
  UsbPut32(area, kCtlQh + 4, kLinkTerminate);
  UsbPut32(area, kBulkQh + 0, kLinkTerminate);
  UsbPut32(area, kBulkQh + 4, kLinkTerminate);
  for (UINT32 i = 0; i < 1024; ++i) frameList[i] = AreaPa(Hc, kIntQh) | kLinkQh;

  if ((UsbGet32(Hc, HC_OPTIONS) & HC_OPT_NO_SMI_ROUTING) == 0)
    HcPciWrite16(Hc, kLegacySupport,
                 static_cast<UINT16>((HcPciRead16(Hc, kLegacySupport) & ~kLegacyPirqEnable) | kLegacySmiEnable));
  // The run bit is set last, once the frame list and all three queue heads are valid.
  // kCmdMaxPacket64 allows 64-byte packets at the end of a frame, matching the size BulkTransfer
  // uses.
  HcWrite16(Hc, kUsbCmd, kCmdRun | kCmdConfigure | kCmdMaxPacket64);
  HcWrite16(Hc, kUsbIntr, kIntrIoc);
  HcSetState(Hc, HC_STATE_RUNNING);
  UsbSetGlobalState(USB_STATE_CONTROLLER_STARTED);
  return HC_OK;
}

// The halt result is kept while the cleanup goes on, so status, SMI routing and the running state
// are cleared even when the controller fails to halt and HC_FAIL is returned.
UINT64 Stop(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  HcWrite16(Hc, kUsbIntr, 0);
  HcWrite16(Hc, kUsbCmd, static_cast<UINT16>(HcRead16(Hc, kUsbCmd) & ~kCmdRun));
  const BOOLEAN halted = HcWait16(Hc, kUsbSts, kStsHalted, kStsHalted, kHaltWaitCount, kHaltWaitUs);
  HcWrite16(Hc, kUsbSts, 0x3F);
  HcPciWrite16(Hc, kLegacySupport, static_cast<UINT16>(HcPciRead16(Hc, kLegacySupport) & ~kLegacySmiEnable));
  HcClearState(Hc, HC_STATE_RUNNING);
  return halted ? HC_OK : HC_FAIL;
}

// Ports count from 1: port 2 is register 0x10 + 2 = 0x12. Returns the PS_ bits as read before any
// clearing, so the caller still sees the changes it asks to clear.
UINT64 PortStatus(UINT8* Hc, UINT64 Port, UINT64 ClearChanges, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || Port < 1 || Port > kPortCount) return HC_FAIL;
  const UINT32 reg = kPortSc + 2 * static_cast<UINT32>(Port - 1);
  const UINT16 v = HcRead16(Hc, reg);
  const UINT16 status = HcMapPortBits(v, kPortBits, sizeof kPortBits / sizeof kPortBits[0]);
  // Writing the value back as read clears exactly the change bits that were set in it and keeps
  // the enable and suspend bits as they were.
  if (ClearChanges && (v & kPortWriteClear)) HcWrite16(Hc, reg, v);
  return status;
}

UINT64 DisablePort(UINT8* Hc, UINT64 Port, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || Port < 1 || Port > kPortCount) return HC_FAIL;
  const UINT32 reg = kPortSc + 2 * static_cast<UINT32>(Port - 1);
  HcWrite16(Hc, reg, static_cast<UINT16>(HcRead16(Hc, reg) & ~(kPortEnabled | kPortWriteClear)));
  return HC_OK;
}

// Reset and enable a root port (the UHCI port routine).
UINT64 ResetAndEnablePort(UINT8* Hc, UINT64 Port, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || Port < 1 || Port > kPortCount) return HC_FAIL;
  const UINT32 reg = kPortSc + 2 * static_cast<UINT32>(Port - 1);
  HcWrite16(Hc, reg, static_cast<UINT16>((HcRead16(Hc, reg) & ~kPortWriteClear) | kPortReset));
  // Software times the reset pulse: the bit stays set for 50 ms and is then cleared by hand,
  // followed by a short settling time.
  UsbDelayMs(50);
  HcWrite16(Hc, reg, static_cast<UINT16>(HcRead16(Hc, reg) & ~(kPortReset | kPortWriteClear)));
  UsbDelayUs(100);
  // UHCI does not enable a port by itself after reset, so the enable bit is written and read back,
  // up to ten times about 1 ms apart. A device that disappears meanwhile ends the loop with a
  // failure.
  for (UINT32 i = 0; i < 10; ++i) {
    const UINT16 v = HcRead16(Hc, reg);
    if ((v & kPortConnected) == 0) return HC_FAIL;
    if (v & kPortEnabled) {
      HcWrite16(Hc, reg, v);  // clear the change bits
      UsbDelayMs(10);
      return HC_OK;
    }
    HcWrite16(Hc, reg, static_cast<UINT16>((v & ~kPortWriteClear) | kPortEnabled));
    UsbDelayMs(1);
  }
  return HC_FAIL;
}

UINT64 DisableInterrupts(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  HcWrite16(Hc, kUsbIntr, 0);
  return HC_OK;
}

// --- Transfers -------------------------------------------------------------------------
UINT32 Token(UINT8 Pid, UINT8 Address, UINT8 Endpoint, UINT32 Toggle, UINT32 Length) {
  const UINT32 maxLen = Length == 0 ? 0x7FFu : Length - 1;
  return Pid | (static_cast<UINT32>(Address & 0x7F) << 8) | (static_cast<UINT32>(Endpoint & 0xF) << 15) |
         ((Toggle & 1) << 19) | (maxLen << 21);
}

// The controller reports length in the same n - 1 form: 0x3F means 64 bytes and 0x7FF means none.
UINT32 ActualLength(UINT32 Status) {
  const UINT32 a = Status & 0x7FF;
  return a == 0x7FF ? 0 : a + 1;
}

// Appends TDs to the shared array at kXferTds and chains them as it goes. Add copies the current
// status value into the new TD, so callers change status between calls to give later TDs other
// flags.
struct TdBuilder {
  UINT8* area;
  UINT32 areaPa;
  UINT32 count = 0;
  UINT32 status = 0;
  BOOLEAN Add(UINT8 Pid, UINT8 Address, UINT8 Endpoint, UINT32 Toggle, UINT32 BufferPa, UINT32 Length) {
    if (count >= kXferTdMax) return FALSE;
    UINT8* td = area + kXferTds + count * 16;
    UsbPut32(td, 0, kLinkTerminate);
    // The previous TD was written as the end of the chain and is now linked to this one.
    // Depth-first lets the controller continue down the same queue within a frame instead of
    // moving on to the next queue head.
    if (count > 0) UsbPut32(td - 16, 0, (areaPa + kXferTds + count * 16) | kLinkDepth);
    UsbPut32(td, 4, status);
    UsbPut32(td, 8, Token(Pid, Address, Endpoint, Toggle, Length));
    UsbPut32(td, 12, BufferPa);
    ++count;
    return TRUE;
  }
};

// The TDs of a transfer in progress: done when every TD is inactive (or an
// IN TD ended short), failed on a TD error; bytes moved by the data TDs.
struct TdWatch {
  UINT32 count;
  // FALSE leaves TD 0 out of the byte count, as for the setup packet of a control transfer.
  BOOLEAN countFirst;
  UINT64 moved;
};

HC_POLL_RESULT CheckTds(UINT8* Hc, VOID* Context) {
  TdWatch* w = static_cast<TdWatch*>(Context);
  CONST UINT8* area = Area(Hc);
  // This check runs again from TD 0 on each poll, so the total restarts at zero; otherwise bytes
  // would be counted several times.
  w->moved = 0;
  for (UINT32 i = 0; i < w->count; ++i) {
    const UINT32 st = UsbGet32(area, kXferTds + i * 16 + 4);
    if (st & kTdErrors) return HcPollFailed;
    if (st & kTdActive) return HcPollPending;
    const UINT32 token = UsbGet32(area, kXferTds + i * 16 + 8);
    if ((i > 0 || w->countFirst) && (token & 0xFF) != kPidSetup) w->moved += ActualLength(st);
    const UINT32 maxLen = (token >> 21) == 0x7FF ? 0 : (token >> 21) + 1;
    if ((token & 0xFF) == kPidIn && ActualLength(st) < maxLen) break;  // short packet ends the data stage
  }
  return HcPollDone;
}

// Runs the TDs built at kXferTds through QH Qh; returns bytes moved in IN/OUT
// data TDs (setup excluded) or -1 on an error or timeout.
INT64 RunTds(UINT8* Hc, UINT32 Qh, UINT32 Count, BOOLEAN CountFirst) {
  UINT8* area = Area(Hc);
  // Writing the element pointer hands the chain to the controller, so the TDs must be complete by
  // now. They and the bounce buffer are shared by control, bulk and interrupt transfers, so one
  // transfer must end before the next is built.
  UsbPut32(area, Qh + 4, AreaPa(Hc, kXferTds));
  TdWatch watch = {Count, CountFirst, 0};
  const HC_POLL_RESULT r = HcPollTransfer(Hc, kUsbSts, 2, kStsHostError | kStsProcessError, CheckTds, &watch,
                                          kXferWaitCount, kXferWaitUs);
  // Detaches the chain on success, error and timeout alike, because the next transfer reuses the
  // same TD memory.
  UsbPut32(area, Qh + 4, kLinkTerminate);
  if (HcRead16(Hc, kUsbSts) & (kStsInterrupt | kStsError)) HcWrite16(Hc, kUsbSts, kStsInterrupt | kStsError);
  return r == HcPollDone ? static_cast<INT64>(watch.moved) : -1;
}

// Initial status for a TD: active, with three tries before an error retires it. Low-speed devices
// need their own flag so that the controller signals at the right rate.
UINT32 BaseStatus(CONST UINT8* Device) {
  UINT32 s = kTdActive | kTdErrorCount3;
  if (UsbGet8(Device, DR_SPEED) == USB_SPEED_LOW) s |= kTdLowSpeed;
  return s;
}

// A record without a packet size yet yields 8, the smallest size USB allows for endpoint 0. A zero
// here would also keep the data loop in ControlTransfer from advancing.
UINT32 MaxPacket0(CONST UINT8* Device) {
  const UINT8 mps = UsbGet8(Device, DR_MAX_PACKET0);
  return mps == 0 ? 8u : mps;
}

// Builds setup, data and status stages as one TD chain on the control queue. Bit 7 of Request
// picks the data direction. The setup packet takes the first 8 bytes of the bounce buffer and the
// data follows, hence the limit of kXferBufferSize - 8.
UINT64 ControlTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Request, UINT64 Index, UINT64 Value, UINT64 BufferPa,
                       UINT64 Length) {
  if (!HcUsable(Hc) || DevicePa == 0 || Length > kXferBufferSize - 8) return HC_XFER_RESULT(HC_FAIL, 0);
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  UINT8* area = Area(Hc);
  const UINT8 address = UsbGet8(device, DR_ADDRESS);
  const BOOLEAN in = (Request & 0x80) != 0;
  const UINT32 length = static_cast<UINT32>(Length);
  UINT8* setup = area + kXferBuffer;
  UsbBuildSetup(setup, static_cast<UINT16>(Request), static_cast<UINT16>(Value), static_cast<UINT16>(Index),
                static_cast<UINT16>(length));
  UINT8* data = area + kXferBuffer + 8;
  if (!in) UsbCopyFromPhysical(data, BufferPa, length);
  TdBuilder b{area, AreaPa(Hc, 0)};
  b.status = BaseStatus(device);
  b.Add(kPidSetup, address, 0, 0, AreaPa(Hc, kXferBuffer), 8);
  const UINT32 mps = MaxPacket0(device);
  // Setup is sent as DATA0 and the data stage starts at DATA1. Example: 18 bytes with 8-byte
  // packets become 8, 8 and 2 with toggles 1, 0, 1, so the chain has five TDs with setup and
  // status.
  UINT32 toggle = 1;
  for (UINT32 at = 0; at < length; at += mps) {
    const UINT32 chunk = length - at < mps ? length - at : mps;
    if (!b.Add(in ? kPidIn : kPidOut, address, 0, toggle, AreaPa(Hc, kXferBuffer + 8 + at), chunk))
      return HC_XFER_RESULT(HC_FAIL, 0);
    toggle ^= 1;
  }
  // Set after the data TDs are built, so the completion interrupt is requested by the status TD
  // alone.
  b.status |= kTdIoc;
  // The status stage is an empty DATA1 packet in the direction opposite to the data.
  b.Add(in ? kPidOut : kPidIn, address, 0, 1, 0, 0);
  const INT64 moved = RunTds(Hc, kCtlQh, b.count, FALSE);
  return UsbTransferDone(in, BufferPa, data, moved, length);
}

// Bulk and interrupt data: packets of MaxPacket on Endpoint, with the toggle kept in the device record.
UINT64 DataTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT32 MaxPacket, UINT64 BufferPa, UINT64 Length,
                    UINT32 Qh) {
  // The limit of 1023 is the largest packet in full-speed USB, and a zero size would leave the
  // loop below without progress.
  if (!HcUsable(Hc) || DevicePa == 0 || Length > kXferBufferSize || MaxPacket == 0 || MaxPacket > 1023)
    return HC_XFER_RESULT(HC_FAIL, 0);
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  UINT8* area = Area(Hc);
  const BOOLEAN in = (Endpoint & 0x80) != 0;
  const UINT8 ep = static_cast<UINT8>(Endpoint & 0xF);
  // IN endpoints use bits 0 to 15 and OUT endpoints bits 16 to 31: endpoint 0x81 maps to bit 1,
  // endpoint 0x02 to bit 18.
  const UINT32 toggleBit = in ? (1u << ep) : (1u << (ep + 16));
  UINT32 toggles = UsbGet32(device, DR_TOGGLES);
  UINT32 toggle = (toggles & toggleBit) ? 1 : 0;
  const UINT32 length = static_cast<UINT32>(Length);
  UINT8* data = area + kXferBuffer;
  if (!in) UsbCopyFromPhysical(data, BufferPa, length);
  TdBuilder b{area, AreaPa(Hc, 0)};
  b.status = BaseStatus(device);
  UINT32 at = 0;
  // The body runs at least once, so a zero-length transfer still sends one empty packet.
  do {
    const UINT32 chunk = length - at < MaxPacket ? length - at : MaxPacket;
    if (!b.Add(in ? kPidIn : kPidOut, UsbGet8(device, DR_ADDRESS), ep, toggle, AreaPa(Hc, kXferBuffer + at), chunk))
      return HC_XFER_RESULT(HC_FAIL, 0);
    toggle ^= 1;
    at += chunk;
  } while (at < length);
  // Which TD is last is known only after the loop, so its interrupt flag is patched in here,
  // before RunTds exposes the chain.
  UsbPut32(area, kXferTds + (b.count - 1) * 16 + 4, UsbGet32(area, kXferTds + (b.count - 1) * 16 + 4) | kTdIoc);
  const INT64 moved = RunTds(Hc, Qh, b.count, TRUE);
  // The toggle after the last packet the device acknowledged.
  UINT32 acked = 0;
  // Runs after failures too, so the record keeps step with packets that did get through. Starting
  // from toggle 1, three completed TDs give 1 ^ 1 = 0 for the next packet.
  for (UINT32 i = 0; i < b.count; ++i) {
    const UINT32 st = UsbGet32(area, kXferTds + i * 16 + 4);
    if (st & (kTdActive | kTdErrors)) break;
    ++acked;
  }
  toggle = ((toggles & toggleBit) ? 1u : 0u) ^ (acked & 1u);
  toggles = toggle ? (toggles | toggleBit) : (toggles & ~toggleBit);
  UsbPut32(device, DR_TOGGLES, toggles);
  return UsbTransferDone(in, BufferPa, data, moved, length);
}

// Uses 64-byte packets, the full-speed bulk maximum; UHCI has no high-speed mode.
UINT64 BulkTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 BufferPa, UINT64 Length, UINT64, UINT64) {
  return DataTransfer(Hc, DevicePa, Endpoint, 64, BufferPa, Length, kBulkQh);
}

// These TDs hang directly on the interrupt queue head, whose element pointer is otherwise idle;
// polling entries use its horizontal link instead, so both can be active together.
UINT64 InterruptTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 PacketSize, UINT64 BufferPa,
                         UINT64 Length, UINT64) {
  return DataTransfer(Hc, DevicePa, Endpoint, static_cast<UINT32>(PacketSize), BufferPa, Length, kIntQh);
}

// --- Periodic work ---------------------------------------------------------------------------
// Each polling entry has its own queue head (+0) and TD (+16) in its
// schedule slot; the armed queue heads hang between the interrupt QH and
// the control QH, so every frame visits each of them once. The repeat
// timer is an isochronous TD (no handshake: it completes whether or not
// anything listens) with a zero-length OUT to address 127, endpoint 15, in
// every 16th frame-list entry ahead of the interrupt QH.
constexpr UINT32 kTdIsochronous = 1u << 25;
constexpr UINT8 kTimerAddress = 127, kTimerEndpoint = 15;

UINT32 PollQhPa(UINT8* Hc, UINT32 Slot) { return static_cast<UINT32>(HcPollSchedulePa(Hc, Slot)); }
UINT32 PollTdPa(UINT8* Hc, UINT32 Slot) { return PollQhPa(Hc, Slot) + 16; }

// Interrupt QH -> armed polling QHs -> control QH.
VOID LinkPollQhs(UINT8* Hc) {
  UINT8* area = Area(Hc);
  UINT32 next = AreaPa(Hc, kCtlQh) | kLinkQh;
  for (UINT32 i = HC_POLL_SLOTS; i-- > 0;) {
    if (UsbGet8(HcPollEntry(Hc, i), PE_IN_USE) == 0) continue;
    UsbPut32(HcPollSchedule(Hc, i), 0, next);
    next = PollQhPa(Hc, i) | kLinkQh;
  }
  UsbPut32(area, kIntQh + 0, next);
}

// Also serves to re-arm: after a completed TD the element pointer has moved on to the terminator,
// so it must be pointed at the TD again. PE_IN_USE must be set beforehand, since LinkPollQhs skips
// entries without it.
BOOLEAN ArmPoll(UINT8* Hc, UINT32 Slot, UINT8* Device) {
  UINT8* e = HcPollEntry(Hc, Slot);
  UINT8* qh = HcPollSchedule(Hc, Slot);
  UINT8* td = qh + 16;
  const UINT8 ep = UsbGet8(e, PE_ENDPOINT) & 0xF;
  const UINT32 toggle = (UsbGet32(Device, DR_TOGGLES) & UsbToggleBit(UsbGet8(e, PE_ENDPOINT))) ? 1 : 0;
  UsbPut32(td, 0, kLinkTerminate);
  UsbPut32(td, 4, BaseStatus(Device) | kTdIoc);
  UsbPut32(td, 8, Token(kPidIn, UsbGet8(Device, DR_ADDRESS), ep, toggle, UsbGet16(e, PE_PACKET)));
  UsbPut32(td, 12, static_cast<UINT32>(HcPollBufferPa(Hc, Slot)));
  // Written after all four TD dwords, so the controller cannot fetch a half-built TD through this
  // queue head.
  UsbPut32(qh, 4, PollTdPa(Hc, Slot));
  LinkPollQhs(Hc);
  return TRUE;
}

// The queue is emptied and its TD deactivated first; then the in-use flag is cleared, which is
// what makes LinkPollQhs drop the slot from the chain.
VOID UnlinkPoll(UINT8* Hc, UINT32 Slot) {
  UINT8* qh = HcPollSchedule(Hc, Slot);
  UsbPut32(qh, 4, kLinkTerminate);
  UsbPut32(qh + 16, 4, 0);
  UsbPut8(HcPollEntry(Hc, Slot), PE_IN_USE, 0);
  LinkPollQhs(Hc);
}

// A device with nothing to report answers NAK, which leaves the TD active and so reads as pending.
// The toggle flips on success alone; a failed poll leaves it, and Moved, untouched.
HC_POLL_RESULT CheckPoll(UINT8* Hc, UINT32 Slot, UINT8* Device, UINT32* Moved) {
  const UINT32 st = UsbGet32(HcPollSchedule(Hc, Slot) + 16, 4);
  if (st & kTdActive) return HcPollPending;
  if (st & kTdErrors) return HcPollFailed;
  const UINT32 bit = UsbToggleBit(UsbGet8(HcPollEntry(Hc, Slot), PE_ENDPOINT));
  UsbPut32(Device, DR_TOGGLES, UsbGet32(Device, DR_TOGGLES) ^ bit);
  *Moved = ActualLength(st);
  return HcPollDone;
}

UINT32* FrameList(UINT8* Hc) { return static_cast<UINT32*>(PhysicalToPointer(UsbGet64(Hc, HC_FRAME_LIST))); }

// One TD is shared by 1024 / 16 = 64 frame-list entries. The first of them reached completes it;
// later visits find it inactive and follow its link to the interrupt queue head, so normal traffic
// continues.
VOID ArmTimer(UINT8* Hc) {
  UINT8* td = HcRepeatSchedule(Hc);
  UsbPut32(td, 0, AreaPa(Hc, kIntQh) | kLinkQh);
  UsbPut32(td, 8, Token(kPidOut, kTimerAddress, kTimerEndpoint, 0, 0));
  UsbPut32(td, 12, 0);
  // The active bit is written after the link, token and buffer, because the frame list may still
  // point here from an earlier arming.
  UsbPut32(td, 4, kTdActive | kTdIsochronous | kTdIoc);
  UINT32* frames = FrameList(Hc);
  for (UINT32 i = 0; i < 1024; i += HC_REPEAT_FRAMES) frames[i] = static_cast<UINT32>(HcRepeatSchedulePa(Hc));
}

// The frame entries go back to the interrupt queue head before the TD is deactivated, so the
// schedule stays whole throughout.
VOID UnlinkTimer(UINT8* Hc) {
  UINT32* frames = FrameList(Hc);
  for (UINT32 i = 0; i < 1024; i += HC_REPEAT_FRAMES) frames[i] = AreaPa(Hc, kIntQh) | kLinkQh;
  UsbPut32(HcRepeatSchedule(Hc), 4, 0);
}

BOOLEAN TimerDone(UINT8* Hc) { return (UsbGet32(HcRepeatSchedule(Hc), 4) & kTdActive) == 0; }




// Status is acknowledged before the work, so an event arriving during servicing raises its bit
// anew. Polling entries and ports are checked even when no status bit was set.
UINT64 ProcessInterrupt(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || (HcState(Hc) & HC_STATE_RUNNING) == 0) return HC_FAIL;
  const UINT16 sts = HcRead16(Hc, kUsbSts);
  if (sts & (kStsInterrupt | kStsError)) HcWrite16(Hc, kUsbSts, kStsInterrupt | kStsError);
  HcServicePeriodic(Hc, &gUhciPeriodic);
  for (UINT8 p = 1; p <= kPortCount; ++p) {
    if (HcRead16(Hc, kPortSc + 2 * (p - 1)) & kPortConnectChange) UsbHandlePortChange(Hc, 0, p, TRUE);
  }
  return HC_OK;
}

// The controller must be halted before global suspend is set. On success the state changes from
// running to suspended, which makes ProcessInterrupt return HC_FAIL.
UINT64 GlobalSuspend(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || (HcState(Hc) & HC_STATE_RUNNING) == 0) return HC_FAIL;
  HcWrite16(Hc, kUsbCmd, static_cast<UINT16>(HcRead16(Hc, kUsbCmd) & ~kCmdRun));
  if (!HcWait16(Hc, kUsbSts, kStsHalted, kStsHalted, kHaltWaitCount, kHaltWaitUs)) return HC_FAIL;
  HcWrite16(Hc, kUsbCmd, static_cast<UINT16>(HcRead16(Hc, kUsbCmd) | kCmdGlobalSuspend));
  UsbDelayMs(20);
  HcClearState(Hc, HC_STATE_RUNNING);
  HcSetState(Hc, HC_STATE_SUSPENDED);
  return HC_OK;
}

// Changes the SMI enable bit alone; a nonzero On sets it, zero clears it, and the PIRQ bit stays
// as Start left it.
UINT64 SmiRouting(UINT8* Hc, UINT64 On, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  const UINT16 v = HcPciRead16(Hc, kLegacySupport);
  HcPciWrite16(Hc, kLegacySupport, static_cast<UINT16>(On ? (v | kLegacySmiEnable) : (v & ~kLegacySmiEnable)));
  return HC_OK;
}

}  // namespace

CONST HC_PERIODIC_OPS gUhciPeriodic = {ArmPoll, UnlinkPoll, CheckPoll, ArmTimer, UnlinkTimer, TimerDone};

// Entries are matched by position, so their order must follow HC_DRIVER_TABLE; nullptr marks an
// operation this driver does not supply.
CONST HC_DRIVER_TABLE gUhciDriverTable = {
    USB_HC_UHCI,
    {0},
    {Start, Stop, HcEnumerateRootPorts, DisableInterrupts, nullptr, ProcessInterrupt, PortStatus, DisablePort,
     ResetAndEnablePort, ControlTransfer, BulkTransfer, nullptr, InterruptTransfer, HcStopPollingOperation,
     HcStartPollingOperation, nullptr, HcStopRepeatOperation, HcStartRepeatOperation, nullptr, nullptr, nullptr,
     nullptr, GlobalSuspend, SmiRouting}};
