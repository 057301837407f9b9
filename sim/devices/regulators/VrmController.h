// The regulator controller behind page 4 of the embedded controller's first
// channel. It is both the regulator interface of the CPU rails (rails 0-3:
// mode, fixed-voltage and offset codes) and the VRM command page of the CPU
// core and VDDSOC regulators (parameter groups and update requests).
//
// Page 4 registers; everything except 0x02 belongs to the rail 0x02 selects,
// and 0x2A-0x50 also to the parameter group 0x29 selects:
//   0x02 rail            0x03 low nibble: mode to use; written by the commit
//   0x05 low nibble: mode / controller state (1 fixed voltage, 2 offset, 3)
//   0x07/0x08 fixed-voltage code (high, low)   0x09/0x0A offset code
//   0x1A output current (A)                    0x25 update request (bits)
//   0x27 pending update bits                   0x29 parameter group
//   0x2A-0x50 parameter data of the group
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/devices/ec/EmbeddedController.h"

namespace sim::devices {

class VrmController : public EmbeddedController::RegisterBlock {
 public:
  static constexpr uint8_t kPage = 4;
  static constexpr unsigned kRails = 4;
  static constexpr uint8_t kDataFirst = 0x2A;
  static constexpr uint8_t kDataLast = 0x50;

  uint8_t Read(uint8_t bank, uint8_t reg) override;
  void Write(uint8_t bank, uint8_t reg, uint8_t value) override;

  // --- Board set-up and what the controller holds -------------------------
  struct Rail {
    uint8_t mode = 2;  // register 0x05 low nibble
    uint8_t mode_select = 0x20;  // register 0x03
    uint16_t fixed_code = 0;
    uint16_t offset_code = 0;
    uint8_t current = 0;
    std::array<uint8_t, 0x100> plain{};  // other registers of the rail
  };
  Rail& RailAt(unsigned rail) { return rails_[rail % kRails]; }
  // Parameter data 0x2A-0x50 of a rail's group.
  std::array<uint8_t, kDataLast - kDataFirst + 1>& Group(unsigned rail, uint8_t group) {
    return groups_[{rail % kRails, group}];
  }
  uint8_t DataByte(unsigned rail, uint8_t group, uint8_t reg) { return Group(rail, group)[reg - kDataFirst]; }

  struct UpdateRequest {
    unsigned rail;
    uint8_t group;
    uint8_t bits;  // as written to 0x25
  };
  const std::vector<UpdateRequest>& Updates() const { return updates_; }
  uint8_t pending_updates = 0;  // register 0x27

 private:
  uint8_t selected_rail_ = 0;
  uint8_t selected_group_ = 0;
  std::array<Rail, kRails> rails_{};
  std::map<std::pair<unsigned, uint8_t>, std::array<uint8_t, kDataLast - kDataFirst + 1>> groups_;
  std::vector<UpdateRequest> updates_;
};

// Page 2 of the first channel: the two BCLK generators and the voltage
// window.
//   generator 1: 0xC6 integer, 0xC7-0xCA fraction (LSB first), 0xC0 strobe
//   generator 2: 0xE6 integer, 0xE7-0xEA fraction, 0xE0 strobe
//   window: 0x50 index, 0x53/0x54 value (high, low) of that index; indexes
//   9-11 answer only while the gate is open (0x59 bit 6 set, 0x5D bit 6
//   clear), and read 0xFF otherwise.
// A strobe write of 1 latches the generator's divider integer + fraction /
// 2^28.
class ClockAndWindow : public EmbeddedController::RegisterBlock {
 public:
  static constexpr uint8_t kPage = 2;

  uint8_t Read(uint8_t bank, uint8_t reg) override;
  void Write(uint8_t bank, uint8_t reg, uint8_t value) override;

  struct Generator {
    uint8_t integer = 100;
    uint32_t fraction = 0;
    unsigned strobes = 0;
    // Latched at the last strobe.
    uint8_t applied_integer = 100;
    uint32_t applied_fraction = 0;
  };
  Generator& GeneratorAt(unsigned n) { return generators_[n & 1]; }
  // Output of a generator's latched divider in units of 100 Hz.
  uint64_t Frequency(unsigned n);

  std::map<uint8_t, uint16_t> window;  // index -> value
  unsigned gated_misses = 0;  // accesses to indexes 9-11 with the gate shut

 private:
  bool GateOpen() const { return (plain_[0x59] & 0x40) && !(plain_[0x5D] & 0x40); }
  std::array<Generator, 2> generators_{};
  std::array<uint8_t, 0x100> plain_{};
  uint8_t index_ = 0;
};

// Attaches both blocks to the EC and gives them the board's power-on state.
struct RegulatorBlocks {
  VrmController& vrm;
  ClockAndWindow& clock;
};
RegulatorBlocks InstallRegulatorBlocks(Machine& machine, EmbeddedController& ec);

}  // namespace sim::devices
