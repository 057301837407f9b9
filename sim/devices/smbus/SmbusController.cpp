/*
 * Emulates an SMBus host controller whose transfers finish inside the port write that starts them.
 * The host loads address, command and data registers, then sets the start bit in control; Start
 * calls the attached target, puts returned bytes into the data registers or block buffer, raises a
 * status flag and logs the transfer. Block data moves through one pointer shared by reads and
 * writes, so the host rewinds it by reading control.
 */
#include "sim/devices/smbus/SmbusController.h"

namespace sim::devices {

namespace {
constexpr uint8_t kProtocolMask = 0x1C;
constexpr uint8_t kQuick = 0x00, kByte = 0x04, kByteData = 0x08, kWordData = 0x0C, kBlock = 0x14;
}  // namespace

SmbusController::SmbusController(Machine& machine, uint16_t base) : base_(base) {
  machine.MapPorts(base, kPorts, this);
}

uint32_t SmbusController::In(uint16_t port, unsigned) {
  const uint8_t reg = static_cast<uint8_t>(port - base_);
  switch (reg) {
    case kStatus:
      return Status();
    case kStatus2:
      return status2_;
    case kControl:
      block_index_ = 0;
      return regs_[kControl];
    case kBlockData: {
      const uint8_t value = block_[block_index_];
      block_index_ = static_cast<uint8_t>((block_index_ + 1) % block_.size());
      return value;
    }
    case kSemaphore:
      // The claim bit is built from host_claimed_, so a claim refused because another agent holds
      // the semaphore reads back as 0.
      return static_cast<uint8_t>((regs_[kSemaphore] & ~(kClaim | kRelease)) | (host_claimed_ ? kClaim : 0));
    default:
      return regs_[reg];
  }
}

void SmbusController::Out(uint16_t port, uint32_t value, unsigned) {
  const uint8_t reg = static_cast<uint8_t>(port - base_);
  const uint8_t byte = static_cast<uint8_t>(value);
  switch (reg) {
    case kStatus:
      // Bit 0 is masked out because busy lives in busy_; only a kill or SetBusy ends it.
      flags_ &= static_cast<uint8_t>(~(byte & 0xFE));
      return;
    case kStatus2:
      status2_ &= static_cast<uint8_t>(~byte);
      return;
    case kControl:
      // The start bit is not stored, so it reads back as 0. Kill is handled before start, so one
      // write with both can clear a busy state and then run the transfer.
      regs_[kControl] = static_cast<uint8_t>(byte & ~kStart);
      if (byte & kKill) {
        ++kills_;
        if (!busy_forever_) busy_ = false;
        flags_ |= kFailed;
      }
      if (byte & kStart) Start();
      return;
    case kBlockData:
      block_[block_index_] = byte;
      block_index_ = static_cast<uint8_t>((block_index_ + 1) % block_.size());
      return;
    case kSemaphore:
      // The counters move only when ownership changes. A write with both bits claims first and
      // then releases, leaving the semaphore free.
      if ((byte & kClaim) && !held_elsewhere_) {
        if (!host_claimed_) ++claims_;
        host_claimed_ = true;
      }
      if (byte & kRelease) {
        if (host_claimed_) ++releases_;
        host_claimed_ = false;
      }
      regs_[kSemaphore] = static_cast<uint8_t>(byte & ~(kClaim | kRelease));
      return;
    default:
      regs_[reg] = byte;
      return;
  }
}

void SmbusController::Start() {
  SmbusTransfer t;
  t.address = regs_[kAddress] & 0xFE;
  t.read = regs_[kAddress] & 1;
  t.command = regs_[kCommand];
  t.protocol = regs_[kControl] & kProtocolMask;
  // Needs both enable bits and is only noted in the record; no check byte is computed here.
  t.pec = (regs_[kControl] & kPecEnable) && (regs_[kAuxControl] & 1);
  t.host_claimed = host_claimed_;
  t.result = SmbusTransfer::kDone;
  auto it = targets_.find(t.address);
  SmbusTarget* target = it == targets_.end() ? nullptr : it->second;
  // Busy is tested first, so a collision is reported even for an address without a device, and the
  // target is not called.
  if (busy_) {
    t.result = SmbusTransfer::kCollision;
  } else if (target == nullptr) {
    t.result = SmbusTransfer::kNoDevice;
  } else {
    uint8_t bytes[32] = {};
    switch (t.protocol) {
      // The target is not called; finding it at the address is enough for done, so a quick command
      // can probe for devices.
      case kQuick:
        break;
      case kByte:
        if (t.read) {
          target->Read(t.command, bytes, 1);
          regs_[kData0] = bytes[0];
          t.data = {bytes[0]};
        } else {
          target->Write(t.command, nullptr, 0);
        }
        break;
      case kByteData:
      case kWordData: {
        const size_t n = t.protocol == kByteData ? 1 : 2;
        if (t.read) {
          target->Read(t.command, bytes, n);
          regs_[kData0] = bytes[0];
          if (n == 2) regs_[kData1] = bytes[1];
        } else {
          bytes[0] = regs_[kData0];
          bytes[1] = regs_[kData1];
          target->Write(t.command, bytes, n);
        }
        t.data.assign(bytes, bytes + n);
        break;
      }
      case kBlock:
        if (t.read) {
          const uint8_t count = target->BlockRead(t.command, block_.data());
          regs_[kData0] = count;
          t.data.assign(block_.begin(), block_.begin() + (count > 32 ? 32 : count));
        } else {
          // The count is capped at the buffer's 32 bytes: 40 in data 0 sends 32. Data is taken
          // from the start of the buffer, wherever the block pointer stands.
          const uint8_t count = regs_[kData0] > 32 ? 32 : regs_[kData0];
          target->Write(t.command, block_.data(), count);
          t.data.assign(block_.begin(), block_.begin() + count);
        }
        break;
      default:
        t.result = SmbusTransfer::kBadProtocol;
        break;
    }
  }
  // These results are not the status bits of the same names: SmbusTransfer::kDone is 0, the flag
  // kDone is 0x02. Flags add up across transfers until the host clears them.
  switch (t.result) {
    case SmbusTransfer::kDone: flags_ |= kDone; break;
    case SmbusTransfer::kCollision: flags_ |= kCollision; break;
    default: flags_ |= kDeviceError; break;
  }
  transfers_.push_back(std::move(t));
}

}  // namespace sim::devices
