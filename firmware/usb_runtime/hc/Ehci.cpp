// EHCI host controller driver (type 0x30): capability and operational
// registers, the legacy-support extended capability in PCI configuration
// space, the periodic frame list and the asynchronous schedule of queue
// heads and queue element transfer descriptors (qTDs) as the Enhanced Host
// Controller Interface 1.0 defines them.
//
// Transfer area (128 KiB at HC_TRANSFER_AREA):
//   0x0000 asynchronous queue head (the head of the reclamation list)
//   0x0040 periodic queue head (every frame-list entry points to it)
//   0x0100 qTDs of the transfer in progress (32 bytes each, up to 248)
//   0x2000 setup packet; 0x3000 bounce buffer (112 KiB, page aligned)
//   0x1F000 polling entries and the repeat timer (UsbHc.h)
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/usb_runtime/hc/UsbHc.h"

namespace {

// Capability registers.
constexpr UINT32 kCapLength = 0x00, kHcsParams = 0x04, kHccParams = 0x08;
// Operational registers (from CAPLENGTH).
constexpr UINT32 kUsbCmd = 0x00, kUsbSts = 0x04, kUsbIntr = 0x08, kPeriodicBase = 0x14, kAsyncList = 0x18,
                 kConfigFlag = 0x40, kPortSc = 0x44;
constexpr UINT32 kCmdRun = 0x1, kCmdReset = 0x2, kCmdFrameListSize = 0xC, kCmdPeriodic = 0x10, kCmdAsync = 0x20;
constexpr UINT32 kStsInterrupt = 0x1, kStsError = 0x2, kStsPortChange = 0x4, kStsHostError = 0x10,
                 kStsHalted = 0x1000, kStsAsync = 0x8000;
constexpr UINT32 kPortConnected = 1u << 0, kPortConnectChange = 1u << 1, kPortEnabled = 1u << 2,
                 kPortEnableChange = 1u << 3, kPortOverCurrent = 1u << 4, kPortOverCurrentChange = 1u << 5,
                 kPortSuspend = 1u << 7, kPortReset = 1u << 8, kPortLineStatus = 3u << 10, kPortPower = 1u << 12,
                 kPortOwner = 1u << 13;
constexpr UINT32 kPortWriteClear = kPortConnectChange | kPortEnableChange | kPortOverCurrentChange;
constexpr UINT32 kLineK = 1u << 10;  // line status K: a low-speed device
// Legacy support capability (PCI configuration space at EECP).
constexpr UINT32 kLegacyBiosOwned = 1u << 16;
constexpr UINT32 kLegacyControlValue = 0x2005;

// Queue heads and qTDs.
constexpr UINT32 kLinkTerminate = 1, kLinkQh = 2;
constexpr UINT32 kTokenActive = 1u << 7, kTokenHalted = 1u << 6, kTokenBufferError = 1u << 5,
                 kTokenBabble = 1u << 4, kTokenXactError = 1u << 3, kTokenIoc = 1u << 15, kTokenToggle = 1u << 31;
constexpr UINT32 kTokenErrors = kTokenHalted | kTokenBufferError | kTokenBabble | kTokenXactError;
constexpr UINT32 kPidOut = 0, kPidIn = 1, kPidSetup = 2;
constexpr UINT32 kQhHead = 1u << 15, kQhToggleFromTd = 1u << 14, kQhControl = 1u << 27;

constexpr UINT32 kAsyncQh = 0x0000, kPeriodicQh = 0x0040, kQtds = 0x0100, kSetup = 0x2000, kBuffer = 0x3000;
constexpr UINT32 kQtdMax = (kSetup - kQtds) / 32;
constexpr UINT32 kBufferSize = HC_POLL_AREA - kBuffer;
constexpr UINT32 kQtdBytes = 0x4000;  // four pages of a page-aligned buffer

// Waits (count x microseconds) and the error codes logged when they run out.
constexpr UINT32 kHaltWaitCount = 16, kHaltWaitUs = 125;
constexpr UINT32 kResetWaitCount = 250, kResetWaitUs = 100;
constexpr UINT32 kRunWaitCount = 20, kRunWaitUs = 100;
constexpr UINT32 kPortChangeWaitCount = 50, kPortChangeWaitUs = 100;
constexpr UINT32 kPortResetDoneCount = 20, kPortResetDoneUs = 100;
constexpr UINT32 kScheduleWaitCount = 20, kScheduleWaitUs = 100;
constexpr UINT32 kXferWaitCount = 5000, kXferWaitUs = 100;
enum : UINT16 {
  kErrHaltTimeout = 0x3001,
  kErrResetTimeout = 0x3002,
  kErrRunTimeout = 0x3003,
  kErrPortResetTimeout = 0x3004,
  kErrScheduleTimeout = 0x3005,
  kErrTransferTimeout = 0x3006,
  kErrTransferError = 0x3007,
  kErrFrameListSize = 0x3008,
};

VOID LogError(UINT8* Hc, UINT16 Code) {
  const UINT32 n = UsbGet32(Hc, HC_EHCI_LOG_COUNT);
  if (n >= HC_EHCI_LOG_MAX) return;
  UsbPut16(Hc, HC_EHCI_LOG + 2 * n, Code);
  UsbPut32(Hc, HC_EHCI_LOG_COUNT, n + 1);
}

CONST HC_PORT_BIT kPortBits[] = {
    {kPortOwner, PS_OWNED_ELSEWHERE},      {kPortEnabled, PS_ENABLED | PS_HIGH_SPEED},
    {kPortSuspend, PS_SUSPENDED},          {kPortOverCurrent, PS_OVER_CURRENT},
    {kPortConnectChange, PS_CONNECT_CHANGE}, {kPortEnableChange, PS_ENABLE_CHANGE},
    {kPortOverCurrentChange, PS_OVER_CURRENT_CHANGE},
};

UINT32 Op(CONST UINT8* Hc) { return HcRead8(Hc, kCapLength); }
UINT32 OpRead(CONST UINT8* Hc, UINT32 Reg) { return HcRead32(Hc, Op(Hc) + Reg); }
VOID OpWrite(CONST UINT8* Hc, UINT32 Reg, UINT32 Value) { HcWrite32(Hc, Op(Hc) + Reg, Value); }
BOOLEAN OpWait(UINT8* Hc, UINT32 Reg, UINT32 Mask, UINT32 Want, UINT32 Count, UINT32 Us, UINT16 Code) {
  if (HcWait32(Hc, Op(Hc) + Reg, Mask, Want, Count, Us)) return TRUE;
  LogError(Hc, Code);
  return FALSE;
}
UINT32 PortCount(CONST UINT8* Hc) { return HcRead32(Hc, kHcsParams) & 0xF; }
UINT32 PortReg(UINT64 Port) { return kPortSc + 4 * static_cast<UINT32>(Port - 1); }
BOOLEAN PortOk(CONST UINT8* Hc, UINT64 Port) { return Port >= 1 && Port <= PortCount(Hc); }
UINT8* Area(UINT8* Hc) { return HcTransferArea(Hc); }
UINT32 AreaPa(UINT8* Hc, UINT32 Offset) { return static_cast<UINT32>(HcTransferAreaPa(Hc) + Offset); }

// The legacy-support capability: its offset in configuration space, or 0.
UINT32 LegacyCapability(CONST UINT8* Hc) {
  const UINT32 eecp = (HcRead32(Hc, kHccParams) >> 8) & 0xFF;
  if (eecp < 0x40 || (HcPciRead32(Hc, eecp) & 0xFF) != 1) return 0;
  return eecp;
}

UINT64 Start(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  if ((HcPciRead32(Hc, 0x08) >> 8) != 0x0C0320u) return HC_FAIL;
  UsbPut64(Hc, HC_REG_BASE, HcPciRead32(Hc, 0x10) & ~0xFu);
  if (HcRegSize(Hc) == 0) UsbPut32(Hc, HC_REG_SIZE, 0x400);
  const UINT32 legacy = LegacyCapability(Hc);
  if ((OpRead(Hc, kUsbSts) & kStsHalted) == 0) {
    OpWrite(Hc, kUsbCmd, OpRead(Hc, kUsbCmd) & ~kCmdRun);
    if (!OpWait(Hc, kUsbSts, kStsHalted, kStsHalted, kHaltWaitCount, kHaltWaitUs, kErrHaltTimeout)) return HC_FAIL;
  }
  OpWrite(Hc, kUsbCmd, kCmdReset);
  if (!OpWait(Hc, kUsbCmd, kCmdReset, 0, kResetWaitCount, kResetWaitUs, kErrResetTimeout)) return HC_FAIL;

  const UINT32 fls = (OpRead(Hc, kUsbCmd) & kCmdFrameListSize) >> 2;
  if (fls == 3) {
    LogError(Hc, kErrFrameListSize);
    return HC_FAIL;
  }
  const UINT32 entries = 1024u >> fls;
  const UINT64 frameListPa = UsbGet64(Hc, HC_FRAME_LIST);
  UINT32* frameList = static_cast<UINT32*>(PhysicalToPointer(frameListPa));
  for (UINT32 i = 0; i < entries; ++i) frameList[i] = kLinkTerminate;
  OpWrite(Hc, kPeriodicBase, static_cast<UINT32>(frameListPa));

  // Asynchronous head: a queue head linked to itself, head of the reclamation list.
  UINT8* area = Area(Hc);
  ZeroMem(area, kQtds);
  ZeroMem(HcPollBase(Hc), HC_TRANSFER_AREA_SIZE - HC_POLL_AREA);
  UsbPut32(area, kAsyncQh + 0, AreaPa(Hc, kAsyncQh) | kLinkQh);
  UsbPut32(area, kAsyncQh + 4, kQhHead);
  UsbPut32(area, kAsyncQh + 16, kLinkTerminate);
  UsbPut32(area, kAsyncQh + 20, kLinkTerminate);
  UsbPut32(area, kPeriodicQh + 0, kLinkTerminate);
  UsbPut32(area, kPeriodicQh + 16, kLinkTerminate);
  UsbPut32(area, kPeriodicQh + 20, kLinkTerminate);
  for (UINT32 i = 0; i < entries; ++i) frameList[i] = AreaPa(Hc, kPeriodicQh) | kLinkQh;
  OpWrite(Hc, kAsyncList, AreaPa(Hc, kAsyncQh));

  OpWrite(Hc, kUsbSts, 0x3F);
  if (legacy != 0) {
    HcPciWrite32(Hc, legacy, HcPciRead32(Hc, legacy) | kLegacyBiosOwned);
    HcPciWrite32(Hc, legacy + 4, kLegacyControlValue);
  }
  OpWrite(Hc, kUsbCmd, OpRead(Hc, kUsbCmd) | kCmdRun | kCmdPeriodic);
  if (!OpWait(Hc, kUsbSts, kStsHalted, 0, kRunWaitCount, kRunWaitUs, kErrRunTimeout)) return HC_FAIL;
  const UINT32 hcs = HcRead32(Hc, kHcsParams);
  if (hcs & 0x10) {  // port power control
    const UINT32 debugPort = (hcs >> 20) & 0xF;
    for (UINT32 p = 1; p <= PortCount(Hc); ++p)
      if (p != debugPort) HcWrite32(Hc, Op(Hc) + PortReg(p), (OpRead(Hc, PortReg(p)) & ~kPortWriteClear) | kPortPower);
    UsbDelayMs(20);
  }
  OpWrite(Hc, kUsbIntr, 0x7);  // interrupt, error, port change
  HcSetState(Hc, HC_STATE_RUNNING);
  UsbSetGlobalState(USB_STATE_CONTROLLER_STARTED);
  OpWrite(Hc, kConfigFlag, 1);
  if (UsbGet32(Hc, HC_OPTIONS) & HC_OPT_WAIT_PORT_CHANGE)
    HcWait32(Hc, Op(Hc) + kUsbSts, kStsPortChange, kStsPortChange, kPortChangeWaitCount, kPortChangeWaitUs);
  return HC_OK;
}

UINT64 Stop(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  OpWrite(Hc, kUsbIntr, 0);
  OpWrite(Hc, kUsbCmd, OpRead(Hc, kUsbCmd) & ~(kCmdRun | kCmdPeriodic | kCmdAsync));
  const BOOLEAN halted = OpWait(Hc, kUsbSts, kStsHalted, kStsHalted, kHaltWaitCount, kHaltWaitUs, kErrHaltTimeout);
  OpWrite(Hc, kConfigFlag, 0);
  const UINT32 legacy = LegacyCapability(Hc);
  if (legacy != 0) HcPciWrite32(Hc, legacy + 4, 0);
  HcClearState(Hc, HC_STATE_RUNNING);
  return halted ? HC_OK : HC_FAIL;
}

UINT64 PortStatus(UINT8* Hc, UINT64 Port, UINT64 ClearChanges, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || !PortOk(Hc, Port)) return HC_FAIL;
  const UINT32 reg = Op(Hc) + PortReg(Port);
  const UINT32 v = HcRead32(Hc, reg);
  UINT16 s = HcMapPortBits(v, kPortBits, sizeof kPortBits / sizeof kPortBits[0]);
  if ((v & kPortConnected) && !(v & kPortOwner)) s |= PS_CONNECTED;  // a port of the companion shows no device
  if ((v & kPortLineStatus) == kLineK && !(v & kPortEnabled)) s |= PS_LOW_SPEED;
  // Writing the value back clears the change bits; a 1 in the enable bit changes nothing.
  if (ClearChanges && (v & kPortWriteClear)) HcWrite32(Hc, reg, v);
  return s;
}

