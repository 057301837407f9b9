// xHCI host controller driver (type 0x40): capability, operational,
// runtime and doorbell registers, the device context base address array,
// command ring, event ring with its segment table, device and input
// contexts and transfer rings of TRBs as the eXtensible Host Controller
// Interface 1.x defines them.
//
// Memory (prepared by the boot-time driver, checked by CheckSharedAreas):
//   context block (25,600 bytes): DCBAA at 0, input context at 2048, event
//     ring segment table at 4608, command ring (64 TRBs) at 8192, event ring
//     (1024 TRBs) at 9216;
//   ring block: 32-byte endpoint entries (slot x 4) from 0, then one
//     1024-byte area per slot at +2368, split into four 16-TRB rings
//     (ring 0 the default control endpoint);
//   device contexts: 2048 bytes per slot.
#include "firmware/runtime/base/BaseMemory.h"
#include "firmware/usb_runtime/hc/UsbHc.h"

namespace {

// Capability registers.
constexpr UINT32 kCapLength = 0x00, kHcsParams1 = 0x04, kHccParams1 = 0x10, kDbOff = 0x14, kRtsOff = 0x18;
// Operational registers.
constexpr UINT32 kUsbCmd = 0x00, kUsbSts = 0x04, kCrcr = 0x18, kDcbaap = 0x30, kConfig = 0x38, kPortSc = 0x400;
// Bit 0 is Run/Stop and bit 2 the interrupt enable of USBCMD. Stop clears both together, and Start
// writes the register outright with these two bits, which also turns off the wrap events ArmTimer
// uses.
constexpr UINT32 kCmdRun = 0x1, kCmdInterrupts = 0x4;
// The event-interrupt and port-change bits of USBSTS are cleared by writing 1, so the code writes
// the single bit it means to acknowledge and leaves the others pending.
constexpr UINT32 kStsHalted = 0x1, kStsHostError = 0x4, kStsEventInterrupt = 0x8, kStsPortChange = 0x10,
                 kStsNotReady = 0x800;
// PORTSC.
constexpr UINT32 kPortConnected = 1u << 0, kPortEnabled = 1u << 1, kPortOverCurrent = 1u << 3,
                 kPortReset = 1u << 4, kPortPower = 1u << 9, kPortConnectChange = 1u << 17,
                 kPortEnableChange = 1u << 18, kPortOverCurrentChange = 1u << 20, kPortResetChange = 1u << 21;
// Bits 17 to 23 of PORTSC. Each is cleared by writing 1 to it, so writing back a value just read
// would lose changes nobody has looked at yet.
constexpr UINT32 kPortChangeBits = 0x00FE0000u;  // CSC PEC WRC OCC PRC PLC CEC
// Mask for every read-modify-write of PORTSC. It drops the bits where writing back a 1 acts on the
// port: the enabled bit (a 1 disables the port), the change bits (a 1 clears them) and bit 16, the
// strobe that makes the link state field take effect. The link state in bits 5-8 is dropped too. A
// caller adds back just the bit it wants to act on.
constexpr UINT32 kPortPreserve = ~(kPortEnabled | kPortChangeBits | (1u << 16) | (0xFu << 5));
// Link state value in PORTSC bits 5-8 that Start looks for when the compliance reset is
// configured.
constexpr UINT32 kLinkCompliance = 10;
// Interrupter 0 (runtime registers + 0x20).
constexpr UINT32 kIman = 0x20, kErstSz = 0x28, kErstBa = 0x30, kErdp = 0x38;

// TRB types and completion codes.
constexpr UINT32 kTrbNormal = 1, kTrbSetup = 2, kTrbData = 3, kTrbStatus = 4, kTrbLink = 6, kTrbEnableSlot = 9,
                 kTrbDisableSlot = 10, kTrbAddressDevice = 11, kTrbConfigureEndpoint = 12, kTrbStopEndpoint = 15,
                 kTrbSetDequeue = 16, kTrbTransferEvent = 32, kTrbCommandCompletion = 33;
// A short packet counts as a good end for data and polling transfers; other codes except success
// are failures. No completion event carries code 0, which leaves 0 free as the timeout result of
// the wait functions.
constexpr UINT32 kCcSuccess = 1, kCcShortPacket = 13;
// The cycle bit tells who owns a TRB, and the toggle bit on a link TRB makes the controller flip
// the cycle value it expects. Interrupt-on-short makes a TRB that ends early post its own event,
// which WaitTransfer needs to compute the bytes moved.
constexpr UINT32 kTrbCycle = 1u << 0, kTrbToggle = 1u << 1, kTrbIsp = 1u << 2, kTrbIoc = 1u << 5,
                 kTrbImmediate = 1u << 6, kTrbBsr = 1u << 9, kTrbDirIn = 1u << 16;

constexpr UINT32 kRingTrbs = 16;          // per endpoint ring (last one the link)
// Ring 0 is the default control endpoint, so a configuration can get at most three further
// endpoints.
constexpr UINT32 kRingsPerSlot = 4;
constexpr UINT32 kEntrySize = 32;
// Endpoint entry (32 bytes): 0 enqueue index (16), 2 cycle, 3 endpoint address, 4 DCI, 5 in use, 8 ring address.

constexpr UINT32 kNotReadyWaitCount = 1000, kNotReadyWaitUs = 100;
// 320 rounds of 100 us give the controller about 32 ms to halt or to leave the halted state.
constexpr UINT32 kHaltWaitCount = 320, kHaltWaitUs = 100;
// About 50 ms for a port reset to report completion.
constexpr UINT32 kPortResetWaitCount = 500, kPortResetWaitUs = 100;
// About 100 ms for a command, counting the delays alone.
constexpr UINT32 kCommandWaitCount = 1000, kCommandWaitUs = 100;
// About 500 ms for a transfer, counting the delays alone.
constexpr UINT32 kXferWaitCount = 5000, kXferWaitUs = 100;

// Transfer area: bounce buffer of the transfer in progress (64 KiB), the
// polling entries and the repeat timer at 0x1F000 (UsbHc.h).
constexpr UINT32 kBuffer = 0x0000;

// PORTSC bits that have a direct counterpart in the port status word. Suspend and speed are
// multi-bit fields in PORTSC, so PortStatus decodes them separately.
CONST HC_PORT_BIT kPortBits[] = {
    {kPortConnected, PS_CONNECTED},             {kPortEnabled, PS_ENABLED},
    {kPortOverCurrent, PS_OVER_CURRENT},        {kPortConnectChange, PS_CONNECT_CHANGE},
    {kPortEnableChange, PS_ENABLE_CHANGE},      {kPortOverCurrentChange, PS_OVER_CURRENT_CHANGE},
    {kPortResetChange, PS_RESET_CHANGE},
};

// The controller record's HC_FRAME_LIST field holds, for this type, the physical address of the
// driver's own data record (the XD_ offsets): ring positions, cycle bits and the addresses of the
// shared memory blocks.
UINT8* Data(CONST UINT8* Hc) { return static_cast<UINT8*>(PhysicalToPointer(UsbGet64(Hc, HC_FRAME_LIST))); }
UINT64 Block(CONST UINT8* Hc) { return UsbGet64(Data(Hc), XD_CONTEXT_BLOCK); }
UINT8* BlockPtr(CONST UINT8* Hc, UINT32 Offset) { return static_cast<UINT8*>(PhysicalToPointer(Block(Hc) + Offset)); }
// The first capability byte is the length of the capability registers, and the operational
// registers start right after them. It is read again on each access, so HC_REG_BASE and
// HC_REG_SIZE must be set before any register helper is used.
UINT32 OpBase(CONST UINT8* Hc) { return HcRead8(Hc, kCapLength); }
UINT32 OpRead(CONST UINT8* Hc, UINT32 Reg) { return HcRead32(Hc, OpBase(Hc) + Reg); }
VOID OpWrite(CONST UINT8* Hc, UINT32 Reg, UINT32 Value) { HcWrite32(Hc, OpBase(Hc) + Reg, Value); }
// Writes a 64-bit register as two 32-bit halves, the low one first.
VOID OpWrite64(CONST UINT8* Hc, UINT32 Reg, UINT64 Value) {
  OpWrite(Hc, Reg, static_cast<UINT32>(Value));
  OpWrite(Hc, Reg + 4, static_cast<UINT32>(Value >> 32));
}
// The low five bits of the runtime offset and the low two of the doorbell offset are reserved, so
// both are masked off before use.
UINT32 RtBase(CONST UINT8* Hc) { return HcRead32(Hc, kRtsOff) & ~0x1Fu; }
UINT32 DbBase(CONST UINT8* Hc) { return HcRead32(Hc, kDbOff) & ~0x3u; }
UINT32 PortCount(CONST UINT8* Hc) { return HcRead32(Hc, kHcsParams1) >> 24; }
// Ports are 1-based and their register sets are 16 bytes apart: port 1 is at 0x400 in the
// operational registers, port 3 at 0x420. Check the number with PortOk first, because port 0 would
// wrap to an address below the port registers.
UINT32 PortReg(CONST UINT8* Hc, UINT64 Port) { return OpBase(Hc) + kPortSc + 0x10 * static_cast<UINT32>(Port - 1); }
BOOLEAN PortOk(CONST UINT8* Hc, UINT64 Port) { return Port >= 1 && Port <= PortCount(Hc); }
// Context entries are 32 or 64 bytes as the controller reports it; Start stores the answer in
// XD_CSZ. Code that steps through an input context must use this size, while the buffers are sized
// for the 64-byte case.
UINT32 ContextSize(CONST UINT8* Hc) { return UsbGet8(Data(Hc), XD_CSZ) ? 64u : 32u; }
UINT32 Slots(CONST UINT8* Hc) { return UsbGet32(Data(Hc), XD_SLOTS); }

// The control word goes last because it holds the cycle bit, which hands the TRB to the
// controller. The parameter and status must be in place by then.
VOID PutTrb(UINT8* Trb, UINT64 Parameter, UINT32 Status, UINT32 Control) {
  UsbPut64(Trb, 0, Parameter);
  UsbPut32(Trb, 8, Status);
  UsbPut32(Trb, 12, Control);
}

// --- Rings ---------------------------------------------------------------------------
UINT8* Entry(UINT8* Hc, UINT32 Slot, UINT32 Ring) {
  // Slots count from 1, so the slot must be checked against 1..Slots before this is called. Slot
  // 2, ring 1 gives entry (1 * 4 + 1) = 5, at byte 160.
  const UINT64 block = UsbGet64(Data(Hc), XD_RING_BLOCK);
  return static_cast<UINT8*>(PhysicalToPointer(block + ((Slot - 1) * kRingsPerSlot + Ring) * kEntrySize));
}

UINT64 RingPa(UINT8* Hc, UINT32 Slot, UINT32 Ring) {
  // A ring is 16 TRBs of 16 bytes, 256 bytes in all, and four of them fill a slot's 1024-byte
  // area. Slot 2, ring 1 starts 1024 + 256 = 1280 bytes from the ring base.
  return UsbGet64(Data(Hc), XD_RING_BASE) + (Slot - 1) * XHCI_SLOT_RING_SIZE + Ring * kRingTrbs * 16;
}

// Empties a ring and marks its entry in use. The TRBs are zeroed, so their cycle bit is 0, while
// the entry starts with cycle 1: nothing on the ring belongs to the controller until Enqueue
// writes it. The endpoint context must start with the same cycle value, which PutEndpointContext
// sets with Ring | 1.
VOID InitRing(UINT8* Hc, UINT32 Slot, UINT32 Ring, UINT8 Endpoint, UINT8 Dci) {
  const UINT64 pa = RingPa(Hc, Slot, Ring);
  UINT8* ring = static_cast<UINT8*>(PhysicalToPointer(pa));
  ZeroMem(ring, kRingTrbs * 16);
  // The last TRB links back to the ring's start. Its cycle bit stays 0 here; Enqueue hands it over
  // when the enqueue point reaches it.
  PutTrb(ring + (kRingTrbs - 1) * 16, pa, 0, (kTrbLink << 10) | kTrbToggle);
  UINT8* e = Entry(Hc, Slot, Ring);
  ZeroMem(e, kEntrySize);
  UsbPut8(e, 2, 1);
  UsbPut8(e, 3, Endpoint);
  UsbPut8(e, 4, Dci);
  UsbPut8(e, 5, 1);
  UsbPut64(e, 8, pa);
}

// Puts one TRB on an endpoint ring; returns its address.
UINT64 Enqueue(UINT8* Hc, UINT32 Slot, UINT32 Ring, UINT64 Parameter, UINT32 Status, UINT32 Control) {
  // The returned address is how events are matched later, since a Transfer Event names the TRB it
  // reports on. Nothing is started until the caller rings the slot's doorbell, so a transfer of
  // several TRBs can be queued whole. There is no check for a full ring.
  UINT8* e = Entry(Hc, Slot, Ring);
  const UINT64 pa = UsbGet64(e, 8);
  UINT8* ring = static_cast<UINT8*>(PhysicalToPointer(pa));
  UINT32 index = UsbGet16(e, 0);
  UINT8 cycle = UsbGet8(e, 2);
  const UINT64 at = pa + index * 16;
  PutTrb(ring + index * 16, Parameter, Status, (Control & ~kTrbCycle) | cycle);
  // Index 15 is the link TRB, so after index 14 is filled the link gets the cycle value of the lap
  // just ending, which lets the controller follow it. Enqueuing then goes on at index 0 with the
  // opposite value, matching the flip the controller makes on the toggle bit.
  if (++index == kRingTrbs - 1) {
    UINT8* link = ring + index * 16;
    UsbPut32(link, 12, (UsbGet32(link, 12) & ~kTrbCycle) | cycle);
    index = 0;
    cycle ^= 1;
  }
  UsbPut16(e, 0, static_cast<UINT16>(index));
  UsbPut8(e, 2, cycle);
  return at;
}

// The ring entry of an endpoint address of a slot, or -1.
INT32 RingOf(UINT8* Hc, UINT32 Slot, UINT8 Endpoint) {
  // Looks at rings in use alone, because an entry keeps its old endpoint address after the slot is
  // released. The default control ring is stored under address 0. An IN and an OUT endpoint of the
  // same number differ in bit 7 and have separate rings.
  for (UINT32 r = 0; r < kRingsPerSlot; ++r) {
    UINT8* e = Entry(Hc, Slot, r);
    if (UsbGet8(e, 5) && UsbGet8(e, 3) == Endpoint) return static_cast<INT32>(r);
  }
  return -1;
}

// --- Events ------------------------------------------------------------------------------
BOOLEAN NotePollEvent(UINT8* Hc, CONST UINT8* Event);
UINT32 ClearRing(UINT8* Hc, UINT32 Slot, UINT32 Ring);

// Takes the next event TRB (copied into Event) and moves the dequeue pointer; FALSE when none.
BOOLEAN NextEvent(UINT8* Hc, UINT8* Event) {
  UINT8* data = Data(Hc);
  UINT32 index = UsbGet32(data, XD_EVT_DEQUEUE);
  UINT8 cycle = UsbGet8(data, XD_EVT_CYCLE);
  UINT8* trb = BlockPtr(Hc, XHCI_EVT_RING_OFFSET + index * 16);
  // The controller writes events with the current cycle value and flips it on each lap. A TRB with
  // the other value is left over from the lap before or was never written, which means the ring is
  // empty.
  if ((UsbGet32(trb, 12) & kTrbCycle) != cycle) return FALSE;
  // The event is copied before the dequeue pointer moves, since the controller may reuse the TRB
  // once the new pointer is written.
  CopyMem(Event, trb, 16);
  if (++index == XHCI_EVT_RING_ENTRIES) {
    index = 0;
    cycle ^= 1;
  }
  UsbPut32(data, XD_EVT_DEQUEUE, index);
  UsbPut8(data, XD_EVT_CYCLE, cycle);
  const UINT64 erdp = Block(Hc) + XHCI_EVT_RING_OFFSET + index * 16;
  const UINT32 rt = RtBase(Hc);
  HcWrite32(Hc, rt + kErdp, static_cast<UINT32>(erdp) | 0x8);  // EHB: write 1 to clear
  HcWrite32(Hc, rt + kErdp + 4, static_cast<UINT32>(erdp >> 32));
  return TRUE;
}

VOID AckInterrupt(UINT8* Hc) {
  const UINT32 rt = RtBase(Hc);
  // The pending bit is cleared by writing 1; the enable bit is written back as it was read.
  HcWrite32(Hc, rt + kIman, HcRead32(Hc, rt + kIman) | 0x1);
  OpWrite(Hc, kUsbSts, kStsEventInterrupt);
}

// Waits for the command completion event of the command TRB at Pa; returns
// its completion code (0 on a timeout) and the slot it names.
UINT32 WaitCommand(UINT8* Hc, UINT64 Pa, UINT32* Slot) {
  UINT8 event[16];
  // The loop runs one round more than it delays, so the events are looked at once more after the
  // last delay. A host controller error ends the wait at once with the timeout result.
  for (UINT32 round = 0; round <= kCommandWaitCount; ++round) {
    if (OpRead(Hc, kUsbSts) & kStsHostError) return 0;
    while (NextEvent(Hc, event)) {
      const UINT32 control = UsbGet32(event, 12);
      // Commands and transfers share one event ring. An event that is not the awaited completion
      // may belong to a polling entry, and it has left the ring by now, so it is offered to
      // NotePollEvent instead of being lost.
      if (((control >> 10) & 0x3F) != kTrbCommandCompletion || UsbGet64(event, 0) != Pa) {
        NotePollEvent(Hc, event);
        continue;
      }
      if (Slot) *Slot = control >> 24;
      AckInterrupt(Hc);
      return UsbGet32(event, 8) >> 24;
    }
    if (round < kCommandWaitCount) UsbDelayUs(kCommandWaitUs);
  }
  return 0;
}

// Waits for the transfer events of a TD of Count TRBs (addresses Trb,
// lengths Len). A short packet on TRB i moves the sum of the lengths before
// it plus what TRB i moved; with EndOnShort the TD ends there, else the
// wait goes on to the last TRB (the status stage of a control transfer).
// Returns the completion code of the event that ended the TD (0: timeout).
UINT32 WaitTransfer(UINT8* Hc, CONST UINT64* Trb, CONST UINT32* Len, UINT32 Count, BOOLEAN EndOnShort,
                    UINT32* Moved) {
  UINT8 event[16];
  UINT32 total = 0;
  // The full length is the starting assumption; it stands unless an event reports a short packet.
  for (UINT32 i = 0; i < Count; ++i) total += Len[i];
  *Moved = total;
  for (UINT32 round = 0; round <= kXferWaitCount; ++round) {
    if (OpRead(Hc, kUsbSts) & kStsHostError) return 0;
    while (NextEvent(Hc, event)) {
      const UINT32 control = UsbGet32(event, 12), status = UsbGet32(event, 8);
      // Other event types are dropped here. A port change is not lost by this, because
      // ProcessInterrupt reads the port registers themselves.
      if (((control >> 10) & 0x3F) != kTrbTransferEvent) continue;
      const UINT64 at = UsbGet64(event, 0);
      UINT32 i = 0;
      while (i < Count && Trb[i] != at) ++i;
      // The event names none of this transfer's TRBs, so it may be the completion of a polling
      // entry that finished in the meantime.
      if (i == Count) {
        NotePollEvent(Hc, event);
        continue;
      }
      // The low 24 bits of the event status are the bytes left over, not the bytes moved.
      const UINT32 cc = status >> 24, residue = status & 0xFFFFFF;
      if (cc == kCcShortPacket) {
        UINT32 moved = 0;
        for (UINT32 k = 0; k < i; ++k) moved += Len[k];
        *Moved = moved + (residue > Len[i] ? 0 : Len[i] - residue);
        if (!EndOnShort && i + 1 < Count) continue;
        AckInterrupt(Hc);
        return cc;
      }
      // An error on any TRB ends the transfer. Success on an earlier TRB is ignored until the last
      // one reports.
      if (cc != kCcSuccess || i + 1 == Count) {
        AckInterrupt(Hc);
        return cc;
      }
    }
    if (round < kXferWaitCount) UsbDelayUs(kXferWaitUs);
  }
  return 0;
}

// Runs one command; returns its completion code (0 on a timeout), the slot in *Slot.
UINT32 Command(UINT8* Hc, UINT64 Parameter, UINT32 Control, UINT32* Slot) {
  // Commands run one at a time: the TRB is queued, the doorbell rung and the completion awaited
  // before returning. Events taken during the wait may update polling entries, so a caller must
  // not assume those stay unchanged across a command.
  UINT8* data = Data(Hc);
  UINT32 index = UsbGet32(data, XD_CMD_ENQUEUE);
  UINT8 cycle = UsbGet8(data, XD_CMD_CYCLE);
  const UINT64 ring = Block(Hc) + XHCI_CMD_RING_OFFSET;
  UINT8* trb = BlockPtr(Hc, XHCI_CMD_RING_OFFSET + index * 16);
  const UINT64 at = ring + index * 16;
  PutTrb(trb, Parameter, 0, (Control & ~kTrbCycle) | cycle);
  // Same hand-over as on the endpoint rings: the link TRB gets the old cycle value, then the index
  // restarts and the cycle flips.
  if (++index == XHCI_CMD_RING_ENTRIES - 1) {
    UINT8* link = BlockPtr(Hc, XHCI_CMD_RING_OFFSET + index * 16);
    UsbPut32(link, 12, (UsbGet32(link, 12) & ~kTrbCycle) | cycle);
    index = 0;
    cycle ^= 1;
  }
  UsbPut32(data, XD_CMD_ENQUEUE, index);
  UsbPut8(data, XD_CMD_CYCLE, cycle);
  // Doorbell 0 belongs to the command ring. It must follow the TRB write, or the controller may
  // find no command to run.
  HcWrite32(Hc, DbBase(Hc), 0);
  return WaitCommand(Hc, at, Slot);
}

// --- Start and stop ------------------------------------------------------------------------
UINT64 Start(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  // The PCI class code must be that of an xHCI controller: serial bus, USB, programming interface
  // 0x30.
  if ((HcPciRead32(Hc, 0x08) >> 8) != 0x0C0330u) return HC_FAIL;
  const UINT32 bar0 = HcPciRead32(Hc, 0x10);
  UINT64 base = bar0 & ~0xFu;
  // Type 2 in bits 1-2 marks a 64-bit BAR, whose upper half is in the next configuration register.
  if (((bar0 >> 1) & 3) == 2) base |= static_cast<UINT64>(HcPciRead32(Hc, 0x14)) << 32;
  UsbPut64(Hc, HC_REG_BASE, base);
  // A window size of 0 would make every register read return 0, so a 64 KiB window is set before
  // the first access.
  if (HcRegSize(Hc) == 0) UsbPut32(Hc, HC_REG_SIZE, 0x10000);
  // The operational registers must not be written until the controller-not-ready bit clears.
  if (!HcWait32(Hc, OpBase(Hc) + kUsbSts, kStsNotReady, 0, kNotReadyWaitCount, kNotReadyWaitUs)) return HC_FAIL;
  // The ring and context memory is rewritten below, so a controller that is still running must be
  // halted first.
  if ((OpRead(Hc, kUsbSts) & kStsHalted) == 0) {
    OpWrite(Hc, kUsbCmd, OpRead(Hc, kUsbCmd) & ~kCmdRun);
    if (!HcWait32(Hc, OpBase(Hc) + kUsbSts, kStsHalted, kStsHalted, kHaltWaitCount, kHaltWaitUs)) return HC_FAIL;
  }
  if (UsbGlobalConfig() & USB_CFG_XHCI_COMPLIANCE_RESET) {
    for (UINT32 p = 1; p <= PortCount(Hc); ++p) {
      const UINT32 v = HcRead32(Hc, PortReg(Hc, p));
      // Ports stuck in the compliance link state are reset. The change bits are masked out of the
      // write and stay set for later port handling.
      if (((v >> 5) & 0xF) == kLinkCompliance) HcWrite32(Hc, PortReg(Hc, p), (v & kPortPreserve) | kPortReset);
    }
  }
  // Controller data.
  UINT8* data = Data(Hc);
  UsbPut8(data, XD_CSZ, (HcRead32(Hc, kHccParams1) & 0x4) ? 1 : 0);
  UsbPut8(data, XD_PORTS, static_cast<UINT8>(PortCount(Hc)));
  UsbPut32(data, XD_CMD_ENQUEUE, 0);
  UsbPut8(data, XD_CMD_CYCLE, 1);
  UsbPut32(data, XD_EVT_DEQUEUE, 0);
  UsbPut8(data, XD_EVT_CYCLE, 1);
  // Clears the DCBAA, the input context and both rings at once. With all cycle bits 0 and both
  // software cycles at 1, the command and event rings start out empty.
  ZeroMem(BlockPtr(Hc, 0), XHCI_CONTEXT_BLOCK_SIZE);
  ZeroMem(HcPollBase(Hc), HC_TRANSFER_AREA_SIZE - HC_POLL_AREA);
  const UINT32 maxSlots = HcRead32(Hc, kHcsParams1) & 0xFF;
  // Enables as many slots as the controller reports. EnableSlot still refuses a slot number above
  // Slots(), which limits use to the slots that have memory.
  OpWrite(Hc, kConfig, (OpRead(Hc, kConfig) & ~0xFFu) | maxSlots);
  const UINT64 block = Block(Hc);
  // DCBAA entry 0 is not a device slot: it points to the scratchpad table, needed when the
  // controller asks for scratch pages. It must be set after the block is cleared and before the
  // controller runs.
  if (UsbGet32(data, XD_SCRATCH_COUNT) != 0) UsbPut64(BlockPtr(Hc, XHCI_DCBAA_OFFSET), 0, UsbGet64(data, XD_SCRATCH_TABLE));
  OpWrite64(Hc, kDcbaap, block + XHCI_DCBAA_OFFSET);
  const UINT64 cmdRing = block + XHCI_CMD_RING_OFFSET;
  PutTrb(BlockPtr(Hc, XHCI_CMD_RING_OFFSET + (XHCI_CMD_RING_ENTRIES - 1) * 16), cmdRing, 0, (kTrbLink << 10) | kTrbToggle);
  // Bit 0 is the cycle value the controller expects first and must equal XD_CMD_CYCLE, set to 1
  // above.
  OpWrite64(Hc, kCrcr, cmdRing | 1);
  UINT8* erst = BlockPtr(Hc, XHCI_ERST_OFFSET);
  UsbPut64(erst, 0, block + XHCI_EVT_RING_OFFSET);
  UsbPut32(erst, 8, XHCI_EVT_RING_ENTRIES);
  UsbPut32(erst, 12, 0);
  const UINT32 rt = RtBase(Hc);
  // The segment table has one segment. Its size and the dequeue pointer are written before the
  // table address, because writing the address makes the controller load the table.
  HcWrite32(Hc, rt + kErstSz, 1);
  HcWrite32(Hc, rt + kErdp, static_cast<UINT32>(block + XHCI_EVT_RING_OFFSET));
  HcWrite32(Hc, rt + kErdp + 4, static_cast<UINT32>((block + XHCI_EVT_RING_OFFSET) >> 32));
  HcWrite32(Hc, rt + kErstBa, static_cast<UINT32>(block + XHCI_ERST_OFFSET));
  HcWrite32(Hc, rt + kErstBa + 4, static_cast<UINT32>((block + XHCI_ERST_OFFSET) >> 32));
  HcWrite32(Hc, rt + kIman, 0x3);  // clear pending, enable
  // Rings from an earlier start are marked unused, so transfers to old endpoints fail until
  // EnableSlot and ConfigureEndpoints set them up again.
  for (UINT32 s = 1; s <= Slots(Hc); ++s)
    for (UINT32 r = 0; r < kRingsPerSlot; ++r) UsbPut8(Entry(Hc, s, r), 5, 0);
  for (UINT32 p = 1; p <= PortCount(Hc); ++p) {
    const UINT32 v = HcRead32(Hc, PortReg(Hc, p));
    if ((v & kPortPower) == 0) HcWrite32(Hc, PortReg(Hc, p), (v & kPortPreserve) | kPortPower);
  }
  // The controller is started last, when every structure it reads is in place. The running state
  // is set after the halted bit has cleared, and ProcessInterrupt refuses to work without it.
  OpWrite(Hc, kUsbCmd, kCmdRun | kCmdInterrupts);
  if (!HcWait32(Hc, OpBase(Hc) + kUsbSts, kStsHalted, 0, kHaltWaitCount, kHaltWaitUs)) return HC_FAIL;
  HcSetState(Hc, HC_STATE_RUNNING);
  UsbSetGlobalState(USB_STATE_CONTROLLER_STARTED);
  return HC_OK;
}

UINT64 Stop(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  OpWrite(Hc, kUsbCmd, OpRead(Hc, kUsbCmd) & ~(kCmdRun | kCmdInterrupts));
  const BOOLEAN halted = HcWait32(Hc, OpBase(Hc) + kUsbSts, kStsHalted, kStsHalted, kHaltWaitCount, kHaltWaitUs);
  // The running state is cleared even when the halt times out, so the timeout shows in the result
  // alone.
  HcClearState(Hc, HC_STATE_RUNNING);
  return halted ? HC_OK : HC_FAIL;
}

// --- Ports ------------------------------------------------------------------------------------
UINT64 PortStatus(UINT8* Hc, UINT64 Port, UINT64 ClearChanges, UINT64, UINT64, UINT64, UINT64) {
  // HC_FAIL (0xFF) can be told from a status word, as no PS_ flag uses bit 3 or bit 7.
  if (!HcUsable(Hc) || !PortOk(Hc, Port)) return HC_FAIL;
  const UINT32 v = HcRead32(Hc, PortReg(Hc, Port));
  UINT16 s = HcMapPortBits(v, kPortBits, sizeof kPortBits / sizeof kPortBits[0]);
  if (((v >> 5) & 0xF) == 3) s |= PS_SUSPENDED;  // link state U3
  // The speed field is 1 for full speed, which has no flag of its own: with no speed bit set,
  // PS_SPEED_OF yields USB_SPEED_FULL.
  switch ((v >> 10) & 0xF) {
    case 2: s |= PS_LOW_SPEED; break;
    case 3: s |= PS_HIGH_SPEED; break;
    case 4: s |= PS_SUPER_SPEED; break;
    default: break;
  }
  // Clears just the changes seen in v. One that arrives after the read stays set for the next
  // call, and the returned status still shows the changes cleared here.
  if (ClearChanges && (v & kPortChangeBits)) HcWrite32(Hc, PortReg(Hc, Port), (v & kPortPreserve) | (v & kPortChangeBits));
  return s;
}

UINT64 DisablePort(UINT8* Hc, UINT64 Port, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || !PortOk(Hc, Port)) return HC_FAIL;
  const UINT32 v = HcRead32(Hc, PortReg(Hc, Port));
  HcWrite32(Hc, PortReg(Hc, Port), (v & kPortPreserve) | kPortEnabled);  // write 1 to disable
  return HC_OK;
}

