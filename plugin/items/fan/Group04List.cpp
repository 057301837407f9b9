// List 3: group 0x04, the fan control items, in build order.
#include "plugin/core/Arena.h"
#include "plugin/core/GroupLists.h"
#include "plugin/core/ItemClasses.h"
#include "plugin/items/fan/FanItems.h"

namespace {

// The three templates and ConstructModeDetect share one signature so that an ItemClass can hold a
// pointer to any of them. The caller supplies the storage, which must have at least the size kept
// beside that pointer. Plain ignores the argument words.
template <typename T>
C_ITEM* Plain(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) {
  return new (at, kInArena) T(d);
}
template <typename T>
C_ITEM* OneWord(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) T(d, a.word[0]);
}
template <typename T>
C_ITEM* TwoWords(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) T(d, a.word[0], a.word[1]);
}
// Three words are needed here, one more than the templates pass on.
C_ITEM* ConstructModeDetect(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_FAN_MODE_DETECT_ITEM(d, a.word[0], a.word[1], a.word[2]);
}

// Constructor arguments per class:
//   C_FAN_SETUP_FUNCTION_ITEM    word[0] size, word[1] offset
//   C_FAN_MODE_DETECT_ITEM       word[0] fan, word[1] block offset, word[2] fixed answer (0 = read)
//   C_FAN_LOW_SPEED_ITEM         word[0] FanId, word[1] switch bit
//   C_EC_FAN_STEP_ITEM, C_EC_TEMPERATURE_FEED_ITEM   word[0] EC register
constexpr ItemClass kFanSetupFunctionClass = {sizeof(C_FAN_SETUP_FUNCTION_ITEM), &TwoWords<C_FAN_SETUP_FUNCTION_ITEM>};
constexpr ItemClass kFanModeDetectClass = {sizeof(C_FAN_MODE_DETECT_ITEM), &ConstructModeDetect};
constexpr ItemClass kFanLowSpeedClass = {sizeof(C_FAN_LOW_SPEED_ITEM), &TwoWords<C_FAN_LOW_SPEED_ITEM>};
constexpr ItemClass kFanMultiSourceClass = {sizeof(C_FAN_MULTI_SOURCE_ITEM), &Plain<C_FAN_MULTI_SOURCE_ITEM>};
constexpr ItemClass kFanSourceListClass = {sizeof(C_FAN_SOURCE_LIST), &Plain<C_FAN_SOURCE_LIST>};
constexpr ItemClass kFanCurveClass = {sizeof(C_FAN_CURVE_ITEM), &Plain<C_FAN_CURVE_ITEM>};
constexpr ItemClass kEcFanStepClass = {sizeof(C_EC_FAN_STEP_ITEM), &OneWord<C_EC_FAN_STEP_ITEM>};
constexpr ItemClass kEcFanRpmModeClass = {sizeof(C_EC_FAN_RPM_MODE_ITEM), &Plain<C_EC_FAN_RPM_MODE_ITEM>};
constexpr ItemClass kEcFanRpmToleranceClass = {sizeof(C_EC_FAN_RPM_TOLERANCE_ITEM),
                                               &Plain<C_EC_FAN_RPM_TOLERANCE_ITEM>};
constexpr ItemClass kFanOffClass = {sizeof(C_FAN_OFF_ITEM), &Plain<C_FAN_OFF_ITEM>};
constexpr ItemClass kEcTemperatureFeedClass = {sizeof(C_EC_TEMPERATURE_FEED_ITEM), &OneWord<C_EC_TEMPERATURE_FEED_ITEM>};
constexpr ItemClass kOtherTemperatureClass = {sizeof(C_OTHER_TEMPERATURE_ITEM), &Plain<C_OTHER_TEMPERATURE_ITEM>};

constexpr ItemArgs kNoArgs = {};
// Omitted words become 0, the fourth word stays 0 and both pointers stay null. Words(1, 29) in a
// mode-detect row thus leaves the fixed answer at 0, which makes GetItem read the variables.
constexpr ItemArgs Words(DWORD a, DWORD b = 0, DWORD c = 0) { return ItemArgs{{a, b, c, 0}, {nullptr, nullptr}}; }

constexpr DWORD kRange = kItemRange;
// Passed as word[2]. Being nonzero, it keeps GetItem away from the variables, and since none of
// the three rows using it has the CPU item's id, the value 2 is reported unchanged.
constexpr DWORD kFixed2 = 2;  // extension ports: always the second mode

// Default, minimum and both limits stay 0; a row sets just its step and count.
#define ITEM(id, name, attributes, step, count) {id, name, attributes, 0, 0, step, count, nullptr, 0, 0}
// The lists have no name and are marked unregistered; C_FAN_MULTI_SOURCE_ITEM reaches them through
// FanSourceList by fan number.
#define SOURCE_LIST(id) {{id, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0}, &kFanSourceListClass, kNoArgs, kUnregisteredItem}

