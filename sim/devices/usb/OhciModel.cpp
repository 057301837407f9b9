/*
 * Simulates an OHCI controller: a register file, two root ports and the walk over endpoint and
 * transfer descriptors in board memory. RunFrame advances the frame number, then serves the
 * periodic, control and bulk lists from one packet budget. RunList follows the endpoint
 * descriptors, and RunEd or RunIsochronousEd exchanges packets with the device and retires
 * finished TDs onto the chain headed by pending_done_. RunFrame later hands that chain to software
 * through the HCCA, and UpdateInterrupt turns enabled status bits into an SMI request.
 */
#include "sim/devices/usb/OhciModel.h"

#include <cstdio>

namespace sim::usb {

namespace {
constexpr uint64_t kPortResetNs = 10000000;  // the root hub drives reset for 10 ms
constexpr int kTdsPerFrame = 40;
}  // namespace

OhciModel::OhciModel(Machine& machine, PciLocation location, uint64_t mmio_base)
    : HostController(machine, ControllerType::kOhci, location, 2) {
  // This creates the PCI function, so it must precede Config(), which dereferences it.
  SetupFunction(0x1022, 0x7807, 0x0C0310, 0, 0x1000, mmio_base);
  Config().SetMemoryBar(0, 0x1000, this);
  reset_done_ns_.assign(ports_.size(), 0);
  // The low byte of the root hub descriptor holds the port count, here 2; the other bits keep
  // their defaults.
  rh_descriptor_a = (rh_descriptor_a & ~0xFFu) | static_cast<uint32_t>(ports_.size());
}

void OhciModel::Reset() {
  control = 0;
  command_status = 0;
  interrupt_status = 0;
  interrupt_enable = 0;
  hcca = period_current = control_head = control_current = bulk_head = bulk_current = done_head = 0;
  fm_interval = 0x2EDF | (reset_value_fsmps << 16);
  fm_number = 0;
  periodic_start = 0;
  // TDs retired but not yet written to the HCCA are forgotten. The root ports are left as they
  // are.
  pending_done_ = 0;
}

uint32_t OhciModel::PortStatus(unsigned i) const {
  const RootPort& p = ports_[i];
  uint32_t v = 0x100;  // power on
  if (p.connected) v |= 1u << 0;
  if (p.enabled) v |= 1u << 1;
  if (p.suspended) v |= 1u << 2;
  if (p.over_current) v |= 1u << 3;
  if (p.in_reset) v |= 1u << 4;
  if (p.connected && p.device && p.device->speed() == Speed::kLow) v |= 1u << 9;
  if (p.connect_change) v |= 1u << 16;
  if (p.enable_change) v |= 1u << 17;
  if (p.reset_change) v |= 1u << 20;
  return v;
}

// A set bit is a command and a zero bit does nothing, so reading the status and writing it back
// would trigger actions. The order matters: with bits 0 and 1 both set, a connected port ends up
// enabled, and suspend tests the enable state left by the lines before it.
void OhciModel::WritePort(unsigned i, uint32_t v) {
  RootPort& p = ports_[i];
  if (v & (1u << 0)) p.enabled = false;                   // ClearPortEnable
  if ((v & (1u << 1)) && p.connected) p.enabled = true;   // SetPortEnable
  if ((v & (1u << 2)) && p.enabled) p.suspended = true;   // SetPortSuspend
  if (v & (1u << 3)) p.suspended = false;                 // ClearSuspendStatus
  if ((v & (1u << 4)) && p.connected) {                   // SetPortReset
    p.in_reset = true;
    // Only the deadline is stored; Read ends the reset once the clock has reached it.
    reset_done_ns_[i] = machine_.Clock().Nanoseconds() + kPortResetNs;
  }
  if (v & (1u << 16)) p.connect_change = false;
  if (v & (1u << 17)) p.enable_change = false;
  if (v & (1u << 20)) p.reset_change = false;
}

void OhciModel::UpdateInterrupt() {
  // Three conditions must hold: the master enable in bit 31, a status bit that is also enabled,
  // and interrupt routing in control bit 8. RaiseSmi only sets a flag, which the frame event
  // delivers.
  if ((interrupt_enable & 0x80000000u) && (interrupt_status & interrupt_enable & 0x7FFFFFFFu) && (control & 0x100))
    RaiseSmi();
}

uint64_t OhciModel::Read(uint64_t offset, unsigned size) {
  const Access access(*this);
  const uint64_t now = machine_.Clock().Nanoseconds();
  // Port resets complete here, before the register is decoded, so a polling read sees the finished
  // state. The device gets its bus reset at this point, and the port is enabled only if something
  // is still connected.
  for (unsigned i = 0; i < ports_.size(); ++i) {
    RootPort& p = ports_[i];
    if (p.in_reset && now >= reset_done_ns_[i]) {
      p.in_reset = false;
      p.enabled = p.connected;
      p.reset_change = true;
      if (p.device) p.device->BusReset();
    }
  }
  uint32_t v = 0;
  switch (offset & ~3u) {
    case 0x00: v = 0x10; break;
    case 0x04: v = control; break;
    case 0x08: v = command_status; break;
    case 0x0C: v = interrupt_status; break;
    case 0x10:
    case 0x14: v = interrupt_enable; break;
    case 0x18: v = hcca; break;
    case 0x1C: v = period_current; break;
    case 0x20: v = control_head; break;
    case 0x24: v = control_current; break;
    case 0x28: v = bulk_head; break;
    case 0x2C: v = bulk_current; break;
    case 0x30: v = done_head; break;
    case 0x34: v = fm_interval; break;
    case 0x3C: v = fm_number; break;
    case 0x40: v = periodic_start; break;
    case 0x44: v = ls_threshold; break;
    case 0x48: v = rh_descriptor_a; break;
    case 0x50: v = rh_status; break;
    case 0x100: v = hce_control; break;
    default:
      if (offset >= 0x54 && offset < 0x54 + 4 * ports_.size()) v = PortStatus(static_cast<unsigned>((offset - 0x54) / 4));
      break;
  }
  // Narrow reads take their bytes from the aligned register: a 2-byte read at 0x56 returns the
  // upper half of the first port's status, where the change bits are.
  const unsigned shift = 8 * (offset & 3);
  return size >= 4 ? v : (v >> shift) & ((1u << (8 * size)) - 1);
}

void OhciModel::Write(uint64_t offset, uint64_t value64, unsigned) {
  const Access access(*this);
  const uint32_t v = static_cast<uint32_t>(value64);
  switch (offset) {
    case 0x04: control = v & 0x7FF; break;
    case 0x08:
      if (v & 1) {
        Reset();
        return;
      }
      // Software can only set these bits; RunFrame clears the list-filled bits 1 and 2.
      command_status |= v & 0xE;
      break;
    // Writing a one clears that status bit. Clearing bit 1 also lets RunFrame deliver the next
    // done chain.
    case 0x0C: interrupt_status &= ~v; break;
    case 0x10: interrupt_enable |= v; UpdateInterrupt(); break;
    case 0x14: interrupt_enable &= ~v; break;
    case 0x18: hcca = v & ~0xFFu; break;
    case 0x20: control_head = v & ~0xFu; break;
    case 0x24: control_current = v & ~0xFu; break;
    case 0x28: bulk_head = v & ~0xFu; break;
    case 0x2C: bulk_current = v & ~0xFu; break;
    case 0x34: fm_interval = v; break;
    case 0x40: periodic_start = v & 0x3FFF; break;
    case 0x44: ls_threshold = v & 0xFFF; break;
    case 0x50: rh_status = v; break;
    case 0x100: hce_control = v; break;
    default:
      if (offset >= 0x54 && offset < 0x54 + 4 * ports_.size()) WritePort(static_cast<unsigned>((offset - 0x54) / 4), v);
      break;
  }
}

// One ED (16 bytes): 0 flags (FA 0-6, EN 7-10, D 11-12, S 13, K 14, F 15, MPS 16-26),
// 4 TailP, 8 HeadP (| C bit 1 | H bit 0), 12 NextED.
// One general TD (16 bytes): 0 flags (R 18, DP 19-20, DI 21-23, T 24-25, EC 26-27, CC 28-31),
// 4 CBP, 8 NextTD, 12 BE.
// Isochronous TD (32 bytes): 0 starting frame (0-15), DI 21-23, frame count
// 24-26, CC 28-31; 4 buffer page 0; 8 NextTD; 12 buffer end; 16.. eight
// 16-bit offsets that become packet status words (CC 12-15, size 0-10).
// Packet n goes out in frame SF + n, with no handshake; the TD retires after
// its last packet.
bool OhciModel::RunIsochronousEd(uint64_t ed, uint32_t flags) {
  uint32_t head = Dma32(ed + 8);
  const uint32_t tail = Dma32(ed + 4) & ~0xFu;
  // A halted endpoint, or one whose head has reached the tail, has no work. The TD at the tail is
  // never processed.
  if ((head & 1) || (head & ~0xFu) == tail) return false;
  const uint64_t td = head & ~0x1Fu;
  const uint32_t word0 = Dma32(td);
  // The signed 16-bit difference survives the wrap of the frame number: start 0xFFFE and current
  // frame 0x0002 give 4. A negative result means the TD is not due yet.
  const int16_t relative = static_cast<int16_t>(fm_number - (word0 & 0xFFFF));
  const uint32_t count = (word0 >> 24) & 7;
  if (relative < 0) return false;
  uint32_t cc = 0;
  // The count field is one less than the number of packets. With start 10 and count 2, frames 10
  // to 12 carry packets; at frame 13 the TD is retired without a transfer.
  if (static_cast<uint32_t>(relative) > count) {
    cc = 8;  // the frames went by unserved
  } else {
    const uint32_t page0 = Dma32(td + 4) & ~0xFFFu, be = Dma32(td + 12);
    // Two 16-bit offsets share each dword. For packet 3 this reads the dword at td + 20 and takes
    // its upper half.
    const uint16_t offset = static_cast<uint16_t>(Dma32(td + 16 + 2 * (relative & ~1)) >> (16 * (relative & 1)));
    const uint16_t next = static_cast<uint32_t>(relative) < count
                              ? static_cast<uint16_t>(Dma32(td + 16 + 2 * ((relative + 1) & ~1)) >> (16 * ((relative + 1) & 1)))
                              : 0;
    auto address = [&](uint16_t o) -> uint64_t {
      // Bit 12 of an offset selects the page: clear for the first buffer page, set for the page
      // that holds the buffer end.
      return (o & 0x1000) ? (be & ~0xFFFu) + (o & 0xFFF) : page0 + (o & 0xFFF);
    };
    const uint64_t start = address(offset);
    // The end is exclusive: the start of the next packet or, for the last one, the byte after the
    // inclusive buffer end.
    const uint64_t end = static_cast<uint32_t>(relative) < count ? address(next) : static_cast<uint64_t>(be) + 1;
    const uint32_t size = end > start ? static_cast<uint32_t>(end - start) : 0;
    ++tds_executed;
    if (UsbDevice* device = DeviceAt(flags & 0x7F)) {
      std::vector<uint8_t> data(size);
      if (size) ReadDma(start, data.data(), size);
      device->Out((flags >> 7) & 0xF, data.data(), size);
    }
    // Status word of this packet: CC 0, size 0 for an OUT.
    const uint64_t psw = td + 16 + 2 * relative;
    // DMA helpers work on dwords, so the neighbouring packet's word is read and written back
    // unchanged.
    uint32_t pair = Dma32(psw & ~3ull);
    const unsigned shift = (psw & 2) ? 16 : 0;
    pair = (pair & ~(0xFFFFu << shift));
    SetDma32(psw & ~3ull, pair);
    if (static_cast<uint32_t>(relative) < count) return true;
  }
  SetDma32(td, (word0 & 0x0FFFFFFFu) | (cc << 28));
  const uint32_t next_td = Dma32(td + 8);
  // The retired TD goes to the front of the done chain, so the chain runs from newest to oldest.
  // Its old link was read first because this overwrites it.
  SetDma32(td + 8, pending_done_);
  pending_done_ = static_cast<uint32_t>(td);
  // The toggle carry in bit 1 is kept while the head moves to the next TD.
  SetDma32(ed + 8, (next_td & ~0xFu) | (head & 2));
  return true;
}

bool OhciModel::RunEd(uint64_t ed, int& budget) {
  const uint32_t flags = Dma32(ed);
  if (flags & (1u << 14)) return false;
  if (flags & (1u << 15)) return RunIsochronousEd(ed, flags);
  bool retired = false;
  for (int guard = 0; guard < 1024; ++guard) {
    uint32_t head = Dma32(ed + 8);
    const uint32_t tail = Dma32(ed + 4) & ~0xFu;
    // Checked again for each TD, since the previous pass moved the head or used up budget shared
    // with the other lists.
    if ((head & 1) || (head & ~0xFu) == tail || budget <= 0) break;
    const uint64_t td = head & ~0xFu;
    uint32_t tflags = Dma32(td);
    uint32_t cbp = Dma32(td + 4);
    const uint32_t be = Dma32(td + 12);
    const uint8_t address = flags & 0x7F, endpoint = (flags >> 7) & 0xF;
    const uint32_t mps = (flags >> 16) & 0x7FF;
    uint32_t dir = (flags >> 11) & 3;
    // Directions 1 and 2 in the endpoint descriptor override the TD; 0 and 3 leave the choice to
    // it, as control endpoints need for their mixed stages.
    if (dir == 0 || dir == 3) dir = (tflags >> 19) & 3;  // from the TD: 0 SETUP, 1 OUT, 2 IN
    else dir = dir == 1 ? 1 : 2;
    // Bit 25 says the TD carries its own toggle in bit 24; otherwise the carry in the endpoint's
    // head pointer is used.
    uint32_t toggle = (tflags & (1u << 25)) ? (tflags >> 24) & 1 : (head >> 1) & 1;
    UsbDevice* device = DeviceAt(address);
    uint32_t cc = 0;
    bool done = false, nak = false;
    while (!done && budget-- > 0) {
      // The buffer end is inclusive and a zero pointer means an empty transfer. From 0x1000 to
      // 0x1011 there are 18 bytes, sent as 8, 8 and 2 with a packet size of 8.
      const uint32_t left = cbp == 0 ? 0 : be - cbp + 1;
      const uint32_t n = std::min(left, mps == 0 ? 8u : mps);
      ++tds_executed;
      Handshake h = Handshake::kTimeout;
      uint32_t moved = 0;
      if (device) {
        if ((tflags >> 19 & 3) == 0 && dir == 0) {
          uint8_t setup[8] = {};
          ReadDma(cbp, setup, std::min<uint32_t>(8, n));
          h = device->Setup(setup);
          moved = n;
        } else if (dir == 2) {
          std::vector<uint8_t> data;
          h = device->In(endpoint, n, data);
          if (h == Handshake::kAck) {
            WriteDma(cbp, data.data(), data.size());
            moved = static_cast<uint32_t>(data.size());
          }
        } else {
          std::vector<uint8_t> data(n);
          if (n) ReadDma(cbp, data.data(), n);
          h = device->Out(endpoint, data.data(), n);
          moved = n;
        }
      }
      // A NAK leaves toggle and buffer pointer alone, so a later pass repeats the same packet.
      if (h == Handshake::kNak) {
        nak = true;
        break;
      }
      if (h == Handshake::kStall) {
        cc = 4;
        done = true;
        break;
      }
      if (h == Handshake::kTimeout) {
        cc = 5;
        done = true;
        break;
      }
      toggle ^= 1;
      // Tested before the short-packet case, so a last packet below the maximum size counts as
      // complete, as does a zero-length one.
      if (moved == left) {
        cbp = 0;
        done = true;
      } else if (moved < n) {  // short packet
        cbp += moved;
        if (!(tflags & (1u << 18))) cc = 9;
        done = true;
      } else {
        cbp += moved;
      }
    }
    // Keep the toggle in the TD while it waits, in the ED once retired.
    tflags = (tflags & ~(1u << 24)) | (toggle << 24) | (1u << 25);
    if (!done || nak) {
      // An unfinished TD stays at the head with its progress saved: after two of three packets,
      // the next pass starts with the third. Condition code 0xE marks it as not finished.
      SetDma32(td, (tflags & 0x0FFFFFFFu) | (0xEu << 28));
      SetDma32(td + 4, cbp);
      break;
    }
    tflags = (tflags & 0x0FFFFFFFu) | (cc << 28);
    SetDma32(td, tflags);
    SetDma32(td + 4, cbp);
    const uint32_t next = Dma32(td + 8);
    SetDma32(td + 8, pending_done_);
    pending_done_ = static_cast<uint32_t>(td);
    // The toggle passes to the endpoint for its next TD. A stall (4) or no response (5) also sets
    // the halt bit, and the endpoint is then skipped until software clears it.
    head = (next & ~0xFu) | (toggle << 1) | (cc != 0 && cc != 9 ? 1u : 0u);
    SetDma32(ed + 8, head);
    retired = true;
    if (cc != 0) break;
  }
  return retired;
}

bool OhciModel::RunList(uint32_t head, int& budget) {
  bool any = false;
  uint32_t ed = head;
  // The limit ends the walk if the descriptors form a loop.
  for (int guard = 0; guard < 64 && ed != 0; ++guard) {
    any |= RunEd(ed, budget);
    ed = Dma32(ed + 12) & ~0xFu;
  }
  return any;
}

void OhciModel::RunFrame() {
  fm_number = (fm_number + 1) & 0xFFFF;
  if (hcca) SetDma32(hcca + 0x80, fm_number);
  // One budget covers all three lists in order, so heavy periodic or control traffic leaves less
  // for bulk in the same frame.
  int budget = kTdsPerFrame;
  // The HCCA starts with 32 list heads, chosen by the low five bits of the frame number: frame 37
  // uses entry 5, at byte 20.
  if ((control & 0x4) && hcca) RunList(Dma32(hcca + 4 * (fm_number & 31)) & ~0xFu, budget);
  if ((control & 0x10) && (command_status & 0x2)) {
    if (!RunList(control_head, budget)) command_status &= ~0x2u;
  }
  if ((control & 0x20) && (command_status & 0x4)) {
    if (!RunList(bulk_head, budget)) command_status &= ~0x4u;
  }
  interrupt_status |= 0x4;  // start of frame
  // A new chain is handed over only after software has acknowledged the last one; until then
  // retired TDs keep collecting in pending_done_, so the HCCA entry is not overwritten.
  if (pending_done_ && !(interrupt_status & 0x2) && hcca) {
    SetDma32(hcca + 0x84, pending_done_);
    pending_done_ = 0;
    interrupt_status |= 0x2;
  }
  UpdateInterrupt();
}

std::string OhciModel::ScheduleState() {
  char text[240];
  std::snprintf(text, sizeof text,
                "HcControl %08x HcCommandStatus %08x HcInterruptStatus %08x HcFmInterval %08x HcPeriodicStart %04x "
                "HcHCCA %08x FmNumber %04x TDs %llu",
                control, command_status, interrupt_status, fm_interval, periodic_start, hcca, fm_number,
                static_cast<unsigned long long>(tds_executed));
  return text;
}

}  // namespace sim::usb