UINT64 ResetPort(UINT8* Hc, UINT64 Port, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || !PortOk(Hc, Port)) return HC_FAIL;
  const UINT32 reg = PortReg(Hc, Port);
  HcWrite32(Hc, reg, (HcRead32(Hc, reg) & kPortPreserve) | kPortReset);
  // Waits for the reset-change bit, which marks the end of the reset, then clears it so that a
  // later reset is not taken as done at once.
  if (!HcWait32(Hc, reg, kPortResetChange, kPortResetChange, kPortResetWaitCount, kPortResetWaitUs)) return HC_FAIL;
  HcWrite32(Hc, reg, (HcRead32(Hc, reg) & kPortPreserve) | kPortResetChange);
  // Recovery time for the device after reset. The result then depends on whether the port came out
  // enabled.
  UsbDelayMs(10);
  return (HcRead32(Hc, reg) & kPortEnabled) ? HC_OK : HC_FAIL;
}

// --- Slots and contexts --------------------------------------------------------------------------
UINT8* InputContext(UINT8* Hc) { return BlockPtr(Hc, XHCI_INPUT_CONTEXT_OFFSET); }
UINT64 InputContextPa(UINT8* Hc) { return Block(Hc) + XHCI_INPUT_CONTEXT_OFFSET; }
// The input context begins with its control context, then the slot context, so endpoint DCI n is
// at index n + 1. DCI 1 is at byte 64 with 32-byte contexts and at byte 128 with 64-byte ones.
UINT8* InputEndpoint(UINT8* Hc, UINT32 Dci) { return InputContext(Hc) + (Dci + 1) * ContextSize(Hc); }
UINT64 DeviceContextPa(UINT8* Hc, UINT32 Slot) {
  return UsbGet64(Data(Hc), XD_DEV_CONTEXTS) + (Slot - 1) * XHCI_DEV_CONTEXT_SIZE;
}

