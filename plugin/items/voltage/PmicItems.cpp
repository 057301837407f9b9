/*
 * Reads and writes bit fields in the power-management chips of up to four memory modules over
 * SMBus. The linked selection value decides which module is addressed: one by number, or all of
 * them, in which case writes go to each module that answers and reads come from the first that
 * does. A table maps each item ID to its field and way of writing, and values are exchanged as
 * field indexes, not voltages. Register changes are read-modify-write, so neighbouring bits
 * survive.
 */
#include "plugin/items/voltage/PmicItems.h"

#include "plugin/core/Arena.h"
#include "plugin/core/ItemLinks.h"
#include "plugin/platform/Smbus.h"

namespace {

constexpr DWORD kPmicController = 0;
constexpr BYTE kFirstPmic = 0x90;
constexpr DWORD kPmicCount = 4;
constexpr BYTE kProbeRegister = 0x29;
constexpr BYTE kCurrentRegisters[3] = {0x1C, 0x1E, 0x1F};

constexpr DWORD kVldoId = 0x030E0010;
constexpr DWORD kSpdVddioId = 0x030E0014;
constexpr DWORD kVddId = 0x030E0016;
constexpr DWORD kVddqId = 0x030E0017;
constexpr DWORD kVppId = 0x030E0018;
constexpr DWORD kSwitchingId = 0x030E0020;
constexpr DWORD kSwitching2Id = 0x030E0021;
constexpr DWORD kSwitching3Id = 0x030E0023;
constexpr DWORD kCurrentId = 0x030E0025;

// How an item's field is read and written.
enum class PmicWrite : uint8_t {
  kField,         // read-modify-write of the field in the item's register
  kSwitching,     // 0x29 and 0x2A bits 4-5, then 0x2A bits 0-1
  kCurrent,       // 0x1C, 0x1E and 0x1F bits 2-7 = index + 1
  kNone,          // read only
};
// The mask counts from bit 0 after the shift: shift 1 with mask 0x7F means register bits 1 to 7,
// or 0xFE in place.
struct PmicField {
  DWORD item_id;
  BYTE shift;
  BYTE mask;  // after the shift
  PmicWrite write;
};
constexpr PmicField kFields[] = {
    {kVldoId, 6, 0x03, PmicWrite::kField},       {kSpdVddioId, 1, 0x03, PmicWrite::kField},
    {kVddId, 1, 0x7F, PmicWrite::kField},        {kVddqId, 1, 0x7F, PmicWrite::kField},
    {kVppId, 1, 0x7F, PmicWrite::kField},        {kSwitchingId, 4, 0x03, PmicWrite::kSwitching},
    {kSwitching2Id, 4, 0x03, PmicWrite::kNone},  {kSwitching3Id, 0, 0x03, PmicWrite::kNone},
    {kCurrentId, 2, 0x3F, PmicWrite::kCurrent},
};

// Null for an ID not in the table; GetItem then returns the raw register byte and SetItem writes
// nothing.
const PmicField* FieldOf(DWORD item_id) {
  for (const PmicField& field : kFields)
    if (field.item_id == item_id) return &field;
  return nullptr;
}

// Modules 0 to 3 give 0x90, 0x92, 0x94 and 0x96.
BYTE PmicAddress(DWORD module) { return static_cast<BYTE>(kFirstPmic + 2 * module); }

// An absent module reads as 0.
BYTE ReadPmic(BYTE device, BYTE reg) {
  // A result with bits above the low byte is not register data. It becomes 0, so callers cannot
  // tell it from a register that holds 0.
  const DWORD result = SmbusReadByte(kPmicController, device, reg);
  return (result & 0xFFFFFF00) != 0 ? 0 : static_cast<BYTE>(result);
}

void WritePmic(BYTE device, BYTE reg, BYTE value) { SmbusWriteByte(kPmicController, device, reg, value); }

// Changes only the bits in field_mask: old 0x5B, mask 0xFE and bits 0x28 give 0x01 | 0x28 = 0x29.
void SetBitsOf(BYTE device, BYTE reg, BYTE field_mask, BYTE bits) {
  const BYTE old = ReadPmic(device, reg);
  WritePmic(device, reg, static_cast<BYTE>((old & ~field_mask) | (bits & field_mask)));
}

// The probe register must read nonzero for a module to count as present, because a failed read
// also gives 0.
bool Answers(DWORD module) { return ReadPmic(PmicAddress(module), kProbeRegister) != 0; }

DWORD Selection() { return LinkedValue(kPmicSelectId); }

// The device reads go to: the selected module, or the first that answers
// (the last one when none does).
BYTE ReadDevice() {
  const DWORD selection = Selection();
  if (selection != kPmicSelectAll) return PmicAddress(selection);
  for (DWORD module = 0; module < kPmicCount; ++module)
    if (Answers(module)) return PmicAddress(module);
  return PmicAddress(kPmicCount - 1);
}

}  // namespace

