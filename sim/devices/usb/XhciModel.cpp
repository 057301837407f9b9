/*
 * Emulates an xHCI controller, whose work is described by rings of 16-byte TRBs in guest memory. A
 * doorbell write runs the command ring or one endpoint ring at once, inside Write, and RunFrame
 * runs the enabled non-control endpoints again so that transfers that got a NAK are retried.
 * Commands fill slots_, which RunEndpoint uses to find the device, ring position and packet size.
 * Results go through PostEvent to the event ring and may raise an SMI, so the guest must set up
 * that ring before it expects any completion.
 */
#include "sim/devices/usb/XhciModel.h"

#include <cstdio>

namespace sim::usb {

namespace {
constexpr uint32_t kTrbNormal = 1, kTrbSetup = 2, kTrbData = 3, kTrbStatus = 4, kTrbLink = 6, kTrbEnableSlot = 9,
                   kTrbDisableSlot = 10, kTrbAddressDevice = 11, kTrbConfigureEndpoint = 12,
                   kTrbResetEndpoint = 14, kTrbStopEndpoint = 15, kTrbSetDequeue = 16, kTrbNoOp = 23,
                   kTrbTransferEvent = 32, kTrbCommandCompletion = 33, kTrbPortStatusChange = 34,
                   kTrbMfIndexWrap = 39;
constexpr uint32_t kCmdWrapEvents = 1u << 10;
constexpr uint32_t kCcSuccess = 1, kCcTransactionError = 4, kCcTrbError = 5, kCcStall = 6, kCcNoSlots = 9,
                   kCcSlotNotEnabled = 11, kCcShortPacket = 13, kCcContextState = 19;
// Bounds one RunEndpoint call, with links and skipped TRBs counted too, so a ring that links to
// itself cannot run for ever.
constexpr int kTrbsPerDoorbell = 256;

// Maps to the speed IDs that PORTSC reports, which are not the enum values: kHigh is 2 in the enum
// but 3 here.
uint32_t SpeedValue(Speed s) {
  switch (s) {
    case Speed::kFull: return 1;
    case Speed::kLow: return 2;
    case Speed::kHigh: return 3;
    case Speed::kSuper: return 4;
  }
  return 0;
}
}  // namespace

XhciModel::XhciModel(Machine& machine, PciLocation location, uint64_t mmio_base)
    : HostController(machine, ControllerType::kXhci, location, 4) {
  SetupFunction(0x1022, 0x149C, 0x0C0330, 0, 0x10000, mmio_base);
  Config().SetMemoryBar(0, 0x10000, this, true);
}

void XhciModel::OnPortChange(unsigned index) {
  RootPort& p = ports_[index];
  // A SuperSpeed device comes up enabled without a port reset. Slower devices stay in polling
  // until the guest resets the port through WritePortSc.
  if (p.connected && p.device && p.device->speed() == Speed::kSuper) {
    p.enabled = true;
    p.link_state = 0;
  } else if (p.connected) {
    p.link_state = 7;  // polling
  } else {
    p.link_state = 5;  // rx detect
  }
  if (Running()) {
    // The event carries the port number counted from 1, while ports_ counts from 0.
    PostEvent(static_cast<uint64_t>(index + 1) << 24, kCcSuccess << 24, kTrbPortStatusChange << 10);
    usbsts |= 0x10;
  }
}

uint32_t XhciModel::PortSc(unsigned i) const {
  const RootPort& p = ports_[i];
  uint32_t v = 0;
  if (p.connected) v |= 1u << 0;
  if (p.enabled) v |= 1u << 1;
  if (p.over_current) v |= 1u << 3;
  if (p.in_reset) v |= 1u << 4;
  v |= (p.link_state & 0xF) << 5;
  if (power_[i]) v |= 1u << 9;
  if (p.connected && p.device) v |= SpeedValue(p.device->speed()) << 10;
  if (p.connect_change) v |= 1u << 17;
  if (p.enable_change) v |= 1u << 18;
  if (p.reset_change) v |= 1u << 21;
  return v;
}

void XhciModel::WritePortSc(unsigned i, uint32_t v) {
  RootPort& p = ports_[i];
  // Change bits are cleared by writing 1, so a guest that writes back the value it read also
  // clears the changes it has seen. The same write-back clears bit 1's port enable.
  if (v & (1u << 17)) p.connect_change = false;
  if (v & (1u << 18)) p.enable_change = false;
  if (v & (1u << 21)) p.reset_change = false;
  if (v & (1u << 1)) p.enabled = false;  // write 1 disables
  power_[i] = (v & (1u << 9)) != 0;
  // The link state field is ignored without the strobe, so ordinary writes to the port do not
  // disturb the link.
  if (v & (1u << 16)) p.link_state = (v >> 5) & 0xF;  // link write strobe
  // The reset finishes within this write. The guest never has to wait for it and finds the reset
  // change bit set on its next read.
  if (v & (1u << 4)) {
    ++port_resets[i];
    if (p.device) p.device->BusReset();
    p.link_state = 0;
    p.enabled = p.connected;
    p.reset_change = true;
    if (Running()) {
      PostEvent(static_cast<uint64_t>(i + 1) << 24, kCcSuccess << 24, kTrbPortStatusChange << 10);
      usbsts |= 0x10;
    }
  }
}

uint64_t XhciModel::Read(uint64_t offset, unsigned size) {
  const Access access(*this);
  uint64_t v = 0;
  const uint64_t a = offset & ~3u;
  // This wraps round for capability registers, but it is used only in the branch for offsets from
  // kCapLength up.
  const uint64_t op = a - kCapLength;
  if (a < kCapLength) {
    switch (a) {
      case 0x00: v = kCapLength | (0x0110u << 16); break;
      case 0x04: v = kMaxSlots | (1u << 8) | (static_cast<uint32_t>(ports_.size()) << 24); break;
      case 0x08: v = (1u << 4) | (kScratchpads << 27); break;
      // The upper half points to the extended capabilities and counts in dwords, hence the shift
      // by 2.
      case 0x10: v = 0x1 | ((kLegacy >> 2) << 16); break;  // 64-bit addressing, 32-byte contexts
      case 0x14: v = kDoorbells; break;
      case 0x18: v = kRuntime; break;
      default: break;
    }
  } else if (a < kLegacy) {
    switch (op) {
      case 0x00: v = usbcmd; break;
      case 0x04: v = usbsts; break;
      case 0x08: v = 1; break;  // 4 KiB pages
      case 0x18: v = static_cast<uint32_t>(crcr & 0x8); break;  // CRR; the pointer reads 0
      case 0x30: v = static_cast<uint32_t>(dcbaap); break;
      case 0x34: v = static_cast<uint32_t>(dcbaap >> 32); break;
      case 0x38: v = config; break;
      default:
        if (op >= 0x400 && op < 0x400 + 0x10 * ports_.size() && (op & 0xF) == 0)
          v = PortSc(static_cast<unsigned>((op - 0x400) / 0x10));
        break;
    }
  } else if (a == kLegacy) {
    v = legsup;
  } else if (a == kLegacy + 4) {
    v = legctlsts;
  } else if (a >= kRuntime && a < kDoorbells) {
    switch (a - kRuntime) {
      case 0x00: v = MfIndex(); break;
      case 0x20: v = iman; break;
      case 0x24: v = imod; break;
      case 0x28: v = erstsz; break;
      case 0x30: v = static_cast<uint32_t>(erstba); break;
      case 0x34: v = static_cast<uint32_t>(erstba >> 32); break;
      case 0x38: v = static_cast<uint32_t>(erdp); break;
      case 0x3C: v = static_cast<uint32_t>(erdp >> 32); break;
      default: break;
    }
  }
  // Registers are looked up as aligned dwords, then narrowed: a one-byte read at offset 2 shifts
  // right by 16 and keeps 8 bits.
  const unsigned shift = 8 * (offset & 3);
  return size >= 4 ? v : (v >> shift) & ((1u << (8 * size)) - 1);
}

void XhciModel::Write(uint64_t offset, uint64_t value64, unsigned) {
  const Access access(*this);
  const uint32_t v = static_cast<uint32_t>(value64);
  const uint64_t a = offset;
  if (a < kCapLength) return;
  if (a < kLegacy) {
    const uint64_t op = a - kCapLength;
    switch (op) {
      case 0x00:
        usbcmd = v & 0x40F;  // R/S, HCRST, INTE, HSEE, EWE
        // The halted bit follows the run bit at once, as the inverse of it.
        usbsts = (usbsts & ~1u) | ((usbcmd & 1) ? 0 : 1u);
        break;
      case 0x04: usbsts &= ~(v & 0x41C); break;
      case 0x18:
        // The low half sets the cycle state and joins the stored high half; a later write of the
        // high half keeps this low half. The two halves may therefore come in either order.
        command_dequeue_ = (crcr & 0xFFFFFFFF00000000ull) | (v & ~0x3Fu);
        command_cycle_ = v & 1;
        crcr = command_dequeue_;
        break;
      case 0x1C:
        crcr = (crcr & 0xFFFFFFFFull) | static_cast<uint64_t>(v) << 32;
        command_dequeue_ = crcr & ~0x3Full;
        break;
      case 0x30: dcbaap = (dcbaap & 0xFFFFFFFF00000000ull) | (v & ~0x3Fu); break;
      case 0x34: dcbaap = (dcbaap & 0xFFFFFFFFull) | static_cast<uint64_t>(v) << 32; break;
      case 0x38: config = v & 0xFF; break;
      default:
        if (op >= 0x400 && op < 0x400 + 0x10 * ports_.size() && (op & 0xF) == 0)
          WritePortSc(static_cast<unsigned>((op - 0x400) / 0x10), v);
        break;
    }
    return;
  }
  if (a == kLegacy) {
    // Only the two ownership semaphores, bit 16 for the BIOS and bit 24 for the OS, can be
    // written; the capability ID and next pointer keep their values.
    legsup = (legsup & ~((1u << 16) | (1u << 24))) | (v & ((1u << 16) | (1u << 24)));
    return;
  }
  if (a == kLegacy + 4) {
    // The low half takes the written enables, while the top three bits are status that is cleared
    // by writing 1.
    legctlsts = (legctlsts & ~0xFFFFu) | (v & 0xFFFFu);
    legctlsts &= ~(v & 0xE0000000u);
    return;
  }
  if (a >= kRuntime && a < kDoorbells) {
    switch (a - kRuntime) {
      // Bit 0, interrupt pending, is cleared by writing 1, and bit 1, the enable, is stored as
      // written. Writing 3 over 3 leaves 2: acknowledged and still enabled.
      case 0x20: iman = (iman & ~2u & ~(v & 1u)) | (v & 2u); break;
      case 0x24: imod = v; break;
      case 0x28: erstsz = v & 0xFFFF; break;
      case 0x30: erstba = (erstba & 0xFFFFFFFF00000000ull) | (v & ~0x3Fu); break;
      case 0x34:
        // Writing the high half is what starts the event ring. The low half and the segment table
        // entry in memory must be ready before it, as the ring's base and size are read here,
        // once. Each such write also restarts the ring at entry 0 with cycle 1.
        erstba = (erstba & 0xFFFFFFFFull) | static_cast<uint64_t>(v) << 32;
        event_base_ = Dma64(erstba);
        event_size_ = Dma32(erstba + 8) & 0xFFFF;
        event_index_ = 0;
        event_cycle_ = true;
        break;
      case 0x38: erdp = (erdp & 0xFFFFFFFF00000000ull) | (v & ~0xFu); break;
      case 0x3C: erdp = (erdp & 0xFFFFFFFFull) | static_cast<uint64_t>(v) << 32; break;
      default: break;
    }
    return;
  }
  // Doorbells are ignored unless the controller runs. Slot 0 is the command ring; for other slots
  // the low byte of the value selects the endpoint.
  if (a >= kDoorbells && a < kDoorbells + 4 * (kMaxSlots + 1) && Running()) {
    const unsigned slot = static_cast<unsigned>((a - kDoorbells) / 4);
    if (slot == 0)
      RunCommands();
    else
      RunEndpoint(slot, v & 0xFF);
  }
}

// Callers pass the TRB type, slot and endpoint in control and leave bit 0 to this method. Without
// an event ring the event is dropped and no status bit is set.
void XhciModel::PostEvent(uint64_t parameter, uint32_t status, uint32_t control) {
  if (event_base_ == 0 || event_size_ == 0) return;
  const uint64_t at = event_base_ + 16ull * event_index_;
  SetDma64(at, parameter);
  SetDma32(at + 8, status);
  // The dword with the cycle bit is written last, since that bit tells the guest that the whole
  // entry is valid.
  SetDma32(at + 12, (control & ~1u) | (event_cycle_ ? 1u : 0u));
  // The cycle flips at each wrap so that new entries differ from those of the last pass. With 4
  // entries, the fourth event goes to offset 48, and the fifth to offset 0 with the other cycle
  // value.
  if (++event_index_ == event_size_) {
    event_index_ = 0;
    event_cycle_ = !event_cycle_;
  }
  iman |= 1;
  usbsts |= 0x8;
  // The SMI needs the interrupter enable, the interrupt enable in USBCMD and the SMI enable in the
  // legacy control register, all at once.
  if ((iman & 2) && (usbcmd & 4) && (legctlsts & 1)) RaiseSmi();
}

UsbDevice* XhciModel::DeviceOf(unsigned slot) {
  const Slot& s = slots_[slot];
  // Ports are counted from 1 here; 0 means that the slot has not been addressed yet.
  if (s.port == 0 || s.port > ports_.size()) return nullptr;
  RootPort& p = ports_[s.port - 1];
  return IsPortReady(p) ? p.device : nullptr;
}

// Copies the model's view of a slot into the guest's device context. RunEndpoint advances dequeue
// without calling this unless it halts, so the copy in memory can lag behind.
void XhciModel::WriteOutputContext(unsigned slot) {
  const uint64_t out = Dma64(dcbaap + 8ull * slot);
  if (out == 0) return;
  const Slot& s = slots_[slot];
  SetDma32(out + 4, static_cast<uint32_t>(s.port) << 16);
  // The slot state sits above bit 27: 1 is default, 2 is addressed. Address 5 gives 0x10000005.
  SetDma32(out + 12, s.address | (s.address ? 2u : 1u) << 27);
  for (unsigned dci = 1; dci < 32; ++dci) {
    const Endpoint& e = s.endpoints[dci];
    if (!e.enabled) continue;
    const uint64_t ctx = out + dci * ContextSize();
    SetDma32(ctx, e.halted ? 2u : 1u);
    SetDma32(ctx + 4, (e.type << 3) | (e.max_packet << 16));
    SetDma64(ctx + 8, e.dequeue | (e.cycle ? 1 : 0));
  }
}

// slot is both input and output: it starts as the slot named in the TRB, and its final value goes
// into the completion event. That is how Enable Slot tells the guest which slot it got.
uint32_t XhciModel::RunCommand(uint64_t trb, uint32_t control, uint32_t& slot) {
  const uint32_t type = (control >> 10) & 0x3F;
  slot = control >> 24;
  const uint64_t parameter = Dma64(trb);
  ++commands;
  switch (type) {
    case kTrbEnableSlot: {
      // The guest's CONFIG value limits the search, so with CONFIG at 0 every Enable Slot fails
      // with kCcNoSlots.
      const unsigned limit = std::min<unsigned>(config & 0xFF, kMaxSlots);
      for (unsigned s = 1; s <= limit; ++s) {
        if (!slots_[s].enabled) {
          slots_[s] = Slot{};
          slots_[s].enabled = true;
          slot = s;
          return kCcSuccess;
        }
      }
      slot = 0;
      return kCcNoSlots;
    }
    case kTrbDisableSlot:
      if (slot == 0 || slot > kMaxSlots || !slots_[slot].enabled) return kCcSlotNotEnabled;
      slots_[slot] = Slot{};
      return kCcSuccess;
    case kTrbAddressDevice: {
      if (slot == 0 || slot > kMaxSlots || !slots_[slot].enabled) return kCcSlotNotEnabled;
      Slot& s = slots_[slot];
      const uint64_t input = parameter & ~0xFull;
      // The input context starts with a control context, so the slot context is second and
      // endpoint 0 third.
      const uint64_t slot_ctx = input + ContextSize(), ep0 = input + 2 * ContextSize();
      s.port = (Dma32(slot_ctx + 4) >> 16) & 0xFF;
      Endpoint& e = s.endpoints[1];
      e.enabled = true;
      e.halted = false;
      e.type = 4;
      e.max_packet = Dma32(ep0 + 4) >> 16;
      const uint64_t dq = Dma64(ep0 + 8);
      e.dequeue = dq & ~0xFull;
      e.cycle = dq & 1;
      UsbDevice* device = DeviceOf(slot);
      if (device == nullptr) return kCcTransactionError;
      // The device takes its address in the status stage, so both the setup packet and the IN are
      // needed. The slot number serves as the address, which keeps addresses distinct between
      // slots. With BSR set, the address is left alone.
      if (!(control & (1u << 9))) {  // BSR clear: SET_ADDRESS
        const uint8_t setup[8] = {0x00, 0x05, static_cast<uint8_t>(slot), 0, 0, 0, 0, 0};
        std::vector<uint8_t> none;
        device->Setup(setup);
        if (device->In(0, 0, none) != Handshake::kAck) return kCcTransactionError;
        s.address = static_cast<uint8_t>(slot);
      }
      WriteOutputContext(slot);
      return kCcSuccess;
    }
    case kTrbConfigureEndpoint: {
      if (slot == 0 || slot > kMaxSlots || !slots_[slot].enabled) return kCcSlotNotEnabled;
      Slot& s = slots_[slot];
      const uint64_t input = parameter & ~0xFull;
      const uint32_t drop = Dma32(input), add = Dma32(input + 4);
      // Index 1 is the control endpoint, which Address Device sets up, so the loop starts at 2.
      // Drop is handled before add, so an endpoint with both bits set is rebuilt.
      for (unsigned dci = 2; dci < 32; ++dci) {
        if (drop & (1u << dci)) s.endpoints[dci] = Endpoint{};
        if (!(add & (1u << dci))) continue;
        // The control context shifts each entry by one: index 3, endpoint 1 IN, is read at 4
        // context sizes, or offset 128 with 32-byte contexts.
        const uint64_t ctx = input + (dci + 1) * ContextSize();
        Endpoint& e = s.endpoints[dci];
        e = Endpoint{};
        e.enabled = true;
        e.type = (Dma32(ctx + 4) >> 3) & 7;
        e.max_packet = Dma32(ctx + 4) >> 16;
        const uint64_t dq = Dma64(ctx + 8);
        e.dequeue = dq & ~0xFull;
        e.cycle = dq & 1;
        e.number = static_cast<uint8_t>(dci / 2);
        if (e.max_packet == 0 || e.dequeue == 0) return kCcTrbError;
      }
      WriteOutputContext(slot);
      return kCcSuccess;
    }
    case kTrbResetEndpoint:
    case kTrbStopEndpoint:
    case kTrbSetDequeue: {
      if (slot == 0 || slot > kMaxSlots || !slots_[slot].enabled) return kCcSlotNotEnabled;
      const unsigned dci = (control >> 16) & 0x1F;
      Endpoint& e = slots_[slot].endpoints[dci];
      if (!e.enabled) return kCcContextState;
      // Reset Endpoint clears the halt but keeps the ring position; Set TR Dequeue also moves the
      // ring and takes its cycle state from bit 0 of the pointer.
      if (type == kTrbResetEndpoint) e.halted = false;
      if (type == kTrbSetDequeue) {
        e.dequeue = parameter & ~0xFull;
        e.cycle = parameter & 1;
        e.halted = false;
      }
      WriteOutputContext(slot);
      return kCcSuccess;
    }
    case kTrbNoOp: return kCcSuccess;
    default: return kCcTrbError;
  }
}

void XhciModel::RunCommands() {
  for (int guard = 0; guard < 256; ++guard) {
    const uint32_t control = Dma32(command_dequeue_ + 12);
    // A TRB belongs to the controller only while its cycle bit matches, so the first mismatch is
    // the end of the queued commands.
    if (((control & 1) != 0) != command_cycle_) return;
    const uint32_t type = (control >> 10) & 0x3F;
    if (type == kTrbLink) {
      // A link with the toggle bit set flips the expected cycle, so TRBs left from the previous
      // pass no longer match. Links post no event.
      if (control & 2) command_cycle_ = !command_cycle_;
      command_dequeue_ = Dma64(command_dequeue_) & ~0xFull;
      continue;
    }
    uint32_t slot = 0;
    const uint32_t cc = RunCommand(command_dequeue_, control, slot);
    // The event names the command by its address, so it is posted before the pointer moves on.
    PostEvent(command_dequeue_, cc << 24, (kTrbCommandCompletion << 10) | (slot << 24));
    command_dequeue_ += 16;
  }
}

// Moves the TRBs on one endpoint ring that the controller owns (cycle bit
// equal to the ring's cycle state). Stops at a NAK, leaving the TRB for the
// next frame.
void XhciModel::RunEndpoint(unsigned slot, unsigned dci) {
  if (slot == 0 || slot > kMaxSlots || dci == 0 || dci > 31) return;
  Slot& s = slots_[slot];
  Endpoint& e = s.endpoints[dci];
  if (!s.enabled || !e.enabled || e.halted) return;
  UsbDevice* device = DeviceOf(slot);
  // Endpoint indexes pair OUT and IN: 2 is endpoint 1 OUT and 3 is endpoint 1 IN, so the half is
  // the number and the low bit the direction.
  const uint8_t number = static_cast<uint8_t>(dci / 2);
  const bool ep_in = dci & 1;
  bool skip_to_td_end = false;
  for (int guard = 0; guard < kTrbsPerDoorbell; ++guard) {
    const uint64_t trb = e.dequeue;
    const uint32_t control = Dma32(trb + 12);
    if (((control & 1) != 0) != e.cycle) return;
    const uint32_t type = (control >> 10) & 0x3F;
    if (type == kTrbLink) {
      if (control & 2) e.cycle = !e.cycle;
      e.dequeue = Dma64(trb) & ~0xFull;
      continue;
    }
    const bool chained = (control & (1u << 4)) != 0;
    // After a short packet, the chained rest of the transfer is stepped over without touching the
    // device or posting events.
    if (skip_to_td_end) {
      e.dequeue += 16;
      if (!chained && type != kTrbData && type != kTrbSetup) skip_to_td_end = false;
      if (type == kTrbStatus) skip_to_td_end = false;
      continue;
    }
    const uint64_t buffer = Dma64(trb);
    const uint32_t length = Dma32(trb + 8) & 0x1FFFF;
    ++trbs;
    uint32_t cc = kCcSuccess, residue = 0;
    if (device == nullptr) {
      cc = kCcTransactionError;
    } else if (type == kTrbSetup) {
      uint8_t setup[8];
      // A setup TRB holds the 8 packet bytes themselves, low byte first, where other TRBs hold a
      // buffer address.
      for (int i = 0; i < 8; ++i) setup[i] = static_cast<uint8_t>(buffer >> (8 * i));
      device->Setup(setup);
    } else if (type == kTrbData || type == kTrbNormal || type == kTrbStatus) {
      // Control endpoints work in both directions, so data and status TRBs carry their own
      // direction bit; a normal TRB follows its endpoint.
      const bool in = type == kTrbNormal ? ep_in : (control & (1u << 16)) != 0;
      const uint32_t mps = e.max_packet == 0 ? 8 : e.max_packet;
      uint32_t done = 0;
      if (type == kTrbStatus) {
        std::vector<uint8_t> data;
        const Handshake h = in ? device->In(0, 0, data) : device->Out(0, nullptr, 0);
        if (h == Handshake::kNak) return;
        if (h != Handshake::kAck) cc = h == Handshake::kStall ? kCcStall : kCcTransactionError;
      } else {
        // The second condition lets a zero-length TRB send one empty packet; the check at the end
        // of the loop then leaves.
        while (done < length || (length == 0 && done == 0)) {
          const uint32_t n = std::min(mps, length - done);
          Handshake h;
          uint32_t moved = 0;
          if (in) {
            std::vector<uint8_t> data;
            h = device->In(type == kTrbNormal ? number : 0, n, data);
            if (h == Handshake::kAck) {
              WriteDma(buffer + done, data.data(), data.size());
              moved = static_cast<uint32_t>(data.size());
            }
          } else {
            std::vector<uint8_t> data(n);
            if (n) ReadDma(buffer + done, data.data(), n);
            h = device->Out(type == kTrbNormal ? number : 0, data.data(), n);
            moved = n;
          }
          if (h == Handshake::kNak) {
            if (done == 0) return;  // nothing moved yet: try again next frame
            break;
          }
          if (h != Handshake::kAck) {
            cc = h == Handshake::kStall ? kCcStall : kCcTransactionError;
            break;
          }
          done += moved;
          // A packet smaller than requested ends the transfer. With length 20 and packet size 8, a
          // device holding 18 bytes sends 8, 8 and 2; the last request was for 4, so this is short
          // with a residue of 2.
          if (moved < n) {
            cc = kCcShortPacket;
            break;
          }
          if (length == 0) break;
        }
        residue = length - std::min(done, length);
      }
    }
    // The ring moves on before the result is examined, so a halted endpoint already points past
    // the failed TRB. trb keeps the old address for the event.
    e.dequeue += 16;
    const bool ioc = (control & (1u << 5)) != 0, isp = (control & (1u << 2)) != 0;
    if (cc == kCcShortPacket) {
      // A short packet is reported if either flag is set, and it does not halt the endpoint.
      if (isp || ioc) PostEvent(trb, (cc << 24) | residue, (kTrbTransferEvent << 10) | (dci << 16) | (slot << 24));
      skip_to_td_end = chained;
      continue;
    }
    if (cc != kCcSuccess) {
      // Errors are reported even without the interrupt flag. The halt makes later doorbells and
      // frames return early until a command clears it.
      e.halted = true;
      PostEvent(trb, (cc << 24) | residue, (kTrbTransferEvent << 10) | (dci << 16) | (slot << 24));
      WriteOutputContext(slot);
      return;
    }
    if (ioc) PostEvent(trb, (cc << 24) | residue, (kTrbTransferEvent << 10) | (dci << 16) | (slot << 24));
  }
}

// Counts 125 microsecond microframes in 14 bits, so 1 ms gives 8.
uint32_t XhciModel::MfIndex() const { return static_cast<uint32_t>((machine_.Clock().Nanoseconds() / 125000) & 0x3FFF); }

void XhciModel::RunFrame() {
  // MFINDEX wraps every 2.048 s; with EWE set that posts an MFINDEX Wrap Event.
  const uint32_t mfindex = MfIndex();
  // A value below the last one means a wrap, which holds as long as frames come less than 2.048 s
  // apart.
  if ((usbcmd & kCmdWrapEvents) && mfindex < last_mfindex_) PostEvent(0, kCcSuccess << 24, kTrbMfIndexWrap << 10);
  last_mfindex_ = mfindex;
  for (unsigned s = 1; s <= kMaxSlots; ++s) {
    if (!slots_[s].enabled) continue;
    // The control endpoint, index 1, is left out and runs only from its doorbell; UsbDevice never
    // answers NAK on endpoint 0, so it needs no retry.
    for (unsigned dci = 2; dci < 32; ++dci)
      if (slots_[s].endpoints[dci].enabled) RunEndpoint(s, dci);
  }
}

std::string XhciModel::ScheduleState() {
  char text[260];
  unsigned slots = 0;
  for (unsigned s = 1; s <= kMaxSlots; ++s) slots += slots_[s].enabled;
  std::snprintf(text, sizeof text,
                "USBCMD %08x USBSTS %08x CONFIG %u DCBAAP %016llx ERSTBA %016llx ERDP %016llx IMAN %x "
                "USBLEGSUP %08x slots %u commands %llu TRBs %llu",
                usbcmd, usbsts, config, static_cast<unsigned long long>(dcbaap),
                static_cast<unsigned long long>(erstba), static_cast<unsigned long long>(erdp), iman, legsup, slots,
                static_cast<unsigned long long>(commands), static_cast<unsigned long long>(trbs));
  return text;
}

}  // namespace sim::usb