UINT64 DisablePort(UINT8* Hc, UINT64 Port, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || !PortOk(Hc, Port)) return HC_FAIL;
  const UINT32 reg = Op(Hc) + PortReg(Port);
  HcWrite32(Hc, reg, HcRead32(Hc, reg) & ~(kPortEnabled | kPortWriteClear));
  return HC_OK;
}

// Port reset: a low-speed device (line status K) and one that does not come
// out of reset enabled (full speed) belong to the companion controller.
UINT64 ResetPort(UINT8* Hc, UINT64 Port, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || !PortOk(Hc, Port)) return HC_FAIL;
  const UINT32 reg = Op(Hc) + PortReg(Port);
  UINT32 v = HcRead32(Hc, reg);
  if ((v & kPortLineStatus) == kLineK) {
    HcWrite32(Hc, reg, (v & ~kPortWriteClear) | kPortOwner);
    return HC_FAIL;
  }
  HcWrite32(Hc, reg, (v & ~(kPortWriteClear | kPortEnabled)) | kPortReset);
  UsbDelayMs(50);
  HcWrite32(Hc, reg, HcRead32(Hc, reg) & ~(kPortWriteClear | kPortReset));
  if (!HcWait32(Hc, reg, kPortReset, 0, kPortResetDoneCount, kPortResetDoneUs)) {
    LogError(Hc, kErrPortResetTimeout);
    return HC_FAIL;
  }
  v = HcRead32(Hc, reg);
  if ((v & kPortEnabled) == 0) {
    HcWrite32(Hc, reg, (v & ~kPortWriteClear) | kPortOwner);
    return HC_FAIL;
  }
  HcWrite32(Hc, reg, v);  // clear the change bits
  return HC_OK;
}

