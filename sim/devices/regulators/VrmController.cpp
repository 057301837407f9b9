/*
 * Models two register blocks on the embedded controller's first channel, a regulator page and a
 * clock and voltage-window page, and sets up their power-on state. Both work through selectors:
 * the host writes a rail, group or window index first, and later accesses land where it points.
 * Divider bytes are staged and reach a generator's output only on a strobe. The installer fills
 * the regulator model directly, so no selector moves and no update request is recorded.
 */
#include "sim/devices/regulators/VrmController.h"

namespace sim::devices {

namespace {
constexpr uint8_t kRailSelect = 0x02;
constexpr uint8_t kModeSelect = 0x03;
constexpr uint8_t kModeReport = 0x05;
constexpr uint8_t kFixedHigh = 0x07;
constexpr uint8_t kFixedLow = 0x08;
constexpr uint8_t kOffsetHigh = 0x09;
constexpr uint8_t kOffsetLow = 0x0A;
constexpr uint8_t kCurrent = 0x1A;
constexpr uint8_t kUpdateRequest = 0x25;
constexpr uint8_t kPendingUpdates = 0x27;
constexpr uint8_t kGroupSelect = 0x29;
}  // namespace

// The rail number reads back as written, while RailAt reduces it modulo 4: after selecting 5,
// register 0x02 reads 5 but 0x05 reports rail 1's mode. Reading a parameter group not used before
// creates it filled with zeros.
uint8_t VrmController::Read(uint8_t, uint8_t reg) {
  Rail& rail = RailAt(selected_rail_);
  switch (reg) {
    case kRailSelect: return selected_rail_;
    case kModeSelect: return rail.mode_select;
    case kModeReport: return rail.mode & 0x0F;
    case kFixedHigh: return static_cast<uint8_t>(rail.fixed_code >> 8);
    case kFixedLow: return static_cast<uint8_t>(rail.fixed_code);
    case kOffsetHigh: return static_cast<uint8_t>(rail.offset_code >> 8);
    case kOffsetLow: return static_cast<uint8_t>(rail.offset_code);
    case kCurrent: return rail.current;
    case kPendingUpdates: return pending_updates;
    case kGroupSelect: return selected_group_;
  }
  if (reg >= kDataFirst && reg <= kDataLast) return DataByte(selected_rail_, selected_group_, reg);
  return rail.plain[reg];
}

void VrmController::Write(uint8_t, uint8_t reg, uint8_t value) {
  Rail& rail = RailAt(selected_rail_);
  switch (reg) {
    case kRailSelect: selected_rail_ = value; return;
    case kModeSelect: rail.mode_select = value; return;
    case kModeReport: rail.mode = value & 0x0F; return;
    case kFixedHigh: rail.fixed_code = static_cast<uint16_t>((rail.fixed_code & 0x00FF) | value << 8); return;
    case kFixedLow: rail.fixed_code = static_cast<uint16_t>((rail.fixed_code & 0xFF00) | value); return;
    case kOffsetHigh: rail.offset_code = static_cast<uint16_t>((rail.offset_code & 0x00FF) | value << 8); return;
    case kOffsetLow: rail.offset_code = static_cast<uint16_t>((rail.offset_code & 0xFF00) | value); return;
    case kCurrent: return;  // a reading
    // Only logs the request, with the rail already reduced modulo 4; pending_updates keeps its
    // value until 0x27 is written or the field is set from outside.
    case kUpdateRequest: updates_.push_back({selected_rail_ % kRails, selected_group_, value}); return;
    case kPendingUpdates: pending_updates = value; return;
    case kGroupSelect: selected_group_ = value; return;
  }
  if (reg >= kDataFirst && reg <= kDataLast) {
    Group(selected_rail_, selected_group_)[reg - kDataFirst] = value;
    return;
  }
  rail.plain[reg] = value;
}

namespace {
constexpr uint8_t kWindowIndex = 0x50;
constexpr uint8_t kWindowHigh = 0x53;
constexpr uint8_t kWindowLow = 0x54;
struct GeneratorRegisters {
  uint8_t strobe, integer, fraction0;
};
constexpr GeneratorRegisters kGenerators[2] = {{0xC0, 0xC6, 0xC7}, {0xE0, 0xE6, 0xE7}};
bool Gated(uint8_t index) { return index >= 9 && index <= 11; }
}  // namespace

// Uses the applied pair, so bytes staged since the last strobe do not show. The default divider
// 100 gives (10^8 << 28) / (100 << 28) = 1000000 units, or 100 MHz. A divider of zero yields 0
// instead of a division by zero.
uint64_t ClockAndWindow::Frequency(unsigned n) {
  const Generator& g = GeneratorAt(n);
  // 10^16 / (D x 10^8) with D = integer + fraction / 2^28.
  const uint64_t scaled = (static_cast<uint64_t>(g.applied_integer) << 28) + g.applied_fraction;
  if (scaled == 0) return 0;
  return (100000000ull << 28) / scaled;
}

uint8_t ClockAndWindow::Read(uint8_t, uint8_t reg) {
  if (reg == kWindowIndex) return index_;
  if (reg == kWindowHigh || reg == kWindowLow) {
    // The gate bits are ordinary bytes of plain_, so the host opens the gate with plain writes to
    // 0x59 and 0x5D. It starts shut because plain_ starts zeroed.
    if (Gated(index_) && !GateOpen()) {
      ++gated_misses;
      return 0xFF;
    }
    const uint16_t value = window[index_];
    return static_cast<uint8_t>(reg == kWindowHigh ? value >> 8 : value);
  }
  for (unsigned n = 0; n < 2; ++n) {
    const GeneratorRegisters& r = kGenerators[n];
    if (reg == r.integer) return generators_[n].integer;
    if (reg >= r.fraction0 && reg < r.fraction0 + 4)
      return static_cast<uint8_t>(generators_[n].fraction >> (8 * (reg - r.fraction0)));
  }
  return plain_[reg];
}

void ClockAndWindow::Write(uint8_t, uint8_t reg, uint8_t value) {
  if (reg == kWindowIndex) {
    index_ = value;
    return;
  }
  if (reg == kWindowHigh || reg == kWindowLow) {
    if (Gated(index_) && !GateOpen()) {
      ++gated_misses;
      return;
    }
    uint16_t& slot = window[index_];
    // Replaces one half and keeps the other: 0x1234 with 0xAB written high becomes 0xAB34. A read
    // between the two writes sees that mix.
    slot = reg == kWindowHigh ? static_cast<uint16_t>((slot & 0x00FF) | value << 8)
                              : static_cast<uint16_t>((slot & 0xFF00) | value);
    return;
  }
  for (unsigned n = 0; n < 2; ++n) {
    const GeneratorRegisters& r = kGenerators[n];
    Generator& g = generators_[n];
    if (reg == r.integer) {
      g.integer = value;
      return;
    }
    if (reg >= r.fraction0 && reg < r.fraction0 + 4) {
      const unsigned shift = 8 * (reg - r.fraction0);
      // Register 0xC9 of the first generator gives shift 16, so only bits 16-23 of the staged
      // fraction change.
      g.fraction = (g.fraction & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
      return;
    }
    if (reg == r.strobe) {
      // Integer and fraction are copied together, so their bytes can be staged in any order before
      // the strobe. Values other than 1 are dropped.
      if (value == 1) {
        ++g.strobes;
        g.applied_integer = g.integer;
        g.applied_fraction = g.fraction;
      }
      return;
    }
  }
  plain_[reg] = value;
}

namespace {
// A run of bytes for one parameter group. The count is limited to 5, and the run must end by
// register 0x50 to stay inside the group's array.
struct PowerOnBytes {
  unsigned rail;
  uint8_t group;
  uint8_t first;
  unsigned count;
  uint8_t bytes[5];
};
constexpr PowerOnBytes kPowerOn[] = {
    {0, 1, 0x2A, 1, {201}},                {1, 1, 0x2A, 1, {160}},
    {0, 2, 0x2B, 2, {0x08, 0x7D}},         {1, 2, 0x2B, 2, {0x08, 0xC8}},  // 2173, 2248
    {0, 4, 0x2B, 5, {0, 240, 0, 15, 3}},   {1, 4, 0x2B, 5, {0, 0, 0, 6, 3}},
    {0, 3, 0x2A, 3, {1, 0, 32}},           {0, 3, 0x30, 1, {1}},           // V.Sense
};
constexpr uint8_t kBclkCapabilityRegister = 0xD5;
constexpr uint8_t kBclkCapable = 0x20;
}  // namespace

RegulatorBlocks InstallRegulatorBlocks(Machine& machine, EmbeddedController& ec) {
  VrmController& vrm = machine.Add<VrmController>();
  ClockAndWindow& clock = machine.Add<ClockAndWindow>();
  ec.AddBlock(0, VrmController::kPage, 0x00, 0xFE, &vrm);
  ec.AddBlock(0, ClockAndWindow::kPage, 0x00, 0xFE, &clock);
  // The CPU core rail runs at 36 A. Power-on settings of the two
  // regulators: 100 % current capability, the lowest fixed switching
  // frequency, spread spectrum on, standard phase control, load-line AUTO.
  vrm.RailAt(0).current = 36;
  // Rail 0, group 2 starts at 0x2B, so its bytes go to indexes 1 and 2, high byte first: 0x087D is
  // 2173.
  for (const PowerOnBytes& p : kPowerOn)
    for (unsigned i = 0; i < p.count; ++i) vrm.Group(p.rail, p.group)[p.first + i - VrmController::kDataFirst] = p.bytes[i];
  // The board can set BCLK (EC page 0 register 0xD5 bit 5); one generator
  // (chipset word 0xFED80EAC bits 22-23 clear).
  ec.SetRegister(0, 0, kBclkCapabilityRegister, kBclkCapable);
  return {vrm, clock};
}

}  // namespace sim::devices
