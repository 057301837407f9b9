// List 8: group 0x0E, the VRM items.
#include "plugin/core/GroupLists.h"
#include "plugin/core/ItemClasses.h"
#include "plugin/items/vrm/VrmItems.h"

namespace {

// Every row of this list passes it, so the rows of kVrmItemClass are told apart by their
// descriptors alone.
constexpr ItemArgs kNoArgs = {};

// A label's position is its option index, and Default is such an index, so the row's Default of 0
// selects AUTO. A label inserted in the middle would renumber those after it.
const char* const kLoadLineLabels[] = {"AUTO",    "Level 1", "Level 2", "Level 3", "Level 4",
                                       "Level 5", "Level 6", "Level 7", "Level 8"};
// Shared by the CPU and VDDSOC capability rows, so an edit changes both.
const char* const kCurrentLabels[] = {"100%", "110%", "120%", "130%", "140%"};
// Serves both switching-frequency mode rows. The fixed frequencies are range rows without labels;
// the CPU one ends at 25 + 11 * 5 = 80.
const char* const kFrequencyModeLabels[] = {"Auto", "Manual"};
// On is index 0 and Off is index 1, the reverse of a usual boolean, and Default 0 therefore means
// On.
const char* const kSpreadLabels[] = {"On", "Off"};
const char* const kDutyLabels[] = {"V.Sense", "Extreme"};
// Used by the CPU and the VDDSOC phase rows; index 0, Standard, is the default of both.
const char* const kPhaseLabels[] = {"Standard", "Optimized", "Extreme", "Power Phase Response"};
const char* const kManualLabels[] = {"Ultra Fast", "Fast", "Medium", "Regular"};

// Binds to an array and not to a pointer, so N is the real number of labels and Count cannot drift
// from it: kLoadLineLabels gives 9. A plain pointer does not compile.
template <uint32_t N>
constexpr int32_t CountOf(const char* const (&)[N]) {
  return N;
}

//   ItemId, Name, Attributes, Default, Minimum, Step, Count, Labels, LowLimit, HighLimit
constinit const ItemInit kRows[] = {
    {{0x0E0600A0, nullptr, kItemReadOnly, 3, 0, 0, 0, nullptr, 0, 0}, &kConstItemClass, kNoArgs, kRegisteredItem},
    {{0x0E080020, "CPU Load-line Calibration", 0, 0, 0, 0, CountOf(kLoadLineLabels), kLoadLineLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E080021, "CPU Current Capability", 0, 0, 0, 0, CountOf(kCurrentLabels), kCurrentLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E070022, "CPU VRM Switching Frequency", 0, 0, 0, 0, CountOf(kFrequencyModeLabels), kFrequencyModeLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E010025, "Fixed CPU Switching Frequency", kItemRange, 0, 25, 5, 12, nullptr, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E070023, "VRM Spread Spectrum", 0, 0, 0, 0, CountOf(kSpreadLabels), kSpreadLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E080024, "CPU Power Duty Control", 0, 0, 0, 0, CountOf(kDutyLabels), kDutyLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E080026, "CPU Power Phase Control", 0, 0, 0, 0, CountOf(kPhaseLabels), kPhaseLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E080027, "Manual Adjustment", 0, 0, 0, 0, CountOf(kManualLabels), kManualLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E080029, "VDDSOC Current Capability", 0, 0, 0, 0, CountOf(kCurrentLabels), kCurrentLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E070082, "VDDSOC Switching Frequency", 0, 0, 0, 0, CountOf(kFrequencyModeLabels), kFrequencyModeLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E010085, "Fixed VDDSOC Switching Frequency", kItemRange, 0, 40, 10, 4, nullptr, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E080086, "VDDSOC Power Phase Control", 0, 0, 0, 0, CountOf(kPhaseLabels), kPhaseLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E080087, "Manual Adjustment", 0, 0, 0, 0, CountOf(kManualLabels), kManualLabels, 0, 0}, &kVrmItemClass, kNoArgs, kRegisteredItem},
    {{0x0E0B0013, "PCPU Value", 0, 0, 0, 0, 0, nullptr, 0, 0}, &kEcVrmIpvValueClass, kNoArgs, kRegisteredItem},
};
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// One header row, 13 rows of kVrmItemClass and the PCPU row.
static_assert(kRowCount == 15);
// Filled in row order by RunInitList; null marks a row that has not run or for which no memory was
// left.
constinit C_ITEM* g_slots[kRowCount] = {};

}  // namespace

constinit const InitList kGroup0EList = {kRows, g_slots, kRowCount};