UINT64 DisableInterrupts(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  OpWrite(Hc, kUsbIntr, 0);
  return HC_OK;
}

UINT64 EnableInterrupts(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  OpWrite(Hc, kUsbIntr, 0x7);
  return HC_OK;
}

UINT64 ProcessInterrupt(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || (HcState(Hc) & HC_STATE_RUNNING) == 0) return HC_FAIL;
  const UINT32 sts = OpRead(Hc, kUsbSts);
  OpWrite(Hc, kUsbSts, sts & 0x3F);
  HcServicePeriodic(Hc, &gEhciPeriodic);
  if (sts & kStsPortChange) {
    for (UINT8 p = 1; p <= PortCount(Hc); ++p)
      if (OpRead(Hc, PortReg(p)) & kPortConnectChange) UsbHandlePortChange(Hc, 0, p, TRUE);
  }
  return HC_OK;
}

// --- Transfers ---------------------------------------------------------------------
struct QtdChain {
  UINT8* area;
  UINT32 areaPa;
  UINT32 count = 0;
  BOOLEAN Add(UINT32 Pid, UINT32 Toggle, UINT32 BufferPa, UINT32 Length, BOOLEAN Ioc) {
    if (count >= kQtdMax || Length > 5 * 4096) return FALSE;
    UINT8* q = area + kQtds + count * 32;
    ZeroMem(q, 32);
    UsbPut32(q, 0, kLinkTerminate);
    UsbPut32(q, 4, kLinkTerminate);
    if (count > 0) UsbPut32(q - 32, 0, areaPa + kQtds + count * 32);
    UINT32 token = kTokenActive | (Pid << 8) | (3u << 10) | (Length << 16) | (Toggle ? kTokenToggle : 0);
    if (Ioc) token |= kTokenIoc;
    UsbPut32(q, 8, token);
    UINT32 page = BufferPa;
    for (UINT32 i = 0; i < 5; ++i) {
      UsbPut32(q, 12 + 4 * i, i == 0 ? page : (page & ~0xFFFu));
      page = (page & ~0xFFFu) + 0x1000;
    }
    ++count;
    return TRUE;
  }
};

