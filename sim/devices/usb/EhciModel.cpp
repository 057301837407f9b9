/*
 * Models an EHCI controller whose registers are set by software and whose schedules are read from
 * simulated memory. RunFrame advances the frame index, then walks the periodic list and the
 * asynchronous ring, handing queue heads to RunQueueHead and isochronous descriptors to RunItd.
 * These move data between memory and the attached devices and write progress back into the
 * descriptors, so an unfinished transfer resumes in a later frame. Events go through Interrupt,
 * which latches status bits and may raise an SMI by way of the legacy-support registers in
 * configuration space.
 */
#include "sim/devices/usb/EhciModel.h"

#include <cstdio>

namespace sim::usb {

namespace {
constexpr int kPacketsPerFrame = 96;
constexpr uint32_t kActive = 1u << 7, kHalted = 1u << 6, kXactError = 1u << 3, kIoc = 1u << 15, kToggle = 1u << 31;
}  // namespace

EhciModel::EhciModel(Machine& machine, PciLocation location, uint64_t mmio_base)
    : HostController(machine, ControllerType::kEhci, location, 4) {
  SetupFunction(0x1022, 0x7808, 0x0C0320, 0, 0x400, mmio_base);
  Config().SetMemoryBar(0, 0x400, this);
  SetConfig32(0x60, 0x20);  // SBRN: USB 2.0
  // USBLEGSUP: capability id 1, no next; the BIOS and OS ownership semaphores writable.
  SetConfig32(kLegacyCapability, 0x00000001);
  Config().SetWritable(kLegacyCapability, 4, (1u << 16) | (1u << 24));
  // USBLEGCTLSTS: SMI enables writable, the three software SMI causes write-1-to-clear.
  SetConfig32(kLegacyCapability + 4, 0);
  Config().SetWritable(kLegacyCapability + 4, 4, 0x0000E03Fu);
  Config().SetWriteOneToClear(kLegacyCapability + 4, 4, 0xE0000000u);
  power_.assign(ports_.size(), false);
  owner_.assign(ports_.size(), false);
}

void EhciModel::OnPortChange(unsigned) { Interrupt(0x4); }

// Status bits are latched even when masked. An SMI also needs an enabled status bit and a legacy
// enable: bit 0 covers any enabled interrupt, bit 2 only a port change reported by this call.
void EhciModel::Interrupt(uint32_t bits) {
  usbsts |= bits;
  if (usbsts & usbintr & 0x3F) {
    const uint32_t control = Config32(kLegacyCapability + 4);
    if ((control & 0x1) || ((bits & 0x4) && (control & 0x4))) RaiseSmi();
  }
}

uint32_t EhciModel::PortSc(unsigned i) const {
  const RootPort& p = ports_[i];
  uint32_t v = 0;
  if (p.connected) v |= 1u << 0;
  if (p.connect_change) v |= 1u << 1;
  if (p.enabled) v |= 1u << 2;
  if (p.enable_change) v |= 1u << 3;
  if (p.suspended) v |= 1u << 7;
  if (p.in_reset) v |= 1u << 8;
  // Line status is given only before the port is enabled: 1 for a low-speed device, 2 otherwise.
  // Software can thus recognise a low-speed device without resetting it.
  if (p.connected && !p.enabled && p.device) v |= (p.device->speed() == Speed::kLow ? 1u : 2u) << 10;
  if (power_[i]) v |= 1u << 12;
  if (owner_[i]) v |= 1u << 13;
  return v;
}

void EhciModel::WritePortSc(unsigned i, uint32_t v) {
  RootPort& p = ports_[i];
  // The change bits are cleared by writing 1, so writing back a value just read acknowledges the
  // changes it showed.
  if (v & (1u << 1)) p.connect_change = false;
  if (v & (1u << 3)) p.enable_change = false;
  // Software can switch a port off here but not on; only the end of a reset enables it.
  if (!(v & (1u << 2))) p.enabled = false;
  power_[i] = (v & (1u << 12)) != 0;
  owner_[i] = (v & (1u << 13)) != 0;
  // Uses the enable state updated above, so one write that disables the port and asks for suspend
  // leaves it not suspended.
  p.suspended = p.enabled && (v & (1u << 7));
  const bool reset = (v & (1u << 8)) != 0;
  if (reset) {
    p.in_reset = true;
    p.enabled = false;
  } else if (p.in_reset) {
    // The reset ends with the write that clears bit 8. Only a high-speed device gets an enabled
    // port; a slower one stays disabled, the usual sign that the port belongs to a companion
    // controller.
    p.in_reset = false;
    if (p.device) p.device->BusReset();
    p.enabled = p.connected && p.device && p.device->speed() == Speed::kHigh;
  }
}

// The halted bit is the inverse of run/stop, and the schedule status bits follow their enables at
// once: a command of 0x21 gives status 0x8000 in these bits.
void EhciModel::UpdateStatus() {
  if (usbcmd & 1)
    usbsts &= ~0x1000u;
  else
    usbsts |= 0x1000u;
  usbsts = (usbsts & ~0xC000u) | ((usbcmd & 0x20) ? 0x8000u : 0) | ((usbcmd & 0x10) ? 0x4000u : 0);
}

uint64_t EhciModel::Read(uint64_t offset, unsigned size) {
  const Access access(*this);
  uint32_t v = 0;
  const uint64_t aligned = offset & ~3u;
  if (aligned < kCapLength) {
    switch (aligned) {
      case 0x00: v = kCapLength | 0x01000000u; break;  // CAPLENGTH, HCIVERSION 1.00
      case 0x04: v = static_cast<uint32_t>(ports_.size()) | 0x10u; break;  // N_PORTS, port power control
      case 0x08: v = kLegacyCapability << 8; break;  // EECP
      default: break;
    }
  } else {
    const uint64_t op = aligned - kCapLength;
    switch (op) {
      case 0x00: v = usbcmd; break;
      case 0x04: v = usbsts; break;
      case 0x08: v = usbintr; break;
      case 0x0C: v = frindex; break;
      case 0x14: v = periodic_base; break;
      case 0x18: v = async_list; break;
      case 0x40: v = config_flag; break;
      default:
        if (op >= 0x44 && op < 0x44 + 4 * ports_.size()) v = PortSc(static_cast<unsigned>((op - 0x44) / 4));
        break;
    }
  }
  // Registers are assembled as dwords and narrowed here: a two-byte read at offset 2 shifts by 16
  // and returns the interface version, 0x0100.
  const unsigned shift = 8 * (offset & 3);
  return size >= 4 ? v : (v >> shift) & ((1u << (8 * size)) - 1);
}

void EhciModel::Write(uint64_t offset, uint64_t value64, unsigned) {
  const Access access(*this);
  if (offset < kCapLength) return;
  const uint32_t v = static_cast<uint32_t>(value64);
  const uint64_t op = offset - kCapLength;
  switch (op) {
    case 0x00:
      if (v & 2) {  // host controller reset
        // The frame-list size survives the reset. Port power and the two schedule addresses are
        // not touched either.
        usbcmd = 0x00080000 | (frame_list_size_at_reset << 2);
        usbsts = 0x1000;
        usbintr = 0;
        frindex = 0;
        config_flag = 0;
        for (unsigned i = 0; i < ports_.size(); ++i) {
          ports_[i].enabled = false;
          owner_[i] = false;
        }
        return;
      }
      usbcmd = (v & ~0xCu) | (usbcmd & 0xCu);  // the frame-list size is not programmable here
      UpdateStatus();
      break;
    // Writing 1 clears a bit, for the six interrupt causes only; the halted and schedule status
    // bits cannot be cleared this way.
    case 0x04: usbsts &= ~(v & 0x3F); break;
    case 0x08: usbintr = v & 0x3F; break;
    case 0x0C: frindex = v & 0x3FFF; break;
    case 0x14: periodic_base = v & ~0xFFFu; break;
    case 0x18: async_list = v & ~0x1Fu; break;
    case 0x40: config_flag = v & 1; break;
    default:
      if (op >= 0x44 && op < 0x44 + 4 * ports_.size()) WritePortSc(static_cast<unsigned>((op - 0x44) / 4), v);
      break;
  }
}

// Queue head (dwords): 0 horizontal link, 1 endpoint characteristics (address 0-6,
// endpoint 8-11, speed 12-13, DTC 14, H 15, max packet 16-26), 2 capabilities,
// 3 current qTD, 4.. overlay (4 next qTD, 5 alternate, 6 token, 7-11 buffers).
// qTD (dwords): 0 next, 1 alternate, 2 token (status 0-7, PID 8-9, CERR 10-11,
// C_Page 12-14, IOC 15, total bytes 16-30, DT 31), 3-7 buffer pages.
bool EhciModel::RunQueueHead(uint64_t qh, int& budget) {
  const uint32_t chars = Dma32(qh + 4);
  const uint8_t address = chars & 0x7F, endpoint = (chars >> 8) & 0xF;
  const uint32_t mps = (chars >> 16) & 0x7FF;
  bool progress = false;
  // The guard ends the walk after 256 rounds even if the qTDs form a loop that stays active.
  for (int guard = 0; guard < 256 && budget > 0; ++guard) {
    uint32_t overlay = Dma32(qh + 24);
    // A halted queue stays stopped until software clears the bit in the overlay.
    if (overlay & kHalted) return progress;
    // With no transfer in progress the next qTD is loaded into the overlay. A link with bit 0 set,
    // or a qTD that is not active yet, means there is nothing to do.
    if (!(overlay & kActive)) {
      const uint32_t next = Dma32(qh + 16);
      if (next & 1) return progress;
      const uint64_t q = next & ~0x1Fu;
      if (!(Dma32(q + 8) & kActive)) return progress;
      SetDma32(qh + 12, static_cast<uint32_t>(q));
      SetDma32(qh + 16, Dma32(q));
      SetDma32(qh + 20, Dma32(q + 4));
      SetDma32(qh + 24, Dma32(q + 8));
      overlay = Dma32(qh + 24);
    }
    const uint64_t q = Dma32(qh + 12) & ~0x1Fu;
    // Progress is taken from the qTD, not from the overlay, so its token and first buffer pointer
    // must be kept current below.
    uint32_t token = Dma32(q + 8);
    const uint32_t pid = (token >> 8) & 3;
    UsbDevice* device = DeviceAt(address);
    bool finished = false;
    while (!finished && budget > 0) {
      --budget;
      ++packets;
      const uint32_t total = (token >> 16) & 0x7FFF;
      const uint32_t cpage = (token >> 12) & 7;
      const uint32_t page0 = Dma32(q + 12);
      // C_Page picks the page pointer and the offset comes from pointer 0: page 1 at 0x5000 with
      // offset 0x200 gives 0x5200.
      const uint64_t at = (Dma32(q + 12 + 4 * cpage) & ~0xFFFu) + (page0 & 0xFFF);
      // One packet at a time: 100 bytes with a maximum packet of 64 go as 64 and 36.
      const uint32_t n = std::min(total, mps == 0 ? 64u : mps);
      Handshake h = Handshake::kTimeout;
      uint32_t moved = 0;
      if (device != nullptr) {
        if (pid == 2) {
          uint8_t setup[8] = {};
          ReadDma(at, setup, 8);
          h = device->Setup(setup);
          moved = 8;
        } else if (pid == 1) {
          std::vector<uint8_t> data;
          h = device->In(endpoint, n, data);
          if (h == Handshake::kAck) {
            WriteDma(at, data.data(), data.size());
            moved = static_cast<uint32_t>(data.size());
          }
        } else {
          std::vector<uint8_t> data(n);
          if (n) ReadDma(at, data.data(), n);
          h = device->Out(endpoint, data.data(), n);
          moved = n;
        }
      }
      // A NAK leaves the token as it was, so the same packet is tried again in a later frame. The
      // attempt still counts against the budget.
      if (h == Handshake::kNak) break;
      if (h == Handshake::kStall || h == Handshake::kTimeout) {
        // Either failure halts the queue, and a timeout also sets the transaction error bit. An
        // address without a device ends here too, because the handshake starts out as a timeout.
        token = (token & ~kActive) | kHalted | (h == Handshake::kTimeout ? kXactError : 0);
        finished = true;
        break;
      }
      token ^= kToggle;
      // Advance the buffer: offset in page 0, page index in C_Page.
      uint32_t offset = (page0 & 0xFFF) + moved;
      // Moving 0x200 bytes from offset 0xF00 reaches 0x1100, so the page index goes up by one and
      // the offset becomes 0x100.
      uint32_t page = cpage + offset / 4096;
      offset %= 4096;
      SetDma32(q + 12, (page0 & ~0xFFFu) | offset);
      const uint32_t left = total - std::min(total, moved);
      token = (token & ~(0x7FFFu << 16) & ~(7u << 12)) | (left << 16) | ((page & 7) << 12);
      // A short packet ends the qTD early and leaves the remainder in the token: 10 bytes received
      // of 100 leave 90, from which software works out the length.
      if (left == 0 || moved < n || pid == 2) {
        token &= ~kActive;
        finished = true;
      }
    }
    // Written to both places: software reads the result from the qTD, while the next call tests
    // the overlay's active and halted bits.
    SetDma32(q + 8, token);
    SetDma32(qh + 24, token);
    // Reached after a NAK or with the budget spent; the qTD stays active for the next call.
    if (!finished) return progress;
    progress = true;
    if (token & kIoc) Interrupt(0x1);
    if (token & kHalted) {
      Interrupt(0x2);
      return progress;
    }
  }
  return progress;
}

// iTD (dwords): 0 next link; 1-8 transactions (31 active, 30-28 errors,
// 27:16 length, 15 IOC, 14:12 page, 11:0 offset); 9-15 buffer pages (page 0
// also address 6:0 and endpoint 11:8, page 1 direction 11 and maximum
// packet 10:0). Isochronous: no handshake, each active transaction runs
// once in its micro-frame.
void EhciModel::RunItd(uint64_t itd) {
  const uint32_t page0 = Dma32(itd + 36), page1 = Dma32(itd + 40);
  const uint8_t address = page0 & 0x7F, endpoint = (page0 >> 8) & 0xF;
  const bool in = (page1 & (1u << 11)) != 0;
  for (unsigned t = 0; t < 8; ++t) {
    uint32_t word = Dma32(itd + 4 + 4 * t);
    if (!(word & (1u << 31))) continue;
    ++packets;
    uint32_t length = (word >> 16) & 0xFFF;
    const uint64_t at = (Dma32(itd + 36 + 4 * ((word >> 12) & 7)) & ~0xFFFu) + (word & 0xFFF);
    if (UsbDevice* device = DeviceAt(address)) {
      if (in) {
        std::vector<uint8_t> data;
        if (device->In(endpoint, length, data) == Handshake::kAck) {
          WriteDma(at, data.data(), data.size());
          length = static_cast<uint32_t>(data.size());
        } else {
          // A failed read is reported as zero bytes; isochronous transfers are not retried.
          length = 0;
        }
      } else {
        std::vector<uint8_t> data(length);
        if (length) ReadDma(at, data.data(), length);
        device->Out(endpoint, data.data(), length);
      }
    } else if (in) {
      length = 0;
    }
    // Clears the active bit and replaces the length with the bytes moved; page, offset and IOC
    // stay as software set them.
    word = (word & ~(1u << 31) & ~(0xFFFu << 16)) | (length << 16);
    SetDma32(itd + 4 + 4 * t, word);
    if (word & (1u << 15)) Interrupt(0x1);
  }
}

void EhciModel::RunFrame() {
  // The index counts micro-frames, eight to a frame, and wraps at 14 bits.
  frindex = (frindex + 8) & 0x3FFF;
  // This budget is shared by the asynchronous queue heads only; periodic work does not draw on it.
  int budget = kPacketsPerFrame;
  if ((usbcmd & 0x10) && periodic_base) {
    const uint32_t entries = 1024u >> ((usbcmd >> 2) & 3);
    // Bits 3 and up select the list entry: with 1024 entries, index 0x2008 gives 0x401, which
    // wraps to entry 1.
    uint32_t link = Dma32(periodic_base + 4u * ((frindex >> 3) & (entries - 1)));
    for (int guard = 0; guard < 32 && !(link & 1); ++guard) {
      const uint64_t at = link & ~0x1Fu;
      const uint32_t kind = (link >> 1) & 3;
      if (kind == 0) {
        RunItd(at);
      } else if (kind == 1) {
        // A queue head moves one packet in each micro-frame its S-mask names.
        int packets = __builtin_popcount(Dma32(at + 8) & 0xFF);
        // The local count hides the member of the same name and serves as the budget: an S-mask of
        // 0x11 allows two packets.
        if (packets > 0) RunQueueHead(at, packets);
      } else {
        break;  // split-transaction structures are not modelled
      }
      link = Dma32(at);
    }
  }
  if ((usbcmd & 0x20) && async_list) {
    uint32_t qh = async_list;
    // The ring is followed from its start address until it returns there, for at most 16 queue
    // heads. Heads late in the ring get only the budget the earlier ones left.
    for (int guard = 0; guard < 16; ++guard) {
      RunQueueHead(qh, budget);
      qh = Dma32(qh) & ~0x1Fu;
      if (qh == async_list || qh == 0) break;
    }
  }
}

// Formats the registers as one line of text; snprintf would cut it at 219 characters.
std::string EhciModel::ScheduleState() {
  char text[220];
  std::snprintf(text, sizeof text,
                "USBCMD %08x USBSTS %08x USBINTR %02x FRINDEX %04x PERIODICLISTBASE %08x ASYNCLISTADDR %08x "
                "CONFIGFLAG %u USBLEGSUP %08x USBLEGCTLSTS %08x packets %llu",
                usbcmd, usbsts, usbintr, frindex, periodic_base, async_list, config_flag,
                Config32(kLegacyCapability), Config32(kLegacyCapability + 4),
                static_cast<unsigned long long>(packets));
  return text;
}

}  // namespace sim::usb
