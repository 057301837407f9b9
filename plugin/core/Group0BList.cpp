// List 7: group 0x0B, the power items, with the eight variable fields they
// share (not registered).
#include "plugin/core/GroupLists.h"
#include "plugin/core/ItemClasses.h"
#include "plugin/items/power/PowerItems.h"

namespace {

// The eleven registered rows pass this, so rows of one class, such as the five of kPptItemClass,
// differ in their descriptors alone.
constexpr ItemArgs kNoArgs = {};
// Size first, then offset. Field(4, 0x2A), Field(4, 0x2E) and Field(4, 0x32) lie end to end, so a
// larger size would reach into the neighbouring field.
constexpr ItemArgs Field(DWORD size, DWORD offset) { return ItemArgs{{size, offset, 0, 0}, {nullptr, nullptr}}; }
// Name, range and labels stay empty because RunInitialiser gives the constructor of an
// unregistered object nothing but the ID.
constexpr ITEM_DESCRIPTOR Id(DWORD id) { return ITEM_DESCRIPTOR{id, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0}; }

//   ItemId, Name, Attributes, Default, Minimum, Step, Count, Labels, LowLimit, HighLimit
constinit const ItemInit kRows[] = {
    {{0x0B0600A0, nullptr, kItemReadOnly, 3, 0, 0, 0, nullptr, 0, 0}, &kConstItemClass, kNoArgs, kRegisteredItem},
    {{0x0B060025, "CPU Voltage Downgrade", 0, 0, 0, 0, 0, nullptr, 0, 0}, &kPwxVcoreTableClass, kNoArgs, kRegisteredItem},
    {{0x0B060010, "Level Switch", kItemRange, 0, 0, 0, 0, nullptr, 0, 0}, &kPerformanceStateItemClass, kNoArgs, kRegisteredItem},
    {{0x0B060023, "Torq Gear CPU voltage", kItemRange, 0, 0, 0x000FFD8F, 100, nullptr, 0, 0}, &kPerformanceStateItemClass, kNoArgs, kRegisteredItem},
    {{0x0B060001, "System Performance", kItemRange, 0, 0, 0, 0, nullptr, 0, 0}, &kPerformanceStateItemClass, kNoArgs, kRegisteredItem},
    {Id(0x0B00FF30), &kAutoDetectItemClass, Field(4, 0x2A), kUnregisteredItem},
    {Id(0x0B00FF31), &kAutoDetectItemClass, Field(4, 0x2E), kUnregisteredItem},
    {Id(0x0B00FF32), &kAutoDetectItemClass, Field(1, 0x08), kUnregisteredItem},
    {Id(0x0B00FF33), &kAutoDetectItemClass, Field(4, 0x32), kUnregisteredItem},
    {Id(0x0B00FF34), &kOcmrItemClass, Field(1, 0x65), kUnregisteredItem},
    {Id(0x0B00FF35), &kOcmrItemClass, Field(4, 0x69), kUnregisteredItem},
    {Id(0x0B00FF36), &kAutoDetectItemClass, Field(2, 0x01), kUnregisteredItem},
    {Id(0x0B00FF37), &kAutoDetectItemClass, Field(1, 0x3B), kUnregisteredItem},
    {{0x0B06004F, "Set Torq Optimized", 0, 0, 0, 1, 3, nullptr, 0, 0}, &kTuningPresetItemClass, kNoArgs, kRegisteredItem},
    {{0x0B060050, "PBO Enhancement", kItemRange, 0, 0, 1, 2, nullptr, 0, 0}, &kPptItemClass, kNoArgs, kRegisteredItem},
    {{0x0B060060, "PPT Ctrl", kItemRange, 0, 0, 1, 2, nullptr, 0, 0}, &kPptItemClass, kNoArgs, kRegisteredItem},
    {{0x0B060061, "PPT Limit[W]", kItemRange, 0, 0, 1, 1001, nullptr, 0, 0}, &kPptItemClass, kNoArgs, kRegisteredItem},
    {{0x0B060062, "PPT Value[W]", 0, 0, 0xFF000000, 1, 10001, nullptr, 0, 0}, &kPptItemClass, kNoArgs, kRegisteredItem},
    {{0x0B060063, "PPT PS Flag", 0, 0, 0, 1, 2, nullptr, 0, 0}, &kPptItemClass, kNoArgs, kRegisteredItem},
};
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// 8 unregistered fields and 11 registered items. Only the registered ones can take entries from
// the 128 that the lists share.
static_assert(kRowCount == 19);
// The first five rows are built while the slots of the eight fields are still null, so a lookup of
// those fields from one of these constructors finds nothing. Rows from 0x0B06004F on are built
// after the fields.
constinit C_ITEM* g_slots[kRowCount] = {};

}  // namespace

// Seventh in kInitLists, so the rows of groups 0x00, 0x03, 0x04 and 0x06 have run before these.
constinit const InitList kGroup0BList = {kRows, g_slots, kRowCount};