// Packet size for endpoint 0 before the device's own value is known. EnableSlot prefers the value
// in the device record when that is not 0.
UINT32 DefaultMaxPacket(UINT8 Speed) {
  switch (Speed) {
    case USB_SPEED_LOW: return 8;
    case USB_SPEED_FULL: return 8;
    case USB_SPEED_SUPER: return 512;
    default: return 64;
  }
}

// Converts the driver's speed code into the controller's, the same numbers PortStatus decodes from
// PORTSC.
UINT32 PortSpeedValue(UINT8 Speed) {
  switch (Speed) {
    case USB_SPEED_LOW: return 2;
    case USB_SPEED_HIGH: return 3;
    case USB_SPEED_SUPER: return 4;
    default: return 1;
  }
}

// Type is the controller's endpoint type: 4 control, 2 and 3 bulk and interrupt OUT, 6 and 7 the
// same for IN. The error count is 3 tries. Bit 0 of the ring address is the starting cycle value,
// so the ring must be fresh from InitRing. The average TRB length is 8 for control, the size of a
// setup packet.
VOID PutEndpointContext(UINT8* Ctx, UINT32 Type, UINT32 MaxPacket, UINT64 Ring, UINT32 Interval) {
  ZeroMem(Ctx, 20);
  UsbPut32(Ctx, 0, Interval << 16);
  UsbPut32(Ctx, 4, (3u << 1) | (Type << 3) | (MaxPacket << 16));
  UsbPut64(Ctx, 8, Ring | 1);
  UsbPut32(Ctx, 16, Type == 4 ? 8 : MaxPacket);
}