UINT32 SpeedBits(CONST UINT8* Device) {
  switch (UsbGet8(Device, DR_SPEED)) {
    case USB_SPEED_LOW: return 1u << 12;
    case USB_SPEED_HIGH: return 2u << 12;
    default: return 0;
  }
}

// The qTDs of a transfer in progress: done when all are inactive (or one
// ended short), failed on a qTD error; bytes moved by the data qTDs (from
// FirstData on; a control transfer's status stage not counted).
struct QtdWatch {
  CONST UINT8* area;
  UINT32 count, firstData;
  BOOLEAN control;
  INT64 moved;
};

HC_POLL_RESULT CheckQtds(UINT8*, VOID* Context) {
  QtdWatch* w = static_cast<QtdWatch*>(Context);
  w->moved = 0;
  for (UINT32 i = 0; i < w->count; ++i) {
    const UINT32 token = UsbGet32(w->area, kQtds + i * 32 + 8);
    if (token & kTokenErrors) return HcPollFailed;
    if (token & kTokenActive) return HcPollPending;
    if (i >= w->firstData && (i < w->count - 1 || !w->control)) {
      const UINT32 asked = UsbGet32(w->area, kQtds + i * 32 + 28);  // kept by the driver: bytes asked
      const UINT32 left = (token >> 16) & 0x7FFF;
      if (left > asked) return HcPollFailed;  // more left than was asked: a confused controller
      w->moved += asked - left;
      if (left != 0) break;  // a short packet ends the data
    }
  }
  return HcPollDone;
}

