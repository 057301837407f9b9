/*
 * Emulates a two-channel command/data port protocol in front of banked registers. A command byte
 * sets the channel's phase, and the data bytes that follow advance it until Load or Store runs
 * against the currently selected bank. Both record the access and then share Register and
 * SetRegister with direct callers, whose accesses go unrecorded. Phase, bank and output byte are
 * kept per channel, while the stuck flag covers both.
 */
#include "sim/devices/ec/EmbeddedController.h"

namespace sim::devices {

namespace {
constexpr uint8_t kCurvePoint = 0x4A;
constexpr uint8_t kCurveFirst = 0x4B;
constexpr uint8_t kCurveSecond = 0x4C;
constexpr uint8_t kFanRpmHigh = 0x57;
constexpr uint8_t kFanRpmLow = 0x58;
}  // namespace

EmbeddedController::EmbeddedController(Machine& machine) {
  for (unsigned c = 0; c < kChannels; ++c) {
    machine.MapPorts(kDataPort[c], 1, this);
    machine.MapPorts(kCommandPort[c], 1, this);
  }
}

// Creates the bank zero-filled on first touch, even for a read. The reference stays valid when
// more banks appear, because map nodes do not move.
uint8_t& EmbeddedController::Plain(unsigned channel, uint8_t bank, uint8_t reg) {
  auto [it, inserted] = channels_[channel].banks.try_emplace(bank);
  if (inserted) it->second.fill(0);
  return it->second[reg];
}

bool EmbeddedController::InFanWindow(unsigned channel, uint8_t bank, uint8_t reg) const {
  return channel == 0 && bank == 0 && reg >= kFanWindowFirst && reg <= kFanWindowLast;
}

EmbeddedController::RegisterBlock* EmbeddedController::BlockFor(unsigned channel, uint8_t bank, uint8_t reg) {
  // Where ranges overlap, the block added first wins.
  for (const Block& b : channels_[channel].blocks)
    if (b.bank == bank && reg >= b.first && reg <= b.last) return b.block;
  return nullptr;
}

void EmbeddedController::AddBlock(unsigned channel, uint8_t bank, uint8_t first, uint8_t last, RegisterBlock* block) {
  channels_[channel].blocks.push_back({bank, first, last, block});
}

// The order of the tests sets priority: the bank register, then added blocks, then the fan window,
// then plain bytes. A block that covers 0xFF is therefore never asked for it, while one inside the
// fan window hides the per-fan registers. SetRegister keeps the same order.
uint8_t EmbeddedController::Register(unsigned channel, uint8_t bank, uint8_t reg) {
  if (reg == kBankRegister) return channels_[channel].bank;
  if (RegisterBlock* block = BlockFor(channel, bank, reg)) return block->Read(bank, reg);
  if (InFanWindow(channel, bank, reg)) return FanRegister(Plain(0, 0, kFanSelect), reg);
  return Plain(channel, bank, reg);
}

void EmbeddedController::SetRegister(unsigned channel, uint8_t bank, uint8_t reg, uint8_t value) {
  if (reg == kBankRegister) {
    channels_[channel].bank = value;
    return;
  }
  if (RegisterBlock* block = BlockFor(channel, bank, reg)) {
    block->Write(bank, reg, value);
    return;
  }
  if (InFanWindow(channel, bank, reg)) {
    const uint8_t fan = Plain(0, 0, kFanSelect);
    SetFanRegister(fan, reg, value);
    // Writing 0x4C commits the point, so 0x4A and 0x4B must be written first. With fan 1 selected,
    // 0x4A = 2, 0x4B = 60 and 0x4C = 128 store point 2 as (60, 128); committing point 2 again
    // replaces it.
    if (reg == kCurveSecond) curves_[fan][FanRegister(fan, kCurvePoint)] = {FanRegister(fan, kCurveFirst), value};
    return;
  }
  Plain(channel, bank, reg) = value;
}

uint8_t EmbeddedController::FanRegister(uint8_t fan, uint8_t reg) const {
  auto it = fan_registers_.find(fan);
  return it == fan_registers_.end() ? 0 : it->second[reg];
}

void EmbeddedController::SetFanRegister(uint8_t fan, uint8_t reg, uint8_t value) {
  auto [it, inserted] = fan_registers_.try_emplace(fan);
  if (inserted) it->second.fill(0);
  it->second[reg] = value;
}

// 1010 RPM is 0x03F2, giving 0x03 in the high register and 0xF2 in the low one.
void EmbeddedController::SetFanRpm(uint8_t fan, uint16_t rpm) {
  SetFanRegister(fan, kFanRpmHigh, static_cast<uint8_t>(rpm >> 8));
  SetFanRegister(fan, kFanRpmLow, static_cast<uint8_t>(rpm));
}

std::map<uint8_t, std::pair<uint8_t, uint8_t>> EmbeddedController::CurvePoints(uint8_t fan) const {
  auto it = curves_.find(fan);
  return it == curves_.end() ? std::map<uint8_t, std::pair<uint8_t, uint8_t>>{} : it->second;
}

uint8_t EmbeddedController::Load(unsigned channel, uint8_t reg) {
  const uint8_t bank = channels_[channel].bank;
  const uint8_t value = Register(channel, bank, reg);
  record_.Read(Space(channel, bank), reg, value);
  return value;
}

void EmbeddedController::Store(unsigned channel, uint8_t reg, uint8_t value) {
  // Recorded before the store, because a write to 0xFF changes the bank and must be filed under
  // the one it was issued in.
  record_.Write(Space(channel, channels_[channel].bank), reg, value);
  SetRegister(channel, channels_[channel].bank, reg, value);
}

uint32_t EmbeddedController::In(uint16_t port, unsigned) {
  for (unsigned c = 0; c < kChannels; ++c) {
    Channel& ch = channels_[c];
    if (port == kCommandPort[c]) {
      if (stuck_) return kInputBusy;
      return ch.output_full ? kOutputFull : 0;
    }
    if (port == kDataPort[c]) {
      // Reading clears output-full but keeps the byte, so a second read returns the same value.
      ch.output_full = false;
      return ch.output;
    }
  }
  return 0xFF;
}

void EmbeddedController::Out(uint16_t port, uint32_t value, unsigned) {
  const uint8_t byte = static_cast<uint8_t>(value);
  for (unsigned c = 0; c < kChannels; ++c) {
    Channel& ch = channels_[c];
    if (port == kCommandPort[c]) {
      // Unknown commands are logged too. Any command drops a transaction in progress on its
      // channel; 0x91 on channel 1 is logged as 0x191.
      commands_.push_back(static_cast<uint16_t>(c << 8 | byte));
      ch.output_full = false;
      ch.phase = byte == kReadCommand ? Phase::kReadRegister : byte == kWriteCommand ? Phase::kWriteRegister : Phase::kIdle;
      return;
    }
    if (port != kDataPort[c]) continue;
    switch (ch.phase) {
      case Phase::kReadRegister:
        ch.output = Load(c, byte);
        // Load has already run and recorded the read; a stuck status only withholds the flag.
        ch.output_full = !stuck_;
        ch.phase = Phase::kIdle;
        break;
      case Phase::kWriteRegister:
        ch.pending_register = byte;
        ch.phase = Phase::kWriteValue;
        break;
      case Phase::kWriteValue:
        Store(c, ch.pending_register, byte);
        ch.phase = Phase::kIdle;
        break;
      case Phase::kIdle:
        break;  // data without a command: ignored
    }
    return;
  }
}

}  // namespace sim::devices