C_PMIC_ITEM::C_PMIC_ITEM(const ITEM_DESCRIPTOR& descriptor, BYTE pmic_register)
    : C_ITEM(descriptor), register_(pmic_register), bare_minimum_(descriptor.Minimum & 0x00FFFFFF),
      step_(descriptor.Step) {
  // In memory voltage mode 2 these two items use a step of 10. The 128 entries are exactly the
  // indexes 0 to 127 that their 7-bit field can hold. The mode is looked at only here, when the
  // item is built.
  if ((descriptor_.ItemId == kVddId || descriptor_.ItemId == kVddqId) && LinkedValue(kMemoryVoltageModeId) == 2) {
    descriptor_.Step = 10;
    descriptor_.Count = 128;
    step_ = 10;
  }
}

void C_PMIC_ITEM::GetItem(ITEM_VALUE* value) {
  const PmicField* field = FieldOf(descriptor_.ItemId);
  const BYTE raw = ReadPmic(ReadDevice(), register_);
  // A raw 0x29 in a field with shift 1 and mask 0x7F gives index 20.
  DWORD index = field != nullptr ? (raw >> field->shift) & field->mask : raw;
  // The current field holds index + 1, so a raw 0x14 is field 5 and index 4. A field of 0 is
  // reported as 0 too, since subtracting would wrap.
  if (field != nullptr && field->write == PmicWrite::kCurrent) index = index == 0 ? 0 : index - 1;
  value->Value = index;
  value->Status = kStatusDone;
}

void C_PMIC_ITEM::SetItem(ITEM_VALUE* value) {
  // Set first, so a write to a read-only or unlisted item also reports done.
  value->Status = kStatusDone;
  const PmicField* field = FieldOf(descriptor_.ItemId);
  if (field == nullptr || field->write == PmicWrite::kNone) return;
  const DWORD selection = Selection();
  const BYTE index = static_cast<BYTE>(value->Value);
  // Every module that answers, or the selected one alone.
  const DWORD first = selection == kPmicSelectAll ? 0 : selection;
  const DWORD last = selection == kPmicSelectAll ? kPmicCount - 1 : selection;
  for (DWORD module = first; module <= last; ++module) {
    // Probing is needed only when addressing all modules; a module chosen by number is written
    // directly.
    if (selection == kPmicSelectAll && !Answers(module)) continue;
    const BYTE device = PmicAddress(module);
    switch (field->write) {
      case PmicWrite::kField:
        // Index bits beyond the field are cut off by the mask, so they cannot spill into
        // neighbouring bits.
        SetBitsOf(device, register_, static_cast<BYTE>(field->mask << field->shift),
                  static_cast<BYTE>(index << field->shift));
        break;
      case PmicWrite::kSwitching:
        // The same two-bit index goes to three places: index 2 sets 0x20 in both registers, then
        // 0x02 in the low bits of 0x2A. The second update of 0x2A reads it again and so keeps the
        // first.
        SetBitsOf(device, 0x29, 0x30, static_cast<BYTE>((index & 3) << 4));
        SetBitsOf(device, 0x2A, 0x30, static_cast<BYTE>((index & 3) << 4));
        SetBitsOf(device, 0x2A, 0x03, index & 3);
        break;
      case PmicWrite::kCurrent:
        // All three registers get the same field, the inverse of GetItem: index 4 is written as 5
        // << 2 = 0x14. The six bits hold at most 63, so the highest index that fits is 62.
        for (BYTE reg : kCurrentRegisters) SetBitsOf(device, reg, 0xFC, static_cast<BYTE>((index + 1) << 2));
        break;
      case PmicWrite::kNone:
        break;
    }
  }
}

void C_PMIC_SELECT_ITEM::GetItem(ITEM_VALUE* value) {
  // The presence list needs one byte per module, four in all. With a null or shorter buffer no
  // module is probed and only Value is returned.
  if (descriptor_.ItemId == kPmicExistId && value->Buffer != nullptr && value->BufferSize >= kPmicCount) {
    BYTE* present = static_cast<BYTE*>(value->Buffer);
    for (DWORD module = 0; module < kPmicCount; ++module) present[module] = Answers(module) ? 1 : 0;
    value->BufferSize = kPmicCount;
  }
  value->Value = selection_;
  value->Status = kStatusDone;
}

void C_PMIC_SELECT_ITEM::SetItem(ITEM_VALUE* value) {
  // Kept as given. PMIC addresses are computed from the selection, so it must be a module number
  // from 0 to 3 or kPmicSelectAll.
  selection_ = value->Value;
  value->Status = kStatusDone;
}

namespace {

// The first argument word of the item's row is the register number, cut to a byte.
C_ITEM* ConstructPmic(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_PMIC_ITEM(d, static_cast<BYTE>(a.word[0]));
}
C_ITEM* ConstructPmicSelect(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) {
  return new (at, kInArena) C_PMIC_SELECT_ITEM(d);
}

}  // namespace

constinit const ItemClass kPmicItemClass = {sizeof(C_PMIC_ITEM), &ConstructPmic};
constinit const ItemClass kPmicSelectItemClass = {sizeof(C_PMIC_SELECT_ITEM), &ConstructPmicSelect};