// Runs the chain on the asynchronous queue head; returns bytes moved in the
// qTDs from FirstData on, or -1.
INT64 RunQueue(UINT8* Hc, CONST UINT8* Device, UINT8 Endpoint, UINT32 MaxPacket, QtdChain& Chain, UINT32 FirstData,
               BOOLEAN Control) {
  UINT8* area = Chain.area;
  UINT32 chars = (UsbGet8(Device, DR_ADDRESS) & 0x7F) | (static_cast<UINT32>(Endpoint & 0xF) << 8) |
                 SpeedBits(Device) | kQhToggleFromTd | kQhHead | (MaxPacket << 16);
  if (Control && UsbGet8(Device, DR_SPEED) != USB_SPEED_HIGH) chars |= kQhControl;
  UsbPut32(area, kAsyncQh + 4, chars);
  UsbPut32(area, kAsyncQh + 8, 1u << 30);  // one transaction per micro-frame
  UsbPut32(area, kAsyncQh + 12, 0);
  UsbPut32(area, kAsyncQh + 16, Chain.areaPa + kQtds);  // overlay: next qTD
  UsbPut32(area, kAsyncQh + 20, kLinkTerminate);
  UsbPut32(area, kAsyncQh + 24, 0);                     // overlay token: inactive
  OpWrite(Hc, kUsbCmd, OpRead(Hc, kUsbCmd) | kCmdAsync);
  if (!OpWait(Hc, kUsbSts, kStsAsync, kStsAsync, kScheduleWaitCount, kScheduleWaitUs, kErrScheduleTimeout))
    return -1;
  QtdWatch watch = {area, Chain.count, FirstData, Control, 0};
  const HC_POLL_RESULT r = HcPollTransfer(Hc, Op(Hc) + kUsbSts, 4, kStsHostError, CheckQtds, &watch, kXferWaitCount,
                                          kXferWaitUs);
  if (r == HcPollFailed) LogError(Hc, kErrTransferError);
  if (r == HcPollTimedOut) LogError(Hc, kErrTransferTimeout);
  const INT64 result = r == HcPollDone ? watch.moved : -1;
  OpWrite(Hc, kUsbCmd, OpRead(Hc, kUsbCmd) & ~kCmdAsync);
  OpWait(Hc, kUsbSts, kStsAsync, 0, kScheduleWaitCount, kScheduleWaitUs, kErrScheduleTimeout);
  if (OpRead(Hc, kUsbSts) & (kStsInterrupt | kStsError)) OpWrite(Hc, kUsbSts, kStsInterrupt | kStsError);
  return result;
}

// The qTD's last buffer-pointer word is not used by transfers that fit in
// four pages; the driver keeps the bytes asked there.
VOID Remember(QtdChain& Chain, UINT32 Asked) { UsbPut32(Chain.area, kQtds + (Chain.count - 1) * 32 + 28, Asked); }