// The offsets into the setup variable advance by 29 bytes per fan, from CPU at 0 and SYS at 29 up
// to AUX4 at 6 x 29 = 174, and a fan's PWM-DC row must carry the same offset as its fan row. The
// low-speed switch bits do not simply follow the fan numbers: fan 0 has 0x02 and fan 1 has 0x01,
// then they double from 0x04 for fan 2. The sixteen source lists must stay together in ascending
// id order, because FanSourceList finds them by position.
constexpr ItemInit kRows[] = {
    {{0x040600A0, nullptr, kItemReadOnly, 0x18, 0, 0, 0, nullptr, 0, 0}, &kConstItemClass, kNoArgs, kRegisteredItem},
    {ITEM(0x04060F02, "PLC Fan Association Flag", 0, 0, 0), &kFanSetupFunctionClass, Words(1, 1), kRegisteredItem},
    {ITEM(0x04060F03, "PLC Fan Dissociation Flag", 0, 0, 0), &kCmosItemClass, Words(0x49, 0, 1), kRegisteredItem},
    {ITEM(0x04070010, "CPU Fan", 0, 1, 2), &kAerixSetupItemClass, Words(1, 0), kRegisteredItem},
    {ITEM(0x04070070, "SYS Fan", 0, 1, 2), &kAerixSetupItemClass, Words(1, 29), kRegisteredItem},
    {ITEM(0x04070060, "AUX0 Fan", 0, 1, 2), &kAerixSetupItemClass, Words(1, 58), kRegisteredItem},
    {ITEM(0x04070050, "AUX1 Fan", 0, 1, 2), &kAerixSetupItemClass, Words(1, 87), kRegisteredItem},
    {ITEM(0x04070040, "AUX2 Fan", 0, 1, 2), &kAerixSetupItemClass, Words(1, 116), kRegisteredItem},
    {ITEM(0x04070030, "AUX3 Fan", 0, 1, 2), &kAerixSetupItemClass, Words(1, 145), kRegisteredItem},
    {ITEM(0x04070000, "AUX4 Fan", 0, 1, 2), &kAerixSetupItemClass, Words(1, 174), kRegisteredItem},
    {ITEM(0x04060018, "CPU fan PWM-DC", kRange, 0, 0), &kFanModeDetectClass, Words(0, 0), kRegisteredItem},
    {ITEM(0x04070078, "SYS fan PWM-DC", kRange, 0, 0), &kFanModeDetectClass, Words(1, 29), kRegisteredItem},
    {ITEM(0x04070068, "AUX0 fan PWM-DC", kRange, 0, 0), &kFanModeDetectClass, Words(2, 58), kRegisteredItem},
    {ITEM(0x04070058, "AUX1 fan PWM-DC", kRange, 0, 0), &kFanModeDetectClass, Words(3, 87), kRegisteredItem},
    {ITEM(0x04070048, "AUX2 fan PWM-DC", kRange, 0, 0), &kFanModeDetectClass, Words(4, 116), kRegisteredItem},
    {ITEM(0x04070038, "AUX3 fan PWM-DC", kRange, 0, 0), &kFanModeDetectClass, Words(5, 145), kRegisteredItem},
    {ITEM(0x04070008, "AUX4 fan PWM-DC", kRange, 0, 0), &kFanModeDetectClass, Words(6, 174), kRegisteredItem},
    {ITEM(0x040700F0, "Chassis Fan 1P1", kRange, 0, 0), &kFanModeDetectClass, Words(0, 0, kFixed2), kRegisteredItem},
    {ITEM(0x040700F2, "Chassis Fan 1P2", kRange, 0, 0), &kFanModeDetectClass, Words(0, 0, kFixed2), kRegisteredItem},
    {ITEM(0x040700F4, "Chassis Fan 1P3", kRange, 0, 0), &kFanModeDetectClass, Words(0, 0, kFixed2), kRegisteredItem},
    {ITEM(0x040D001D, "CPU Fan Low Speed Control Switch", kRange, 0, 0), &kFanLowSpeedClass, Words(0, 0x02), kRegisteredItem},
    {ITEM(0x040D007D, "SYS Fan Low Speed Control Switch", kRange, 0, 0), &kFanLowSpeedClass, Words(1, 0x01), kRegisteredItem},
    {ITEM(0x040D006D, "AUX0 Fan Low Speed Control Switch", kRange, 0, 0), &kFanLowSpeedClass, Words(2, 0x04), kRegisteredItem},
    {ITEM(0x040D005D, "AUX1 Fan Low Speed Control Switch", kRange, 0, 0), &kFanLowSpeedClass, Words(3, 0x08), kRegisteredItem},
    {ITEM(0x040D004D, "AUX2 Fan Low Speed Control Switch", kRange, 0, 0), &kFanLowSpeedClass, Words(4, 0x10), kRegisteredItem},
    {ITEM(0x040D003D, "AUX3 Fan Low Speed Control Switch", kRange, 0, 0), &kFanLowSpeedClass, Words(5, 0x20), kRegisteredItem},
    {ITEM(0x040D002B, "AERIX Multi Source Switch", kRange, 0, 0), &kFanMultiSourceClass, kNoArgs, kRegisteredItem},
    SOURCE_LIST(0x04070080), SOURCE_LIST(0x04070081), SOURCE_LIST(0x04070082), SOURCE_LIST(0x04070083),
    SOURCE_LIST(0x04070084), SOURCE_LIST(0x04070085), SOURCE_LIST(0x04070086), SOURCE_LIST(0x04070087),
    SOURCE_LIST(0x04070088), SOURCE_LIST(0x04070089), SOURCE_LIST(0x0407008A), SOURCE_LIST(0x0407008B),
    SOURCE_LIST(0x0407008C), SOURCE_LIST(0x0407008D), SOURCE_LIST(0x0407008E), SOURCE_LIST(0x0407008F),
    {ITEM(0x04060021, "Weighted Fan curve", kRange, 0, 0), &kFanCurveClass, kNoArgs, kRegisteredItem},
    {ITEM(0x04060029, "EC Fan Step Up Unit", kRange, 0, 0), &kEcFanStepClass, Words(0x55), kRegisteredItem},
    {ITEM(0x0406002A, "EC Fan Step Down Unit", kRange, 0, 0), &kEcFanStepClass, Words(0x56), kRegisteredItem},
    {ITEM(0x04060027, "EC Fan Enable RPM Mode", kRange, 0, 0), &kEcFanRpmModeClass, kNoArgs, kRegisteredItem},
    {ITEM(0x04060028, "EC Fan RPM Tolerance", kRange, 0, 0), &kEcFanRpmToleranceClass, kNoArgs, kRegisteredItem},
    {ITEM(0x04070025, "Fan-off", kRange, 0, 0), &kFanOffClass, kNoArgs, kRegisteredItem},
    {ITEM(0x0406002C, "GPU Temperature", kRange, 0, 0), &kEcTemperatureFeedClass, Words(0x14), kRegisteredItem},
    {ITEM(0x0406002D, "DRAM Temperature", kRange, 0, 0), &kEcTemperatureFeedClass, Words(0x15), kRegisteredItem},
    {ITEM(0x0406002E, "Other Temperature", kRange, 0, 0), &kOtherTemperatureClass, kNoArgs, kRegisteredItem},
};
#undef ITEM
#undef SOURCE_LIST
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// There are 27 rows before the source lists, 16 lists and 9 rows after them; adding or removing a
// row means changing this number.
static_assert(kRowCount == 52);

