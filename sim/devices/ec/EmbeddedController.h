// The embedded controller: two ACPI-style command/data channels (0x62/0x66
// and 0x68/0x6C), each with its own banked register space of 256 banks of
// 256 registers. Register 0xFF of every bank is the bank register.
//
// Protocol on either channel (status port bit 0 output full, bits 1-2 input
// busy): command 0x90 then a register number on the data port makes the
// register's value readable on the data port; command 0x91, a register number
// and a value write it. The model answers at once, so the input-busy bits
// read clear, unless the status is set to stick (SetStatusStuck), in which
// case bits 1 and 2 never clear and output-full never sets; what the host
// then writes is still carried out and recorded.
//
// Registers are plain bytes unless a block claims them: the fan window of
// bank 0 (registers 0x44-0x5A exist once per fan, chosen by register 0x43)
// is built in, and other parts of the board add blocks of their own with
// AddBlock (the regulator interface, voltage window and VRM page).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/devices/RegisterRecord.h"
#include "sim/machine/Machine.h"

namespace sim::devices {

class EmbeddedController : public PortDevice {
 public:
  static constexpr unsigned kChannels = 2;
  static constexpr uint16_t kDataPort[kChannels] = {0x62, 0x68};
  static constexpr uint16_t kCommandPort[kChannels] = {0x66, 0x6C};
  static constexpr uint8_t kReadCommand = 0x90;
  static constexpr uint8_t kWriteCommand = 0x91;
  static constexpr uint8_t kBankRegister = 0xFF;
  static constexpr uint8_t kOutputFull = 0x01;
  static constexpr uint8_t kInputBusy = 0x06;

  // Registers of one bank range served by someone else.
  class RegisterBlock {
   public:
    virtual ~RegisterBlock() = default;
    virtual uint8_t Read(uint8_t bank, uint8_t reg) = 0;
    virtual void Write(uint8_t bank, uint8_t reg, uint8_t value) = 0;
  };

  explicit EmbeddedController(Machine& machine);

  uint32_t In(uint16_t port, unsigned size) override;
  void Out(uint16_t port, uint32_t value, unsigned size) override;

  // Host-independent access (tests, board setup). Blocks are honoured.
  uint8_t Register(unsigned channel, uint8_t bank, uint8_t reg);
  void SetRegister(unsigned channel, uint8_t bank, uint8_t reg, uint8_t value);
  uint8_t Bank(unsigned channel) const { return channels_[channel].bank; }
  void AddBlock(unsigned channel, uint8_t bank, uint8_t first, uint8_t last, RegisterBlock* block);

  // The per-fan registers 0x44-0x5A of bank 0 of the first channel, by the
  // fan number written to register 0x43.
  static constexpr uint8_t kFanSelect = 0x43;
  static constexpr uint8_t kFanWindowFirst = 0x44;
  static constexpr uint8_t kFanWindowLast = 0x5A;
  uint8_t FanRegister(uint8_t fan, uint8_t reg) const;
  void SetFanRegister(uint8_t fan, uint8_t reg, uint8_t value);
  // Fan speed as the EC reports it in 0x57 (high) / 0x58 (low).
  void SetFanRpm(uint8_t fan, uint16_t rpm);
  // Fan-curve points loaded through 0x4A (point), 0x4B, 0x4C, per fan:
  // point -> (value written to 0x4B, value written to 0x4C).
  std::map<uint8_t, std::pair<uint8_t, uint8_t>> CurvePoints(uint8_t fan) const;

  void SetStatusStuck(bool stuck) { stuck_ = stuck; }

  // Register accesses made through the ports: space = channel << 8 | bank.
  const RegisterRecord& Record() const { return record_; }
  RegisterRecord& Record() { return record_; }
  // Every command byte that reached a command port, channel << 8 | byte.
  const std::vector<uint16_t>& Commands() const { return commands_; }
  void ClearRecord() {
    record_.Clear();
    commands_.clear();
  }

  static uint16_t Space(unsigned channel, uint8_t bank) { return static_cast<uint16_t>(channel << 8 | bank); }

 private:
  enum class Phase : uint8_t { kIdle, kReadRegister, kWriteRegister, kWriteValue };
  struct Block {
    uint8_t bank, first, last;
    RegisterBlock* block;
  };
  struct Channel {
    std::map<uint8_t, std::array<uint8_t, 256>> banks;
    std::vector<Block> blocks;
    uint8_t bank = 0;
    Phase phase = Phase::kIdle;
    uint8_t pending_register = 0;
    uint8_t output = 0;
    bool output_full = false;
  };

  uint8_t Load(unsigned channel, uint8_t reg);
  void Store(unsigned channel, uint8_t reg, uint8_t value);
  RegisterBlock* BlockFor(unsigned channel, uint8_t bank, uint8_t reg);
  uint8_t& Plain(unsigned channel, uint8_t bank, uint8_t reg);
  bool InFanWindow(unsigned channel, uint8_t bank, uint8_t reg) const;

  std::array<Channel, kChannels> channels_;
  std::map<uint8_t, std::array<uint8_t, 256>> fan_registers_;
  std::map<uint8_t, std::map<uint8_t, std::pair<uint8_t, uint8_t>>> curves_;
  bool stuck_ = false;
  RegisterRecord record_;
  std::vector<uint16_t> commands_;
};

}  // namespace sim::devices
