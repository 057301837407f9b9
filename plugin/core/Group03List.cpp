// List 2: group 0x03, clocks, ratios and voltages, with the three variable
// fields other items read (not registered).
#include "plugin/core/GroupLists.h"
#include "plugin/core/ItemClasses.h"
#include "plugin/items/clock/ClockItems.h"
#include "plugin/items/voltage/PmicItems.h"
#include "plugin/items/voltage/RailItems.h"

namespace {

constexpr ItemArgs kNoArgs = {};
// Size goes in word[0] and offset in word[1], as ConstructAutoDetect and ConstructOcmr pass them
// on. Both are plain DWORDs, so swapped arguments would still compile: Field(1, 0x37) means size 1
// at offset 0x37.
constexpr ItemArgs Field(DWORD size, DWORD offset) { return ItemArgs{{size, offset, 0, 0}, {nullptr, nullptr}}; }
// The two rows that use it pass shift 0 and mask 0xFF, which covers the whole byte at index 0x47
// or 0x48.
constexpr ItemArgs Cmos(DWORD index, DWORD shift, DWORD mask) { return ItemArgs{{index, shift, mask, 0}, {nullptr, nullptr}}; }
// An SMBus regulator register: controller, 8-bit device address, register.
constexpr ItemArgs Smbus(DWORD size, DWORD offset, DWORD controller, DWORD device, DWORD reg, DWORD mode) {
  // Three values share word[2]: controller 0, device 0x26 and register 3 give 0x00032600. Nothing
  // is masked, so a controller or device above 0xFF would spill into the next field.
  return ItemArgs{{size, offset, controller | device << 8 | reg << 16, mode}, {nullptr, nullptr}};
}
// Unlike in Smbus, index fills word[2] unpacked. The layout of that word thus depends on the row's
// class: rows of kSmbusVoltageItemClass use Smbus, those of kEcVoltageItemClass and
// kMiscVoltageItemClass use Window.
constexpr ItemArgs Window(DWORD size, DWORD offset, DWORD index, DWORD mode) {
  return ItemArgs{{size, offset, index, mode}, {nullptr, nullptr}};
}
// The register does not identify a row. Both SPD HUB rows pass 0x2B, and the two read-only rows
// with 0x2A differ in nothing but their ItemId.
constexpr ItemArgs Pmic(DWORD reg) { return ItemArgs{{reg, 0, 0, 0}, {nullptr, nullptr}}; }
// Used for unregistered rows, where RunInitialiser takes over ItemId alone. The ID still has to be
// right, since FindBuiltItem compares it with the one asked for.
constexpr ITEM_DESCRIPTOR Id(DWORD id) { return ITEM_DESCRIPTOR{id, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0}; }

// Scale code 0xFE above the 24-bit minimum (units of 10 uV, hundredths).
constexpr DWORD Scaled(int32_t minimum) { return 0xFE000000u | (static_cast<DWORD>(minimum) & 0x00FFFFFF); }

// Equal to Scaled(800000). With Step 500 and Count 18401 the last BCLK setting is 800000 + 18400 *
// 500 = 10000000, or 1000 MHz; default index 400 is 800000 + 400 * 500 = 1000000, or 100 MHz.
constexpr DWORD kBclkMinimum = 0xFE0C3500;  // 800000: 80 MHz in units of 100 Hz
// Three rows share this text, so only the ItemId tells them apart.
constexpr const char* kMemorySwitching = "Memory Voltage Switching Frequency";

//   ItemId, Name, Attributes, Default, Minimum, Step, Count, Labels, LowLimit, HighLimit
constinit const ItemInit kRows[] = {
    {{0x030600A0, nullptr, kItemReadOnly, 3, 0, 0, 0, nullptr, 0, 0}, &kConstItemClass, kNoArgs, kRegisteredItem},
    {Id(0x0300FF37), &kAutoDetectItemClass, Field(1, 0x37), kUnregisteredItem},
    {Id(0x03FF0001), &kOcmrItemClass, Field(1, 0x12), kUnregisteredItem},
    {Id(0x03FF0020), &kOcmrItemClass, Field(1, 0x239), kUnregisteredItem},
    {{0x03010011, "BCLK Frequency", kItemReadOnly, 400, kBclkMinimum, 500, 18401, nullptr, 0, 0}, &kBclkItemClass, Field(4, 6), kRegisteredItem},
    {{0x03010111, "BCLK 1", kItemReadOnly, 400, kBclkMinimum, 500, 18401, nullptr, 0, 0}, &kBclkItemClass, Field(4, 1), kRegisteredItem},
    // Default, Minimum, Step and Count are computed by the constructor.
    {{0x03060013, "APU Multiplier", kItemRange, 0, 0, 25, 0, nullptr, 0, 0}, &kCpuRatioItemClass, Field(4, 0x14), kRegisteredItem},
    {{0x0306FF01, "APU Multiplier Sw Record High", 0, 0, 0, 0, 0, nullptr, 0, 0}, &kCmosDirectItemClass, Cmos(0x47, 0, 0xFF), kRegisteredItem},
    {{0x0306FF02, "APU Multiplier Sw Record Low", 0, 0, 0, 0, 0, nullptr, 0, 0}, &kCmosDirectItemClass, Cmos(0x48, 0, 0xFF), kRegisteredItem},
    {{0x030600F0, "Core Select", kItemReadOnly, 0, 0, 0, 0, nullptr, 0, 0}, &kCoreSelectItemClass, kNoArgs, kRegisteredItem},
    {{0x03020012, "CPU Core Voltage", kItemRange, 0, 0, 0, 0, nullptr, 0, 0}, &kCpuVoltageItemClass, Field(2, 0x1EB), kRegisteredItem},
    {{0x03020015, "CPU SOC Voltage", kItemRange, 0, 0, 0, 0, nullptr, 0, 0}, &kCpuVoltageItemClass, Field(2, 0x1F6), kRegisteredItem},
    {{0x03020032, "CPU VDDIO / MC Voltage", kItemRange, 110000, Scaled(80000), 1000, 121, nullptr, 0, 0}, &kSmbusVoltageItemClass, Smbus(2, 0x1F8, 0, 0x26, 3, 0), kRegisteredItem},
    {{0x03020033, "Misc Voltage", kItemRange, 50050, Scaled(-50050), 650, 155, nullptr, 0, 0}, &kMiscVoltageItemClass, Window(2, 0x225, 2, 2), kRegisteredItem},
    {{0x0302004F, "Misc_ALW", kItemRange, 75000, Scaled(60000), 1000, 91, nullptr, 0, 0}, &kSmbusVoltageItemClass, Smbus(2, 0x200, 0, 0x26, 2, 1), kRegisteredItem},
    {{0x03020047, "1.8V PLL Voltage", kItemRange, 180000, Scaled(150000), 1000, 101, nullptr, 0, 0}, &kEcVoltageItemClass, Window(2, 0x235, 0x1A, 0), kRegisteredItem},
    {{0x03020046, "1.8V Standby Voltage", kItemRange, 180000, Scaled(150000), 1000, 101, nullptr, 0, 0}, &kSmbusVoltageItemClass, Smbus(2, 0x1FE, 0, 0x26, 1, 0), kRegisteredItem},
    {{0x03020034, "Chipset0 VDD Voltage", kItemRange, 105000, Scaled(80000), 500, 121, nullptr, 0, 0}, &kEcVoltageItemClass, Window(2, 0x229, 0x18, 0), kRegisteredItem},
    {{0x03020036, "Chipset1 VDD Voltage", kItemRange, 105000, Scaled(80000), 500, 121, nullptr, 0, 0}, &kEcVoltageItemClass, Window(2, 0x22B, 0x19, 0), kRegisteredItem},
    {{0x0302004B, "CPU 3.3V", kItemRange, 330000, Scaled(280000), 2000, 61, nullptr, 0, 0}, &kEcVoltageItemClass, Window(2, 0x202, 0, 0), kRegisteredItem},
    {{0x030E0010, "SPD HUB VLDO (1.8V)", kItemRange, 0, 1700, 100, 4, nullptr, 0, 0}, &kPmicItemClass, Pmic(0x2B), kRegisteredItem},
    {{0x030E0014, "SPD HUB VDDIO (1.0V)", kItemRange, 0, 900, 100, 4, nullptr, 0, 0}, &kPmicItemClass, Pmic(0x2B), kRegisteredItem},
    {{0x030E0016, "Memory VDD Voltage", kItemRange, 0, 800, 5, 128, nullptr, 0, 0}, &kPmicItemClass, Pmic(0x21), kRegisteredItem},
    {{0x030E0017, "Memory VDDQ Voltage", kItemRange, 0, 800, 5, 128, nullptr, 0, 0}, &kPmicItemClass, Pmic(0x25), kRegisteredItem},
    {{0x030E0018, "Memory VPP Voltage", kItemRange, 0, 1500, 5, 128, nullptr, 0, 0}, &kPmicItemClass, Pmic(0x27), kRegisteredItem},
    {{0x030E0020, kMemorySwitching, kItemRange, 0, 750, 250, 4, nullptr, 0, 0}, &kPmicItemClass, Pmic(0x29), kRegisteredItem},
    {{0x030E0021, kMemorySwitching, kItemReadOnly, 0, 750, 250, 4, nullptr, 0, 0}, &kPmicItemClass, Pmic(0x2A), kRegisteredItem},
    {{0x030E0023, kMemorySwitching, kItemReadOnly, 0, 750, 250, 4, nullptr, 0, 0}, &kPmicItemClass, Pmic(0x2A), kRegisteredItem},
    {{0x030E0025, "Memory Current Capability", kItemRange, 0, 125, 125, 63, nullptr, 0, 0}, &kPmicItemClass, Pmic(0x1C), kRegisteredItem},
    {{0x030E0019, "does pmic exist", kItemReadOnly, 0, 0, 0, 0, nullptr, 0, 0}, &kPmicSelectItemClass, kNoArgs, kRegisteredItem},
    {{0x030E001A, "pmic select", kItemReadOnly, 0, 0, 0, 0, nullptr, 0, 0}, &kPmicSelectItemClass, kNoArgs, kRegisteredItem},
};
// Taken from the table, so the slot array and the list's count follow when a row is added.
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// 28 registered rows and 3 unregistered ones. The number must change together with the table; a
// row lost or added by accident stops the build.
static_assert(kRowCount == 31);
// Slot i belongs to row i and is null until that row has run, so a constructor cannot find rows
// further down. The variable fields stand near the top and exist by the time later rows are built.
constinit C_ITEM* g_slots[kRowCount] = {};

}  // namespace

// GroupLists.h declares this extern; without that declaration the const would have internal
// linkage and kInitLists could not refer to it.
constinit const InitList kGroup03List = {kRows, g_slots, kRowCount};