// Enable Slot, then Address Device (BSR when SetAddress is 0).
UINT64 EnableSlot(UINT8* Hc, UINT64 DevicePa, UINT64 Port, UINT64 SetAddress, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || DevicePa == 0 || !PortOk(Hc, Port)) return HC_FAIL;
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  UINT32 slot = 0;
  if (Command(Hc, 0, kTrbEnableSlot << 10, &slot) != kCcSuccess) return HC_FAIL;
  // A slot beyond the prepared memory is given back, since its contexts and rings would lie
  // outside their blocks.
  if (slot == 0 || slot > Slots(Hc)) {
    Command(Hc, 0, (kTrbDisableSlot << 10) | (slot << 24), nullptr);
    return HC_FAIL;
  }
  const UINT8 speed = UsbGet8(device, DR_SPEED);
  const UINT32 mps = UsbGet8(device, DR_MAX_PACKET0) ? UsbGet8(device, DR_MAX_PACKET0) : DefaultMaxPacket(speed);
  const UINT64 output = DeviceContextPa(Hc, slot);
  ZeroMem(PhysicalToPointer(output), XHCI_DEV_CONTEXT_SIZE);
  // The controller writes its device context through this pointer, so it must be set before
  // Address Device runs.
  UsbPut64(BlockPtr(Hc, XHCI_DCBAA_OFFSET), slot * 8, output);
  InitRing(Hc, slot, 0, 0, 1);
  UINT8* input = InputContext(Hc);
  ZeroMem(input, 33 * 64);
  UsbPut32(input, 4, 0x3);  // add slot and EP0
  UINT8* slotCtx = input + ContextSize(Hc);
  // Speed goes in bits 20-23 and the index of the last valid context, here endpoint 0 alone, in
  // bits 27-31. A high-speed device gives (3 << 20) | (1 << 27) = 0x08300000.
  UsbPut32(slotCtx, 0, (PortSpeedValue(speed) << 20) | (1u << 27));
  UsbPut32(slotCtx, 4, static_cast<UINT32>(Port) << 16);
  PutEndpointContext(InputEndpoint(Hc, 1), 4, mps, RingPa(Hc, slot, 0), 0);
  // With the BSR bit the slot is set up but no SET_ADDRESS goes to the device, which keeps
  // answering at address 0.
  const UINT32 control = (kTrbAddressDevice << 10) | (slot << 24) | (SetAddress ? 0 : kTrbBsr);
  if (Command(Hc, InputContextPa(Hc), control, nullptr) != kCcSuccess) {
    Command(Hc, 0, (kTrbDisableSlot << 10) | (slot << 24), nullptr);
    return HC_FAIL;
  }
  // The record is filled in after the command succeeds, so a failed attempt leaves it unchanged.
  // The address is the one the controller chose, read from the output slot context.
  UsbPut8(device, DR_XHCI_SLOT, static_cast<UINT8>(slot));
  UsbPut8(device, DR_PORT, static_cast<UINT8>(Port));
  UsbPut8(device, DR_MAX_PACKET0, static_cast<UINT8>(mps > 255 ? 255 : mps));
  UsbPut8(device, DR_ADDRESS, UsbGet8(PhysicalToPointer(output), 12));
  return HC_OK;
}