UINT32 MaxPacket0(CONST UINT8* Device) {
  const UINT8 mps = UsbGet8(Device, DR_MAX_PACKET0);
  return mps == 0 ? 64u : mps;
}

UINT64 ControlTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Request, UINT64 Index, UINT64 Value, UINT64 BufferPa,
                       UINT64 Length) {
  if (!HcUsable(Hc) || DevicePa == 0 || Length > kQtdBytes) return HC_XFER_RESULT(HC_FAIL, 0);
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  UINT8* area = Area(Hc);
  const BOOLEAN in = (Request & 0x80) != 0;
  const UINT32 length = static_cast<UINT32>(Length);
  UsbBuildSetup(area + kSetup, static_cast<UINT16>(Request), static_cast<UINT16>(Value), static_cast<UINT16>(Index),
                static_cast<UINT16>(length));
  if (!in) UsbCopyFromPhysical(area + kBuffer, BufferPa, length);
  QtdChain chain{area, AreaPa(Hc, 0)};
  chain.Add(kPidSetup, 0, AreaPa(Hc, kSetup), 8, FALSE);
  if (length > 0) {
    chain.Add(in ? kPidIn : kPidOut, 1, AreaPa(Hc, kBuffer), length, FALSE);
    Remember(chain, length);
  }
  chain.Add(in ? kPidOut : kPidIn, 1, 0, 0, TRUE);
  const INT64 moved = RunQueue(Hc, device, 0, MaxPacket0(device), chain, 1, TRUE);
  return UsbTransferDone(in, BufferPa, area + kBuffer, moved, length);
}

UINT64 DataTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT32 MaxPacket, UINT64 BufferPa, UINT64 Length) {
  if (!HcUsable(Hc) || DevicePa == 0 || Length > kBufferSize || MaxPacket == 0 || MaxPacket > 1024)
    return HC_XFER_RESULT(HC_FAIL, 0);
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  UINT8* area = Area(Hc);
  const BOOLEAN in = (Endpoint & 0x80) != 0;
  const UINT8 ep = static_cast<UINT8>(Endpoint & 0xF);
  const UINT32 toggleBit = in ? (1u << ep) : (1u << (ep + 16));
  const UINT32 length = static_cast<UINT32>(Length);
  if (!in) UsbCopyFromPhysical(area + kBuffer, BufferPa, length);
  UINT32 toggles = UsbGet32(device, DR_TOGGLES);
  UINT32 toggle = (toggles & toggleBit) ? 1 : 0;
  QtdChain chain{area, AreaPa(Hc, 0)};
  UINT32 at = 0;
  do {
    const UINT32 chunk = length - at < kQtdBytes ? length - at : kQtdBytes;
    if (!chain.Add(in ? kPidIn : kPidOut, toggle, AreaPa(Hc, kBuffer + at), chunk, at + chunk >= length))
      return HC_XFER_RESULT(HC_FAIL, 0);
    Remember(chain, chunk);
    toggle ^= ((chunk + MaxPacket - 1) / MaxPacket + (chunk == 0 ? 1 : 0)) & 1;
    at += chunk;
  } while (at < length);
  const INT64 moved = RunQueue(Hc, device, ep, MaxPacket, chain, 0, FALSE);
  // The controller leaves the next toggle in the token of the last qTD it worked on.
  UINT32 last = 0;
  for (UINT32 i = 0; i < chain.count; ++i) {
    last = i;
    if (UsbGet32(area, kQtds + i * 32 + 8) & (kTokenActive | kTokenErrors)) break;
  }
  toggle = (UsbGet32(area, kQtds + last * 32 + 8) & kTokenToggle) ? 1 : 0;
  UsbPut32(device, DR_TOGGLES, toggle ? (toggles | toggleBit) : (toggles & ~toggleBit));
  return UsbTransferDone(in, BufferPa, area + kBuffer, moved, length);
}

UINT64 BulkTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 BufferPa, UINT64 Length, UINT64, UINT64) {
  return DataTransfer(Hc, DevicePa, Endpoint, 512, BufferPa, Length);
}

UINT64 InterruptTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 PacketSize, UINT64 BufferPa,
                         UINT64 Length, UINT64) {
  return DataTransfer(Hc, DevicePa, Endpoint, static_cast<UINT32>(PacketSize), BufferPa, Length);
}

