// The one range check: what each physical range is, at the edges of RAM,
// SMRAM and the MMIO regions.
#include <gtest/gtest.h>

#include <string>

#include "sim/machine/Machine.h"
#include "sim/machine/PhysRange.h"

namespace sim {
namespace {

// Asks the physical range check about ranges lying on, next to or across the borders of RAM, SMRAM
// and register windows. Each table row runs as its own test on a new machine with doubled RAM and
// two device windows above it, so no case sees another's mappings. The stub device just gives
// those windows an owner. A separate test puts the three yes/no questions to a default machine.
class NullDevice : public MmioDevice {
 public:
  uint64_t Read(uint64_t, unsigned) override { return 0; }
  void Write(uint64_t, uint64_t, unsigned) override {}
};

constexpr uint64_t kSmram = layout::kSmramBase;
// Exclusive end: the last SMRAM byte is kSmramEnd - 1, so one byte from there is still SMRAM and
// two bytes already straddle.
constexpr uint64_t kSmramEnd = layout::kSmramBase + layout::kSmramSize;
// RAM goes on above SMRAM on this machine, so that RAM meets a device window.
constexpr uint64_t kRamEnd = 2 * layout::kRamSize;
// Two adjoining device windows right above RAM, then nothing.
constexpr uint64_t kLowWindow = kRamEnd;
constexpr uint64_t kHighWindow = kRamEnd + 0x1000;
constexpr uint64_t kWindowsEnd = kRamEnd + 0x3000;

// The name becomes the suffix of the gtest name, so it must be unique and made of letters, digits
// or underscores.
struct RangeCase {
  const char* name;
  uint64_t base, length;
  PhysRangeKind kind;
};

class PhysRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PhysRange, Classifies) {
  MachineConfig config;
  config.ram_size = kRamEnd;
  Machine machine(config);
  NullDevice device;
  machine.MapMmio(kLowWindow, 0x1000, &device);
  // Starts exactly where the first window ends (0x1000 + 0x2000 = 0x3000 in all), so a range can
  // cross two mappings without a gap.
  machine.MapMmio(kHighWindow, 0x2000, &device);
  const RangeCase& c = GetParam();
  EXPECT_EQ(ClassifyPhysRange(machine, c.base, c.length), c.kind)
      << PhysRangeKindName(ClassifyPhysRange(machine, c.base, c.length));
}

// AdjoiningWindows starts 0x800 into the low window and ends 0x1800 into the high one, so it stays
// on registers; WindowIntoNothing is one byte longer than its 0x2000 window. Wraps starts at 2^64
// - 4, so adding 8 gives an end of 4, which a plain end comparison would take for low RAM.
INSTANTIATE_TEST_SUITE_P(
    Ranges, PhysRange,
    ::testing::Values(
        RangeCase{"LowRam", 0, 0x1000, PhysRangeKind::kMemory},
        RangeCase{"EndsRightBelowSmram", kSmram - 16, 16, PhysRangeKind::kMemory},
        RangeCase{"StraddlesSmramStart", kSmram - 1, 2, PhysRangeKind::kRefused},
        RangeCase{"ExactlySmram", kSmram, layout::kSmramSize, PhysRangeKind::kSmram},
        RangeCase{"LastSmramByte", kSmramEnd - 1, 1, PhysRangeKind::kSmram},
        RangeCase{"StraddlesSmramEnd", kSmramEnd - 1, 2, PhysRangeKind::kRefused},
        RangeCase{"CoversSmram", kSmram - 0x1000, layout::kSmramSize + 0x2000, PhysRangeKind::kRefused},
        RangeCase{"RightAboveSmram", kSmramEnd, 4, PhysRangeKind::kMemory},
        RangeCase{"LastRamByte", kRamEnd - 1, 1, PhysRangeKind::kMemory},
        RangeCase{"RamIntoWindow", kRamEnd - 8, 16, PhysRangeKind::kRefused},
        RangeCase{"OneWindow", kLowWindow, 0x1000, PhysRangeKind::kRegisterWindow},
        RangeCase{"AdjoiningWindows", kLowWindow + 0x800, 0x2000, PhysRangeKind::kRegisterWindow},
        RangeCase{"WindowIntoNothing", kHighWindow, 0x2001, PhysRangeKind::kRefused},
        RangeCase{"ChipsetBlock", layout::kChipsetAcpiMmioBase, 0x100, PhysRangeKind::kRegisterWindow},
        RangeCase{"Unclaimed", kWindowsEnd, 0x100, PhysRangeKind::kRefused},
        RangeCase{"Empty", 0x1000, 0, PhysRangeKind::kRefused},
        RangeCase{"Wraps", ~0ull - 3, 8, PhysRangeKind::kRefused},
        RangeCase{"WrapsIntoRam", ~0ull, 0x10, PhysRangeKind::kRefused},
        RangeCase{"TopByte", ~0ull, 1, PhysRangeKind::kRefused}),
    [](const auto& info) { return std::string(info.param.name); });

// No MapMmio call here: the ECAM window has to be present on a machine built with the default
// configuration.
TEST(PhysRangeQuestions, AnswerFromTheOneCheck) {
  Machine machine;
  EXPECT_TRUE(IsOrdinaryMemory(machine, 0x1000, 0x100));
  EXPECT_FALSE(IsOrdinaryMemory(machine, kSmram, 0x100));
  EXPECT_TRUE(IsWhollyInsideSmram(machine, kSmram, 0x100));
  EXPECT_FALSE(IsWhollyInsideSmram(machine, kSmram - 1, 0x100));
  EXPECT_TRUE(IsRegisterWindow(machine, layout::kPciEcamBase, 0x1000));
  EXPECT_FALSE(IsRegisterWindow(machine, 0x1000, 0x100));
}

}  // namespace
}  // namespace sim