UINT64 ReleaseSlot(UINT8* Hc, UINT64 DevicePa, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || DevicePa == 0) return HC_FAIL;
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  const UINT32 slot = UsbGet8(device, DR_XHCI_SLOT);
  if (slot == 0 || slot > Slots(Hc)) return HC_FAIL;
  // Endpoints are stopped before the slot is disabled, so that no transfer is still running on the
  // rings. Results of these commands are ignored: the release goes on, and the slot and record are
  // cleared even if Disable Slot fails.
  for (UINT32 r = 0; r < kRingsPerSlot; ++r) {
    UINT8* e = Entry(Hc, slot, r);
    if (!UsbGet8(e, 5)) continue;
    Command(Hc, 0, (kTrbStopEndpoint << 10) | (static_cast<UINT32>(UsbGet8(e, 4)) << 16) | (slot << 24), nullptr);
    UsbPut8(e, 5, 0);
  }
  const UINT32 cc = Command(Hc, 0, (kTrbDisableSlot << 10) | (slot << 24), nullptr);
  UsbPut64(BlockPtr(Hc, XHCI_DCBAA_OFFSET), slot * 8, 0);
  UsbPut8(device, DR_XHCI_SLOT, 0);
  return cc == kCcSuccess ? HC_OK : HC_FAIL;
}

