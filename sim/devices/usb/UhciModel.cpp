/*
 * Emulates a UHCI controller: In and Out cut port I/O into 16-bit register accesses, and RunFrame
 * walks one entry of the frame list that the guest built in memory. RunTd turns a transfer
 * descriptor into a token for the addressed UsbDevice and writes the outcome back into the
 * descriptor, and Complete turns that outcome into status bits and possibly an SMI. Both paths
 * share the registers: RunFrame starts from the list base and frame number that Write16 stores.
 */
#include "sim/devices/usb/UhciModel.h"

#include <cstdio>

namespace sim::usb {

namespace {
constexpr uint16_t kCmdRun = 1, kCmdHcReset = 2, kCmdGlobalReset = 4;
constexpr uint16_t kStsInt = 1, kStsErr = 2, kStsHalted = 0x20;
constexpr uint32_t kActive = 1u << 23, kStalled = 1u << 22, kCrcTimeout = 1u << 18, kIoc = 1u << 24,
                   kNakSeen = 1u << 19, kIsochronous = 1u << 25, kSpd = 1u << 29;
// Limits the active TDs run in one frame. RunFrame refills budget_ from it; once that is spent,
// RunTd refuses further active TDs and they stay active for a later frame.
constexpr int kTdsPerFrame = 40;
constexpr unsigned kLegacySupport = 0xC0;
}  // namespace

UhciModel::UhciModel(Machine& machine, PciLocation location, uint16_t io_base)
    : HostController(machine, ControllerType::kUhci, location, 2) {
  SetupFunction(0x1022, 0x7807, 0x0C0300, 4, 0x20, io_base);
  Config().SetIoBar(4, 0x20, this);
  // LEGSUP: enables and PIRQ routing writable, trap status bits write-1-to-clear.
  SetConfig32(kLegacySupport, 0x2000);  // PIRQD routing on at reset
  Config().SetWritable(kLegacySupport, 2, 0x20FF);
  Config().SetWriteOneToClear(kLegacySupport, 2, 0x8F00);
}

uint16_t UhciModel::PortSc(unsigned i) const {
  const RootPort& p = ports_[i];
  uint16_t v = 0x0080;  // reserved bit 7 reads 1
  if (p.connected) v |= 0x0001;
  if (p.connect_change) v |= 0x0002;
  if (p.enabled) v |= 0x0004;
  if (p.enable_change) v |= 0x0008;
  if (p.connected && p.device && p.device->speed() == Speed::kLow) v |= 0x0100;
  if (p.in_reset) v |= 0x0200;
  if (p.suspended) v |= 0x1000;
  return v;
}

void UhciModel::WritePortSc(unsigned i, uint16_t v) {
  RootPort& p = ports_[i];
  if (v & 0x0002) p.connect_change = false;
  if (v & 0x0008) p.enable_change = false;
  const bool reset = (v & 0x0200) != 0;
  // The device is reset when the guest clears the reset bit, not when it sets it. in_reset still
  // holds the previous state here, so this test must come before it is overwritten.
  if (p.in_reset && !reset && p.device) p.device->BusReset();
  p.in_reset = reset;
  if (reset) p.enabled = false;
  // A port is enabled only while connected and not in reset. Writing 0x0204 leaves it disabled, so
  // the guest must write 0x0004 again after ending the reset.
  p.enabled = !reset && p.connected && (v & 0x0004) != 0;
  p.suspended = (v & 0x1000) != 0;
}

// Keeps the halted bit the inverse of the run bit, except that with never_halts set a stop leaves
// the bit as it was.
void UhciModel::UpdateHalted() {
  if (usbcmd & kCmdRun)
    usbsts &= static_cast<uint16_t>(~kStsHalted);
  else if (!never_halts)
    usbsts |= kStsHalted;
}

uint16_t UhciModel::Read16(unsigned offset) {
  switch (offset) {
    case 0x00: return usbcmd;
    case 0x02: return usbsts;
    case 0x04: return usbintr;
    case 0x06: return frnum;
    case 0x08: return static_cast<uint16_t>(flbaseadd);
    case 0x0A: return static_cast<uint16_t>(flbaseadd >> 16);
    case 0x0C: return sofmod;
    case 0x10: return PortSc(0);
    case 0x12: return PortSc(1);
    default: return 0xFFFF;
  }
}

void UhciModel::Write16(unsigned offset, uint16_t v) {
  switch (offset) {
    case 0x00:
      // The rest of the written value is dropped, so a run bit sent along with the reset does not
      // start the schedule. Ports and SOFMOD keep their state.
      if (v & kCmdHcReset) {
        usbcmd = 0;
        usbsts = kStsHalted;
        usbintr = 0;
        frnum = 0;
        flbaseadd = 0;
        return;
      }
      if (v & kCmdGlobalReset)
        for (RootPort& p : ports_) {
          p.enabled = false;
          if (p.device) p.device->BusReset();
        }
      usbcmd = v;
      UpdateHalted();
      break;
    // The low five bits are cleared by writing 1. The halted bit, 0x20, is outside the mask, so a
    // guest cannot clear it here.
    case 0x02: usbsts = static_cast<uint16_t>(usbsts & ~(v & 0x1F)); break;
    case 0x04: usbintr = v & 0xF; break;
    case 0x06: frnum = v & 0x7FF; break;
    // Only bits 12 to 15 of the low half are kept, because the frame list is 4 KiB aligned.
    case 0x08: flbaseadd = (flbaseadd & 0xFFFF0000u) | (v & 0xF000u); break;
    case 0x0A: flbaseadd = (flbaseadd & 0xFFFFu) | static_cast<uint32_t>(v) << 16; break;
    case 0x0C: sofmod = static_cast<uint8_t>(v); break;
    case 0x10: WritePortSc(0, v); break;
    case 0x12: WritePortSc(1, v); break;
    default: break;
  }
}

uint32_t UhciModel::In(uint16_t port, unsigned size) {
  const Access access(*this);
  const unsigned offset = port - static_cast<uint16_t>(RegisterBase());
  if (size == 4) return Read16(offset) | static_cast<uint32_t>(Read16(offset + 2)) << 16;
  const uint16_t v = Read16(offset & ~1u);
  return size == 1 ? ((offset & 1) ? v >> 8 : v & 0xFF) : v;
}

void UhciModel::Out(uint16_t port, uint32_t value, unsigned size) {
  const Access access(*this);
  const unsigned offset = port - static_cast<uint16_t>(RegisterBase());
  // A 32-bit write is applied as two registers, low half first. Byte writes reach only SOFMOD at
  // 0x0C and are dropped elsewhere.
  if (size == 4) {
    Write16(offset, static_cast<uint16_t>(value));
    Write16(offset + 2, static_cast<uint16_t>(value >> 16));
  } else if (size == 2) {
    Write16(offset, static_cast<uint16_t>(value));
  } else if (offset == 0x0C) {
    sofmod = static_cast<uint8_t>(value);
  }
}

void UhciModel::Complete(uint32_t status) {
  if (status & kIoc) usbsts |= kStsInt;
  // This tests the accumulated status, not just this TD: until the guest clears an earlier
  // interrupt, a completion without kIoc raises the SMI again.
  if ((usbsts & kStsInt) && (usbintr & 0x4)) {
    const uint32_t legacy = Config32(kLegacySupport);
    if (legacy & 0x10) RaiseSmi();
  }
}

bool UhciModel::RunTd(uint64_t td, bool& short_packet) {
  short_packet = false;
  uint32_t status = Dma32(td + 4);
  // An inactive TD counts as done and costs no budget. This matters for TDs linked straight into
  // the frame list, which RunFrame passes in unchecked.
  if (!(status & kActive)) return true;
  if (budget_-- <= 0) return false;
  const uint32_t token = Dma32(td + 8), buffer = Dma32(td + 12);
  const uint8_t pid = token & 0xFF, address = (token >> 8) & 0x7F, endpoint = (token >> 15) & 0xF;
  // The field holds the length minus one, with 0x7FF for an empty packet: 7 means 8 bytes. The
  // actual length is written back in the same form.
  const uint32_t maxlen = (token >> 21) == 0x7FF ? 0 : (token >> 21) + 1;
  ++tds_executed;
  UsbDevice* device = DeviceAt(address);
  // Timeout stands if no device has the address or if no branch below handles the token.
  Handshake h = Handshake::kTimeout;
  uint32_t actual = 0;
  if (device != nullptr) {
    if (pid == 0x2D && maxlen == 8) {
      uint8_t setup[8];
      ReadDma(buffer, setup, 8);
      h = device->Setup(setup);
      actual = 8;
    } else if (pid == 0x69) {
      std::vector<uint8_t> data;
      h = device->In(endpoint, maxlen, data);
      if (h == Handshake::kAck) {
        WriteDma(buffer, data.data(), data.size());
        actual = static_cast<uint32_t>(data.size());
        short_packet = actual < maxlen;
      }
    } else if (pid == 0xE1) {
      std::vector<uint8_t> data(maxlen);
      ReadDma(buffer, data.data(), maxlen);
      h = device->Out(endpoint, data.data(), maxlen);
      actual = maxlen;
    }
  }
  status &= ~0x7FFu;
  if (status & kIsochronous) {
    // No handshake: an isochronous TD runs once in its frame, whoever listens.
    status = (status & ~kActive) | ((actual == 0 ? 0x7FFu : actual - 1) & 0x7FF);
    SetDma32(td + 4, status);
    Complete(status);
    return true;
  }
  switch (h) {
    case Handshake::kAck:
      status = (status & ~kActive) | ((actual == 0 ? 0x7FFu : actual - 1) & 0x7FF);
      SetDma32(td + 4, status);
      Complete(status);
      return true;
    case Handshake::kNak:
      // The TD stays active, and the false result makes RunFrame leave the queue's element pointer
      // on it, so the same packet is tried again later.
      SetDma32(td + 4, status | kNakSeen | 0x7FF);
      return false;
    case Handshake::kStall:
      status = (status & ~kActive) | kStalled | 0x7FF;
      break;
    case Handshake::kTimeout:
      // Bits 27 and 28 are the error counter; clearing them shows the retries as used up, since
      // the first timeout is already final here.
      status = (status & ~(kActive | (3u << 27))) | kCrcTimeout | 0x7FF;
      break;
  }
  SetDma32(td + 4, status);
  usbsts |= kStsErr;
  // kIoc is forced so that an error is reported even when the TD asked for no interrupt.
  Complete(status | kIoc);
  return true;
}

void UhciModel::RunFrame() {
  frnum = static_cast<uint16_t>((frnum + 1) & 0x7FF);
  budget_ = kTdsPerFrame;
  // The frame number has 11 bits but the list has 1024 entries, so frames 5 and 1029 use the same
  // one.
  uint32_t link = Dma32((flbaseadd & ~0xFFFu) + 4u * (frnum & 0x3FF));
  // Bit 0 of a link ends the list and bit 1 marks a queue head. The guard ends the walk if the
  // links form a ring.
  for (int guard = 0; guard < 64 && !(link & 1); ++guard) {
    const uint64_t at = link & ~0xFu;
    if (link & 2) {  // queue head
      uint32_t element = Dma32(at + 4);
      for (int steps = 0; steps < 1024 && !(element & 1) && !(element & 2); ++steps) {
        const uint64_t td = element & ~0xFu;
        bool short_packet = false;
        const uint32_t before = Dma32(td + 4);
        if (!(before & kActive)) break;  // an inactive TD ends this queue for the frame
        if (!RunTd(td, short_packet)) break;
        const uint32_t after = Dma32(td + 4);
        // This exit and the next come before the element pointer is moved, so it stays on the TD
        // that failed or came up short and the guest can find it.
        if (after & (kStalled | kCrcTimeout)) break;  // the queue halts on an error
        if (short_packet && (before & kSpd)) break;
        const uint32_t next = Dma32(td);
        element = next;
        SetDma32(at + 4, element);
        if (!(next & 4)) break;  // breadth first: on to the next queue
      }
      link = Dma32(at);
    } else {
      bool short_packet = false;
      RunTd(at, short_packet);
      link = Dma32(at);
    }
  }
}

std::string UhciModel::ScheduleState() {
  char text[200];
  std::snprintf(text, sizeof text, "USBCMD %04x USBSTS %04x USBINTR %04x FRNUM %03x FLBASEADD %08x LEGSUP %04x TDs %llu",
                usbcmd, usbsts, usbintr, frnum, flbaseadd, Config32(kLegacySupport) & 0xFFFF,
                static_cast<unsigned long long>(tds_executed));
  return text;
}

}  // namespace sim::usb