// Evaluated at compile time. If the first list's id is missing it returns kRowCount, and the range
// test in the assertion below then stops the build.
constexpr uint32_t FirstSourceListRow() {
  for (uint32_t i = 0; i < kRowCount; ++i)
    if (kRows[i].descriptor.ItemId == kSourceListFirstId) return i;
  return kRowCount;
}
constexpr uint32_t kFirstSourceListRow = FirstSourceListRow();
// The range test comes first so that the index in the second test stays inside kRows. With the
// lists at rows 27 to 42, row 42 must hold the first id plus 15. Only the two ends are compared,
// so the order in between has to be kept by hand.
static_assert(kFirstSourceListRow + kSourceListCount <= kRowCount &&
              kRows[kFirstSourceListRow + kSourceListCount - 1].descriptor.ItemId ==
                  kSourceListFirstId + kSourceListCount - 1);

// Slot i belongs to row i, the pairing FanSourceList relies on. The slots start out null.
constinit C_ITEM* g_slots[kRowCount] = {};

}  // namespace

constinit const InitList kGroup04List = {kRows, g_slots, kRowCount};

// Fan 3 gives slot 27 + 3 = 30, the list with id 0x04070083. The result is null for a fan number
// of 16 or more and also while the slot is still empty, so callers have to check it.
C_FAN_SOURCE_LIST* FanSourceList(DWORD fan) {
  if (fan >= kSourceListCount) return nullptr;
  // The cast holds because each of the sixteen rows from kFirstSourceListRow on uses
  // kFanSourceListClass.
  return static_cast<C_FAN_SOURCE_LIST*>(g_slots[kFirstSourceListRow + fan]);
}