// Configuration descriptor (USB 2.0 9.6.3), outside input: a chain of
// descriptors, each 0 bLength, 1 bDescriptorType; endpoint descriptors
// (type 5, at least 7 bytes): 2 bEndpointAddress, 3 bmAttributes (bits 0-1
// type), 4 wMaxPacketSize, 6 bInterval. Walks only whole descriptors inside
// Length; a bLength below 2 ends the walk.
UINT64 ConfigureEndpoints(UINT8* Hc, UINT64 DevicePa, UINT64 DescriptorPa, UINT64 Length, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || DevicePa == 0 || DescriptorPa == 0 || Length > 4096) return HC_FAIL;
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  const UINT32 slot = UsbGet8(device, DR_XHCI_SLOT);
  if (slot == 0 || slot > Slots(Hc)) return HC_FAIL;
  CONST UINT8* d = static_cast<CONST UINT8*>(PhysicalToPointer(DescriptorPa));
  UINT8* input = InputContext(Hc);
  ZeroMem(input, 33 * 64);
  // Bit 0 of the add flags is the slot context, which must be included because its last-context
  // index changes. Ring numbering starts at 1, as ring 0 stays with endpoint 0.
  UINT32 add = 1, lastDci = 1, ring = 1;
  for (UINT64 at = 0; at + 2 <= Length;) {
    const UINT8 len = d[at], type = d[at + 1];
    // A descriptor that runs past the end stops the walk as well, so the field reads below stay
    // inside the buffer.
    if (len < 2 || at + len > Length) break;
    // Once the three free rings are taken, further endpoints are skipped and get no ring;
    // transfers to them then fail in DataTransfer.
    if (type == 5 && len >= 7 && ring < kRingsPerSlot) {
      const UINT8 address = d[at + 2], attributes = d[at + 3] & 3;
      const UINT32 mps = UsbGet16(d, at + 4) & 0x7FF;
      const UINT32 number = address & 0xF;
      if (number != 0 && attributes >= 2 && mps != 0) {  // bulk and interrupt endpoints
        const BOOLEAN in = (address & 0x80) != 0;
        // Endpoint 0x81 becomes DCI 3 and endpoint 0x02 becomes DCI 4. With both, the add flags
        // are 1 | 8 | 16 = 0x19 and the last DCI is 4.
        const UINT32 dci = number * 2 + (in ? 1 : 0);
        const UINT32 epType = (attributes == 2 ? 2u : 3u) + (in ? 4u : 0u);
        InitRing(Hc, slot, ring, address, static_cast<UINT8>(dci));
        // Interrupt endpoints get interval exponent 3, that is 2^3 * 125 us = 1 ms, whatever
        // bInterval the descriptor asks for.
        PutEndpointContext(InputEndpoint(Hc, dci), epType, mps, RingPa(Hc, slot, ring), attributes == 3 ? 3 : 0);
        add |= 1u << dci;
        if (dci > lastDci) lastDci = dci;
        ++ring;
      }
    }
    at += len;
  }
  UsbPut32(input, 4, add);
  CONST UINT8* output = static_cast<CONST UINT8*>(PhysicalToPointer(DeviceContextPa(Hc, slot)));
  UINT8* slotCtx = input + ContextSize(Hc);
  // The current slot context is taken over so that speed and root port are kept; only the
  // last-context index in the top five bits is replaced.
  CopyMem(slotCtx, output, 16);
  UsbPut32(slotCtx, 0, (UsbGet32(slotCtx, 0) & 0x07FFFFFFu) | (lastDci << 27));
  const UINT32 cc = Command(Hc, InputContextPa(Hc), (kTrbConfigureEndpoint << 10) | (slot << 24), nullptr);
  return cc == kCcSuccess ? HC_OK : HC_FAIL;
}

// Stop Endpoint, then Set TR Dequeue Pointer to the ring's enqueue point.
UINT64 ClearEndpoint(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || DevicePa == 0) return HC_FAIL;
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  const UINT32 slot = UsbGet8(device, DR_XHCI_SLOT);
  if (slot == 0 || slot > Slots(Hc)) return HC_FAIL;
  // Keeps the direction bit and the endpoint number, the form in which addresses are stored in the
  // ring entries.
  const INT32 ring = RingOf(Hc, slot, static_cast<UINT8>(Endpoint & 0x8F));
  if (ring < 0) return HC_FAIL;
  return ClearRing(Hc, slot, static_cast<UINT32>(ring)) == kCcSuccess ? HC_OK : HC_FAIL;
}

// --- Transfers -------------------------------------------------------------------------------------
UINT64 Ring(UINT8* Hc, UINT32 Slot, UINT32 Dci) {
  // The doorbell index is the slot and its value the DCI of the endpoint whose ring has new work.
  HcWrite32(Hc, DbBase(Hc) + 4 * Slot, Dci);
  return 0;
}

UINT64 ControlTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Request, UINT64 Index, UINT64 Value, UINT64 BufferPa,
                       UINT64 Length) {
  if (!HcUsable(Hc) || DevicePa == 0 || Length > 0x10000) return HC_XFER_RESULT(HC_FAIL, 0);
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  const UINT32 slot = UsbGet8(device, DR_XHCI_SLOT);
  if (slot == 0 || slot > Slots(Hc) || RingOf(Hc, slot, 0) != 0) return HC_XFER_RESULT(HC_FAIL, 0);
  const BOOLEAN in = (Request & 0x80) != 0;
  const UINT32 length = static_cast<UINT32>(Length);
  UINT8 setup[8];
  UsbBuildSetup(setup, static_cast<UINT16>(Request), static_cast<UINT16>(Value), static_cast<UINT16>(Index),
                static_cast<UINT16>(length));
  UINT8* area = HcTransferArea(Hc);
  // OUT data goes through the bounce buffer, so the controller never accesses the caller's buffer
  // directly.
  if (!in) UsbCopyFromPhysical(area + kBuffer, BufferPa, length);
  // Transfer type told to the controller in the setup TRB: 0 no data stage, 2 OUT, 3 IN.
  const UINT32 trt = length == 0 ? 0 : (in ? 3u : 2u);
  UINT64 trbs[3];
  UINT32 lens[3], n = 0;
  // The eight setup bytes travel inside the TRB itself, which is what the immediate flag says.
  trbs[n] = Enqueue(Hc, slot, 0, UsbGet64(setup, 0), 8, (kTrbSetup << 10) | kTrbImmediate | (trt << 16));
  lens[n++] = 0;
  if (length > 0) {
    trbs[n] = Enqueue(Hc, slot, 0, HcTransferAreaPa(Hc) + kBuffer, length,
                      (kTrbData << 10) | (in ? (kTrbDirIn | kTrbIsp) : 0));
    lens[n++] = length;
  }
  // The status stage runs opposite to the data stage: OUT after an IN with data, otherwise IN. It
  // alone asks for an interrupt on completion, so its event ends the transfer.
  trbs[n] = Enqueue(Hc, slot, 0, 0, 0, (kTrbStatus << 10) | kTrbIoc | ((in && length) ? 0 : kTrbDirIn));
  lens[n++] = 0;
  Ring(Hc, slot, 1);
  UINT32 moved = 0;
  // A short data stage is no failure here: the wait goes on to the status stage, and its success
  // decides while moved keeps the short count.
  if (WaitTransfer(Hc, trbs, lens, n, FALSE, &moved) != kCcSuccess) return HC_XFER_RESULT(HC_FAIL, 0);
  return UsbTransferDone(in, BufferPa, area + kBuffer, moved, length);
}