// --- Periodic work ---------------------------------------------------------------------------
// Each polling entry has an interrupt queue head (+0) and its qTD (+64) in
// its schedule slot; they hang behind the periodic queue head every
// frame-list entry leads to, with S-mask 0x01 (micro-frame 0 of each frame)
// and the toggle kept by the qTD. The repeat timer is an isochronous
// transfer descriptor (iTD; no handshake, so it completes whether or not
// anything listens): one zero-length OUT to address 127, endpoint 15 in
// micro-frame 0, in every 16th frame-list entry ahead of the periodic QH.
constexpr UINT32 kLinkItd = 0;
constexpr UINT32 kItdActive = 1u << 31, kItdIoc = 1u << 15;
constexpr UINT32 kSMaskFrame = 0x01;
constexpr UINT8 kTimerAddress = 127, kTimerEndpoint = 15;

UINT32 PollQhPa(UINT8* Hc, UINT32 Slot) { return static_cast<UINT32>(HcPollSchedulePa(Hc, Slot)); }
UINT32* FrameList(UINT8* Hc) { return static_cast<UINT32*>(PhysicalToPointer(UsbGet64(Hc, HC_FRAME_LIST))); }
UINT32 FrameListEntries(UINT8* Hc) { return 1024u >> ((OpRead(Hc, kUsbCmd) & kCmdFrameListSize) >> 2); }

// Periodic QH -> armed polling QHs.
VOID LinkPollQhs(UINT8* Hc) {
  UINT32 next = kLinkTerminate;
  for (UINT32 i = HC_POLL_SLOTS; i-- > 0;) {
    if (UsbGet8(HcPollEntry(Hc, i), PE_IN_USE) == 0) continue;
    UsbPut32(HcPollSchedule(Hc, i), 0, next);
    next = PollQhPa(Hc, i) | kLinkQh;
  }
  UsbPut32(Area(Hc), kPeriodicQh + 0, next);
}

BOOLEAN ArmPoll(UINT8* Hc, UINT32 Slot, UINT8* Device) {
  UINT8* e = HcPollEntry(Hc, Slot);
  UINT8* qh = HcPollSchedule(Hc, Slot);
  UINT8* qtd = qh + 64;
  const UINT8 endpoint = UsbGet8(e, PE_ENDPOINT);
  const UINT32 packet = UsbGet16(e, PE_PACKET);
  const UINT32 toggle = (UsbGet32(Device, DR_TOGGLES) & UsbToggleBit(endpoint)) ? kTokenToggle : 0;
  ZeroMem(qtd, 32);
  UsbPut32(qtd, 0, kLinkTerminate);
  UsbPut32(qtd, 4, kLinkTerminate);
  UsbPut32(qtd, 8, kTokenActive | (kPidIn << 8) | (3u << 10) | kTokenIoc | (packet << 16) | toggle);
  UsbPut32(qtd, 12, static_cast<UINT32>(HcPollBufferPa(Hc, Slot)));
  ZeroMem(qh + 4, 44);
  UsbPut32(qh, 4, (UsbGet8(Device, DR_ADDRESS) & 0x7F) | (static_cast<UINT32>(endpoint & 0xF) << 8) |
                      SpeedBits(Device) | kQhToggleFromTd | (packet << 16));
  UsbPut32(qh, 8, (1u << 30) | kSMaskFrame);
  UsbPut32(qh, 16, PollQhPa(Hc, Slot) + 64);  // overlay: next qTD
  UsbPut32(qh, 20, kLinkTerminate);
  LinkPollQhs(Hc);
  return TRUE;
}

VOID UnlinkPoll(UINT8* Hc, UINT32 Slot) {
  UsbPut8(HcPollEntry(Hc, Slot), PE_IN_USE, 0);
  LinkPollQhs(Hc);
  UINT8* qh = HcPollSchedule(Hc, Slot);
  UsbPut32(qh, 8, 0);  // no micro-frame any more
  UsbPut32(qh + 64, 8, 0);
}

HC_POLL_RESULT CheckPoll(UINT8* Hc, UINT32 Slot, UINT8* Device, UINT32* Moved) {
  const UINT32 token = UsbGet32(HcPollSchedule(Hc, Slot) + 64, 8);
  if (token & kTokenErrors) return HcPollFailed;
  if (token & kTokenActive) return HcPollPending;
  const UINT32 packet = UsbGet16(HcPollEntry(Hc, Slot), PE_PACKET);
  const UINT32 left = (token >> 16) & 0x7FFF;
  if (left > packet) return HcPollFailed;
  // The controller leaves the next toggle in the token.
  const UINT32 bit = UsbToggleBit(UsbGet8(HcPollEntry(Hc, Slot), PE_ENDPOINT));
  const UINT32 toggles = UsbGet32(Device, DR_TOGGLES);
  UsbPut32(Device, DR_TOGGLES, (token & kTokenToggle) ? (toggles | bit) : (toggles & ~bit));
  *Moved = packet - left;
  return HcPollDone;
}

