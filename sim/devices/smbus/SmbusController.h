// One SMBus host controller (controller 0 at 0xB00, controller 1 at 0xB20),
// 32 ports from its base.
//
//   +0   status: bit 0 busy, 1 done, 2 device error, 3 collision, 4 failed
//        (kill), 7 byte done; writing 1 clears bits 1-7
//   +1   second status: written ones clear
//   +2   control: bits 2-4 protocol, bit 6 start, bit 1 kill, bit 7 (with
//        aux bit 0) packet error check; reading it resets the block pointer
//   +3   command      +4 address (8-bit form, bit 0 = read)
//   +5   data 0 / block count      +6 data 1     +7 block data (32 bytes)
//   +8   semaphore: writing bit 4 claims for the host, bit 5 releases;
//        reads bit 4 while the host holds it
//   +0xD auxiliary control (bit 0 packet error check)
// Other ports are plain bytes (the chipset bits at +9 and +0x15).
//
// Protocols: 0x00 quick, 0x04 send/receive byte (the command register is
// the byte sent), 0x08 byte data, 0x0C word data, 0x14 block. A start with
// no device at the address ends with device error; so does an unknown
// protocol. Transfers complete at once on the virtual clock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/devices/smbus/SmbusDevices.h"
#include "sim/machine/Machine.h"

namespace sim::devices {

struct SmbusTransfer {
  enum Result : uint8_t { kDone, kNoDevice, kBadProtocol, kCollision };
  uint8_t address;  // 8-bit form, bit 0 clear
  bool read;
  uint8_t command;
  uint8_t protocol;
  bool pec;
  bool host_claimed;          // the host held the semaphore at the start
  std::vector<uint8_t> data;  // bytes written, or bytes returned
  Result result;
};

class SmbusController : public PortDevice {
 public:
  static constexpr uint16_t kPorts = 0x20;
  enum Reg : uint8_t {
    kStatus = 0, kStatus2 = 1, kControl = 2, kCommand = 3, kAddress = 4, kData0 = 5, kData1 = 6,
    kBlockData = 7, kSemaphore = 8, kAuxControl = 0x0D,
  };
  static constexpr uint8_t kBusy = 0x01, kDone = 0x02, kDeviceError = 0x04, kCollision = 0x08, kFailed = 0x10;
  static constexpr uint8_t kKill = 0x02, kStart = 0x40, kPecEnable = 0x80;
  static constexpr uint8_t kClaim = 0x10, kRelease = 0x20;

  SmbusController(Machine& machine, uint16_t base);
  uint32_t In(uint16_t port, unsigned size) override;
  void Out(uint16_t port, uint32_t value, unsigned size) override;

  void Attach(uint8_t address, SmbusTarget* target) { targets_[address & 0xFE] = target; }
  void Detach(uint8_t address) { targets_.erase(address & 0xFE); }

  // The controller reads busy: until the next kill, or for good.
  void SetBusy(bool busy, bool until_kill = true) {
    busy_ = busy;
    busy_forever_ = busy && !until_kill;
  }
  void SetStatus2(uint8_t bits) { status2_ = bits; }
  // Another agent holds the semaphore: host claims do not take.
  void SetSemaphoreHeldElsewhere(bool held) { held_elsewhere_ = held; }
  bool HostHoldsSemaphore() const { return host_claimed_; }

  uint16_t Base() const { return base_; }
  uint8_t Byte(uint8_t reg) const { return regs_[reg]; }
  const std::vector<SmbusTransfer>& Transfers() const { return transfers_; }
  unsigned Kills() const { return kills_; }
  unsigned Claims() const { return claims_; }
  unsigned Releases() const { return releases_; }
  void ClearRecord() {
    transfers_.clear();
    kills_ = claims_ = releases_ = 0;
  }

 private:
  uint8_t Status() const { return static_cast<uint8_t>((busy_ ? kBusy : 0) | flags_); }
  void Start();

  uint16_t base_;
  std::array<uint8_t, kPorts> regs_{};
  std::array<uint8_t, 32> block_{};
  uint8_t block_index_ = 0;
  uint8_t flags_ = 0;
  uint8_t status2_ = 0;
  bool busy_ = false;
  bool busy_forever_ = false;
  bool host_claimed_ = false;
  bool held_elsewhere_ = false;
  std::map<uint8_t, SmbusTarget*> targets_;
  std::vector<SmbusTransfer> transfers_;
  unsigned kills_ = 0, claims_ = 0, releases_ = 0;
};

}  // namespace sim::devices