UINT64 DataTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 BufferPa, UINT64 Length) {
  if (!HcUsable(Hc) || DevicePa == 0 || Length > 0x10000) return HC_XFER_RESULT(HC_FAIL, 0);
  UINT8* device = static_cast<UINT8*>(PhysicalToPointer(DevicePa));
  const UINT32 slot = UsbGet8(device, DR_XHCI_SLOT);
  if (slot == 0 || slot > Slots(Hc)) return HC_XFER_RESULT(HC_FAIL, 0);
  const INT32 ring = RingOf(Hc, slot, static_cast<UINT8>(Endpoint & 0x8F));
  // Ring 0 is refused along with unknown endpoints, since normal TRBs do not belong on the control
  // ring.
  if (ring <= 0) return HC_XFER_RESULT(HC_FAIL, 0);
  const BOOLEAN in = (Endpoint & 0x80) != 0;
  const UINT32 length = static_cast<UINT32>(Length);
  UINT8* area = HcTransferArea(Hc);
  if (!in) UsbCopyFromPhysical(area + kBuffer, BufferPa, length);
  // Normal TRBs, none crossing a 64 KiB boundary.
  UINT64 pa = HcTransferAreaPa(Hc) + kBuffer;
  UINT64 trbs[4];
  UINT32 lens[4], n = 0;
  UINT32 left = length;
  do {
    // Bytes left up to the next 64 KiB boundary. A buffer at 0x...8000 with 0x10000 bytes to move
    // is split into two TRBs of 0x8000 each.
    const UINT32 room = static_cast<UINT32>(0x10000 - (pa & 0xFFFF));
    const UINT32 chunk = left < room ? left : room;
    left -= chunk;
    // TRBs before the last carry the chain bit, which joins them into one transfer; the last asks
    // for the completion event. A zero length still queues one empty TRB, because the loop body
    // runs before the test.
    const UINT32 control = (kTrbNormal << 10) | (in ? kTrbIsp : 0) | (left == 0 ? kTrbIoc : (1u << 4));
    trbs[n] = Enqueue(Hc, slot, static_cast<UINT32>(ring), pa, chunk, control);
    lens[n++] = chunk;
    pa += chunk;
  } while (left > 0 && n < 4);
  Ring(Hc, slot, UsbGet8(Entry(Hc, slot, static_cast<UINT32>(ring)), 4));
  UINT32 moved = 0;
  // A short packet ends an IN transfer early. The count then covers the full TRBs before it plus
  // the part of the one that ended short.
  const UINT32 cc = WaitTransfer(Hc, trbs, lens, n, TRUE, &moved);
  if (cc != kCcSuccess && cc != kCcShortPacket) return HC_XFER_RESULT(HC_FAIL, 0);
  return UsbTransferDone(in, BufferPa, area + kBuffer, moved, length);
}

UINT64 BulkTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64 BufferPa, UINT64 Length, UINT64, UINT64) {
  return DataTransfer(Hc, DevicePa, Endpoint, BufferPa, Length);
}

UINT64 InterruptTransfer(UINT8* Hc, UINT64 DevicePa, UINT64 Endpoint, UINT64, UINT64 BufferPa, UINT64 Length,
                         UINT64) {
  return DataTransfer(Hc, DevicePa, Endpoint, BufferPa, Length);
}

// --- Periodic work ---------------------------------------------------------------------------
// A polling entry keeps one Normal TRB (IN, interrupt on completion) on its
// endpoint's transfer ring: the controller serves the ring at the
// endpoint's interval and answers with a Transfer Event, which event
// processing notes in the entry (byte 14 ring, 15 slot, word 16 the TRB).
// The repeat timer counts the controller's micro-frame index (MFINDEX, 14
// bits of 125 us): a tick for every 128 micro-frames (16 frames), delivered
// when interrupts are processed; while it runs the controller posts an
// MFINDEX Wrap Event every 2.048 s, so the count never loses a wrap.
constexpr UINT32 kCmdWrapEvents = 1u << 10;
// Offset 0 of the runtime registers.
constexpr UINT32 kMfIndex = 0x00;  // runtime registers
// 16 frames of 8 micro-frames give 128, or 16 ms between ticks.
constexpr UINT32 kMicroframesPerTick = HC_REPEAT_FRAMES * 8;
constexpr UINT32 kPeRing = PE_DRIVER_BYTE, kPeSlot = PE_DRIVER_BYTE + 1;
// Values of PE_COMPLETED: ArmPoll sets armed, NotePollEvent moves it to done or failed, and
// CheckPoll translates it for the common code.
enum : UINT8 { kPollArmed = 0, kPollDone = 1, kPollFailed = 2 };

// Moves an endpoint ring's dequeue pointer to its enqueue point (the
// controller drops what was left on it): Stop Endpoint, Set TR Dequeue.
UINT32 ClearRing(UINT8* Hc, UINT32 Slot, UINT32 Ring) {
  UINT8* e = Entry(Hc, Slot, Ring);
  const UINT32 dci = UsbGet8(e, 4);
  // The endpoint is stopped first, because its dequeue pointer may not be moved while it is
  // running.
  Command(Hc, 0, (kTrbStopEndpoint << 10) | (dci << 16) | (Slot << 24), nullptr);
  // Index 5 gives the ring address plus 80. The entry's cycle value goes in bit 0, so the
  // controller expects the value Enqueue will write next.
  const UINT64 dequeue = UsbGet64(e, 8) + UsbGet16(e, 0) * 16ull;
  return Command(Hc, dequeue | UsbGet8(e, 2), (kTrbSetDequeue << 10) | (dci << 16) | (Slot << 24), nullptr);
}

// The slot and ring a polling entry names, checked against the layout.
BOOLEAN PollRing(UINT8* Hc, UINT32 Index, UINT32* Slot, UINT32* Ring) {
  CONST UINT8* e = HcPollEntry(Hc, Index);
  *Slot = UsbGet8(e, kPeSlot);
  *Ring = UsbGet8(e, kPeRing);
  // These two bytes come from the transfer area, so they are range-checked before being used to
  // find a ring entry. Ring 0 is never a polling ring.
  return *Slot >= 1 && *Slot <= Slots(Hc) && *Ring >= 1 && *Ring < kRingsPerSlot;
}

BOOLEAN ArmPoll(UINT8* Hc, UINT32 Index, UINT8* Device) {
  UINT8* e = HcPollEntry(Hc, Index);
  const UINT32 slot = UsbGet8(Device, DR_XHCI_SLOT);
  const INT32 ring = slot >= 1 && slot <= Slots(Hc) ? RingOf(Hc, slot, UsbGet8(e, PE_ENDPOINT)) : -1;
  if (ring <= 0) return FALSE;  // only an endpoint the configuration gave a ring can be polled
  // Read before the entry is reset below. After a failure the ring is cleared first, so the new
  // TRB is not queued behind the failed one.
  const BOOLEAN failed = UsbGet8(e, PE_COMPLETED) == kPollFailed;
  UsbPut8(e, kPeSlot, static_cast<UINT8>(slot));
  UsbPut8(e, kPeRing, static_cast<UINT8>(ring));
  if (failed) ClearRing(Hc, slot, static_cast<UINT32>(ring));  // the endpoint halted
  const UINT64 trb = Enqueue(Hc, slot, static_cast<UINT32>(ring), HcPollBufferPa(Hc, Index), UsbGet16(e, PE_PACKET),
                             (kTrbNormal << 10) | kTrbIsp | kTrbIoc);
  // The TRB address is what NotePollEvent compares events with. The entry is complete and back in
  // the armed state before the doorbell is rung.
  UsbPut64(e, PE_DRIVER_WORD, trb);
  UsbPut32(e, PE_MOVED, 0);
  UsbPut8(e, PE_COMPLETED, kPollArmed);
  Ring(Hc, slot, UsbGet8(Entry(Hc, slot, static_cast<UINT32>(ring)), 4));
  return TRUE;
}

VOID UnlinkPoll(UINT8* Hc, UINT32 Index) {
  UINT32 slot = 0, ring = 0;
  UINT8* e = HcPollEntry(Hc, Index);
  // The entry is marked free first: ClearRing waits for commands and passes other events to
  // NotePollEvent, which ignores entries not in use. The ring is touched only if the entry had
  // queued a TRB and its ring is still in use, so a slot already released is left alone.
  UsbPut8(e, PE_IN_USE, 0);
  if (UsbGet64(e, PE_DRIVER_WORD) != 0 && PollRing(Hc, Index, &slot, &ring) && UsbGet8(Entry(Hc, slot, ring), 5))
    ClearRing(Hc, slot, ring);
}