// iTD (64 bytes): 0 next link; 4..32 eight transaction words (31 active,
// 27:16 length, 15 IOC, 14:12 page, 11:0 offset); 36.. seven buffer page
// words, the first with the device address (6:0) and endpoint (11:8), the
// second with the direction (11) and maximum packet (10:0), the third with
// the transactions per micro-frame (1:0).
VOID ArmTimer(UINT8* Hc) {
  UINT8* itd = HcRepeatSchedule(Hc);
  const UINT32 page = static_cast<UINT32>(HcRepeatSchedulePa(Hc)) & ~0xFFFu;
  ZeroMem(itd, 64);
  UsbPut32(itd, 0, AreaPa(Hc, kPeriodicQh) | kLinkQh);
  UsbPut32(itd, 4, kItdActive | kItdIoc);  // transaction 0: zero length at offset 0
  UsbPut32(itd, 36, page | kTimerAddress | (static_cast<UINT32>(kTimerEndpoint) << 8));
  UsbPut32(itd, 40, 8);  // OUT, 8-byte packets
  UsbPut32(itd, 44, 1);
  UINT32* frames = FrameList(Hc);
  const UINT32 entries = FrameListEntries(Hc);
  for (UINT32 i = 0; i < entries; i += HC_REPEAT_FRAMES)
    frames[i] = static_cast<UINT32>(HcRepeatSchedulePa(Hc)) | (kLinkItd << 1);
}

VOID UnlinkTimer(UINT8* Hc) {
  UINT32* frames = FrameList(Hc);
  const UINT32 entries = FrameListEntries(Hc);
  for (UINT32 i = 0; i < entries; i += HC_REPEAT_FRAMES) frames[i] = AreaPa(Hc, kPeriodicQh) | kLinkQh;
  UsbPut32(HcRepeatSchedule(Hc), 4, 0);
}

BOOLEAN TimerDone(UINT8* Hc) { return (UsbGet32(HcRepeatSchedule(Hc), 4) & kItdActive) == 0; }


UINT64 GlobalSuspend(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || (HcState(Hc) & HC_STATE_RUNNING) == 0) return HC_FAIL;
  for (UINT32 p = 1; p <= PortCount(Hc); ++p) {
    const UINT32 reg = Op(Hc) + PortReg(p);
    const UINT32 v = HcRead32(Hc, reg);
    if (v & kPortEnabled) HcWrite32(Hc, reg, (v & ~kPortWriteClear) | kPortSuspend);
  }
  OpWrite(Hc, kUsbCmd, OpRead(Hc, kUsbCmd) & ~kCmdRun);
  if (!OpWait(Hc, kUsbSts, kStsHalted, kStsHalted, kHaltWaitCount, kHaltWaitUs, kErrHaltTimeout)) return HC_FAIL;
  HcClearState(Hc, HC_STATE_RUNNING);
  HcSetState(Hc, HC_STATE_SUSPENDED);
  return HC_OK;
}

UINT64 SmiRouting(UINT8* Hc, UINT64 On, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  const UINT32 legacy = LegacyCapability(Hc);
  if (legacy == 0) return HC_FAIL;
  HcPciWrite32(Hc, legacy + 4, On ? kLegacyControlValue : 0);
  return HC_OK;
}

}  // namespace

CONST HC_PERIODIC_OPS gEhciPeriodic = {ArmPoll, UnlinkPoll, CheckPoll, ArmTimer, UnlinkTimer, TimerDone};

CONST HC_DRIVER_TABLE gEhciDriverTable = {
    USB_HC_EHCI,
    {0},
    {Start, Stop, HcEnumerateRootPorts, DisableInterrupts, EnableInterrupts, ProcessInterrupt, PortStatus,
     DisablePort, nullptr, ControlTransfer, BulkTransfer, BulkTransfer, InterruptTransfer, HcStopPollingOperation,
     HcStartPollingOperation, nullptr, HcStopRepeatOperation, HcStartRepeatOperation, nullptr, nullptr, ResetPort,
     nullptr, GlobalSuspend, SmiRouting}};