HC_POLL_RESULT CheckPoll(UINT8* Hc, UINT32 Index, UINT8*, UINT32* Moved) {
  CONST UINT8* e = HcPollEntry(Hc, Index);
  // Looks at the entry alone and not at the hardware, so events must have been taken from the ring
  // beforehand, as ProcessInterrupt does.
  switch (UsbGet8(e, PE_COMPLETED)) {
    case kPollDone: *Moved = UsbGet32(e, PE_MOVED); return HcPollDone;
    case kPollFailed: return HcPollFailed;
    default: return HcPollPending;
  }
}

// A Transfer Event for a polling entry's TRB: noted in the entry.
BOOLEAN NotePollEvent(UINT8* Hc, CONST UINT8* Event) {
  if (((UsbGet32(Event, 12) >> 10) & 0x3F) != kTrbTransferEvent) return FALSE;
  const UINT64 at = UsbGet64(Event, 0);
  for (UINT32 i = 0; i < HC_POLL_SLOTS; ++i) {
    UINT8* e = HcPollEntry(Hc, i);
    // Requiring the armed state means that a second event for the same TRB cannot overwrite a
    // result not yet collected.
    if (UsbGet8(e, PE_IN_USE) == 0 || UsbGet64(e, PE_DRIVER_WORD) != at || UsbGet8(e, PE_COMPLETED) != kPollArmed)
      continue;
    const UINT32 status = UsbGet32(Event, 8), cc = status >> 24, residue = status & 0xFFFFFF;
    const UINT32 packet = UsbGet16(e, PE_PACKET);
    if (cc == kCcSuccess || cc == kCcShortPacket) {
      // For an 8-byte packet with 5 bytes left over, 3 were moved. A residue above the packet size
      // counts as 0.
      UsbPut32(e, PE_MOVED, residue > packet ? 0 : packet - residue);
      UsbPut8(e, PE_COMPLETED, kPollDone);
    } else {
      UsbPut8(e, PE_COMPLETED, kPollFailed);
    }
    return TRUE;
  }
  return FALSE;
}

UINT32 MfIndex(UINT8* Hc) { return HcRead32(Hc, RtBase(Hc) + kMfIndex) & 0x3FFF; }

VOID ArmTimer(UINT8* Hc) {
  // The wrap-event enable bit doubles as the mark that the timer is running; arming again must not
  // move the start point, or ticks would be delayed.
  if (OpRead(Hc, kUsbCmd) & kCmdWrapEvents) return;  // counting already
  UsbPut32(HcPollBase(Hc) + HC_POLL_REPEAT, 4, MfIndex(Hc));
  OpWrite(Hc, kUsbCmd, OpRead(Hc, kUsbCmd) | kCmdWrapEvents);
}

VOID UnlinkTimer(UINT8* Hc) { OpWrite(Hc, kUsbCmd, OpRead(Hc, kUsbCmd) & ~kCmdWrapEvents); }

// Differences are taken modulo 2^14, so a wrap of the index does no harm. With last = 16300 and
// the index now 50, the difference is 134, which is at least 128: a tick is due.
BOOLEAN TimerDone(UINT8* Hc) {
  UINT8* timer = HcPollBase(Hc) + HC_POLL_REPEAT;
  const UINT32 last = UsbGet32(timer, 4) & 0x3FFF;
  if (((MfIndex(Hc) - last) & 0x3FFF) < kMicroframesPerTick) return FALSE;
  // Advances by exactly one period instead of to the current index, so late processing does not
  // add up to drift. In the example the new start is 16428 - 16384 = 44.
  UsbPut32(timer, 4, (last + kMicroframesPerTick) & 0x3FFF);
  return TRUE;
}


UINT64 ProcessInterrupt(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || (HcState(Hc) & HC_STATE_RUNNING) == 0) return HC_FAIL;
  UINT8 event[16];
  // Takes at most one ring's worth of events, so a controller that keeps posting cannot hold the
  // loop. Events are noted before HcServicePeriodic, which relies on the states they leave in the
  // polling entries.
  for (UINT32 i = 0; i < XHCI_EVT_RING_ENTRIES && NextEvent(Hc, event); ++i) NotePollEvent(Hc, event);
  AckInterrupt(Hc);
  HcServicePeriodic(Hc, &gXhciPeriodic);
  // Cleared before the ports are scanned, so a change that comes during the scan sets the bit
  // again.
  if (OpRead(Hc, kUsbSts) & kStsPortChange) OpWrite(Hc, kUsbSts, kStsPortChange);
  for (UINT8 p = 1; p <= PortCount(Hc); ++p)
    if (HcRead32(Hc, PortReg(Hc, p)) & kPortConnectChange) UsbHandlePortChange(Hc, 0, p, TRUE);
  return HC_OK;
}

UINT64 GlobalSuspend(UINT8* Hc, UINT64, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc) || (HcState(Hc) & HC_STATE_RUNNING) == 0) return HC_FAIL;
  for (UINT32 p = 1; p <= PortCount(Hc); ++p) {
    const UINT32 v = HcRead32(Hc, PortReg(Hc, p));
    // Writes link state 3 (U3, suspend) along with bit 16, without which the controller ignores
    // the link state field. Ports that are not enabled are skipped.
    if (v & kPortEnabled) HcWrite32(Hc, PortReg(Hc, p), (v & kPortPreserve & ~(0xFu << 5)) | (3u << 5) | (1u << 16));
  }
  // The ports are suspended while the controller still runs. Stop clears the running state, so
  // ProcessInterrupt refuses work from here until Start sets it again.
  if (Stop(Hc, 0, 0, 0, 0, 0, 0) != HC_OK) return HC_FAIL;
  HcSetState(Hc, HC_STATE_SUSPENDED);
  return HC_OK;
}

// USB legacy support capability (extended capability id 1): USBLEGCTLSTS bit 0 = SMI on events.
UINT64 SmiRouting(UINT8* Hc, UINT64 On, UINT64, UINT64, UINT64, UINT64, UINT64) {
  if (!HcUsable(Hc)) return HC_FAIL;
  // The top 16 bits of HCCPARAMS1 give the first extended capability as a count of 32-bit words,
  // hence the shift by 2. Zero means there is none.
  UINT32 offset = (HcRead32(Hc, kHccParams1) >> 16) << 2;
  // The guard ends the walk after 32 capabilities, so a list that loops cannot hang the driver.
  for (UINT32 guard = 0; offset != 0 && guard < 32; ++guard) {
    const UINT32 cap = HcRead32(Hc, offset);
    if ((cap & 0xFF) == 1) {
      const UINT32 control = HcRead32(Hc, offset + 4);
      HcWrite32(Hc, offset + 4, On ? (control | 1u) : (control & ~1u));
      return HC_OK;
    }
    const UINT32 next = (cap >> 8) & 0xFF;
    // The next pointer is relative to the current capability and also counts 32-bit words; 0 ends
    // the list.
    offset = next == 0 ? 0 : offset + (next << 2);
  }
  return HC_FAIL;
}

}  // namespace

// The order must match the fields of HC_PERIODIC_OPS, as the functions are bound by position.
CONST HC_PERIODIC_OPS gXhciPeriodic = {ArmPoll, UnlinkPoll, CheckPoll, ArmTimer, UnlinkTimer, TimerDone};

// Positions follow HC_OPERATION_INDEX. Operations 3, 4 and 8 are null for this type, and
// BulkTransfer serves both 10 and 11, which take the same arguments.
CONST HC_DRIVER_TABLE gXhciDriverTable = {
    USB_HC_XHCI,
    {0},
    {Start, Stop, HcEnumerateRootPorts, nullptr, nullptr, ProcessInterrupt, PortStatus, DisablePort, nullptr,
     ControlTransfer, BulkTransfer, BulkTransfer, InterruptTransfer, HcStopPollingOperation, HcStartPollingOperation,
     ConfigureEndpoints, HcStopRepeatOperation, HcStartRepeatOperation, EnableSlot, ReleaseSlot, ResetPort,
     ClearEndpoint, GlobalSuspend, SmiRouting}};
