/*
 * Serves the readings and settings of the power group, mostly by reading and writing other items
 * through their IDs. Facts such as the CPU type, capability bits, power limits and the metrics
 * table address are gathered in the constructors; GetItem and SetItem then mostly choose their
 * work by the item ID in the descriptor. The PPT items act as a set: the control item drives the
 * limit item, which sets the processor's limit and records it when the caller asks to persist. A
 * set request that is ignored here still ends with kStatusDone.
 */
#include "plugin/items/power/PowerItems.h"

#include "plugin/core/Arena.h"
#include "plugin/core/ItemLinks.h"
#include "plugin/core/Memory.h"
#include "plugin/core/Trace.h"
#include "plugin/platform/Processor.h"
#include "plugin/platform/Registers.h"
#include "plugin/platform/Smu.h"

namespace {

constexpr DWORD kCpuCoreVoltageId = 0x03020012;
constexpr DWORD kAutoDetect37Id = 0x0300FF37;
constexpr BYTE kCmosVcoreKey = 0x75;

// One table per CPU type (1, 2, any other); each row is unreachable (its
// key B range is empty), so the lookup gives results 0.
constexpr VCORE_TABLE_ROW kNoDowngrade = {0xFF, 0xFFFF, 0, 255, 0, 255, 0xFFFFFFFF, 0, 0, 0};
constexpr VCORE_TABLE_ROW kTableType1[] = {kNoDowngrade};
constexpr VCORE_TABLE_ROW kTableType2[] = {kNoDowngrade};
constexpr VCORE_TABLE_ROW kTableOther[] = {kNoDowngrade};
// The rows carry no end marker, so count must match the array behind rows.
struct VcoreTable {
  const VCORE_TABLE_ROW* rows;
  DWORD count;
};
VcoreTable TableFor(WORD cpu_type) {
  if (cpu_type == kCpuType19h4x) return {kTableType1, 1};
  if (cpu_type == kCpuType19h6x) return {kTableType2, 1};
  return {kTableOther, 1};
}

constexpr DWORD kDowngradeWords = 5;

// PPT readings: metrics offsets and the divisor giving watts / tenths.
constexpr DWORD kMetricPptLimit = 8;
constexpr DWORD kMetricPptValue = 12;

// Returns the whole record of a linked item. With no such item the record stays zeroed with
// kStatusUnset, so callers that use only Value see 0.
ITEM_VALUE ReadInto(DWORD item_id) {
  ITEM_VALUE record = {};
  record.Status = kStatusUnset;
  if (C_ITEM* item = LinkedItem(item_id)) item->GetItem(&record);
  return record;
}

}  // namespace

// --- Voltage downgrade table ----------------------------------------------------

C_PWX_VCORE_TBL::C_PWX_VCORE_TBL(const ITEM_DESCRIPTOR& descriptor)
    : C_ITEM(descriptor), cpu_type_(GetCpuType()), key_a_(0), cores_(0), key_byte_(0), key_b_(0) {
  // Port 0x70 selects the CMOS byte that port 0x71 then returns, so the write must come first. All
  // keys are taken once here, and GetItem only compares them.
  PortWrite8(0x70, kCmosVcoreKey);
  key_a_ = PortRead8(0x71);
  cores_ = LogicalProcessorCount();
  key_byte_ = 0;
  key_b_ = CmosRatio();
  Trace("Group0B C_PWX_VCORE_TBL pDescriptor\n");
}

// Needs a buffer of at least 20 bytes (five DWORDs); with a smaller or null one it leaves the
// failed status set and writes nothing. On success BufferSize becomes 20, the bytes filled.
void C_PWX_VCORE_TBL::GetItem(ITEM_VALUE* value) {
  value->Status = kStatusFailed;
  if (value->Buffer == nullptr || value->BufferSize < kDowngradeWords * sizeof(DWORD)) return;
  DWORD results[2] = {0, 0};
  const VcoreTable table = TableFor(cpu_type_);
  for (DWORD i = 0; i < table.count; ++i) {
    const VCORE_TABLE_ROW& row = table.rows[i];
    // All ranges include both ends, and the first matching row wins. key_b_ is a WORD, so it can
    // never reach the KeyBLow of 0xFFFFFFFF in kNoDowngrade.
    if (row.KeyByte == key_byte_ && key_a_ >= row.KeyALow && key_a_ <= row.KeyAHigh && cores_ >= row.CoresLow &&
        cores_ <= row.CoresHigh && key_b_ >= row.KeyBLow && key_b_ <= row.KeyBHigh) {
      results[0] = row.Result0;
      results[1] = row.Result1;
      break;
    }
  }
  // The words are sent even when no row matched; the two results are then 0, which is how a caller
  // sees that there is no downgrade.
  const DWORD words[kDowngradeWords] = {results[0], results[1], 0, 0, 0xFFFFFFFF};
  CopyBytes(value->Buffer, words, sizeof words);
  value->BufferSize = sizeof words;
  value->Status = kStatusDone;
}

// --- Performance state ------------------------------------------------------------

void C_PERFORMANCE_STATE_ITEM::GetItem(ITEM_VALUE* value) {
  switch (descriptor_.ItemId) {
    case kSystemPerformanceId:
      value->Value = mode_;
      break;
    case kLevelSwitchId:
      value->Value = level_;
      break;
    case kTorqGearVoltageId:
      value->Value = offsets_[level_];
      break;
  }
  value->Status = kStatusDone;
}

void C_PERFORMANCE_STATE_ITEM::SetItem(ITEM_VALUE* value) {
  const BYTE v = static_cast<BYTE>(value->Value);
  switch (descriptor_.ItemId) {
    case kLevelSwitchId:
      // Levels above 3 become 3 (9 gives 3), which keeps level_ a valid index into the four
      // offsets_.
      level_ = v < 4 ? v : 3;
      break;
    case kTorqGearVoltageId:
      offsets_[level_] = v;
      break;
    case kSystemPerformanceId:
      SwitchPerformance(v);
      break;
  }
  value->Status = kStatusDone;
}

// v 1 lowers "CPU Core Voltage" by the level-3 offset, remembering the
// voltage it had; v 0 restores it.
void C_PERFORMANCE_STATE_ITEM::SwitchPerformance(BYTE v) {
  // Without a linked voltage item nothing changes, mode_ included.
  C_ITEM* voltage = LinkedItem(kCpuCoreVoltageId);
  if (voltage == nullptr) return;
  ITEM_VALUE record = {};
  record.Status = kStatusUnset;
  voltage->GetItem(&record);
  record.Flags = kSetApplyNow;
  if (v == 0) {
    // A saved_ of 0 means no voltage was ever remembered, so there is nothing to restore and mode_
    // keeps its value.
    if (saved_ == 0) return;
    record.Value = saved_;
  } else if (v == 1) {
    // The voltage is remembered only on entering mode 1. A repeated v 1 would otherwise save the
    // already changed voltage, and v 0 could not bring back the first one.
    if (mode_ != 1) saved_ = static_cast<BYTE>(record.Value);
    // Computed from saved_ and not from the present reading, so repeated requests do not add up.
    record.Value = static_cast<DWORD>(saved_) - offsets_[3];
  }
  record.Status = kStatusUnset;
  voltage->SetItem(&record);
  mode_ = v;
}

// --- Tuning preset ------------------------------------------------------------------

C_TUNING_PRESET_ITEM::C_TUNING_PRESET_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {
  ZelkGetOverclockCap(GetCpuType(), &capability_);
  // Capability bit 0 permits the preset. Without it, or with the auto-detect value at 1, the item
  // is marked read-only; SetItem tests both again and does not rely on the attribute.
  if (!(capability_ & 1)) descriptor_.Attributes |= kItemReadOnly;
  if (LinkedValue(kAutoDetect37Id) == 1) descriptor_.Attributes |= kItemReadOnly;
}

void C_TUNING_PRESET_ITEM::GetItem(ITEM_VALUE* value) {
  value->Value = LinkedValue(kTuningStateId) == 3 ? 1 : 0;
  value->Status = kStatusDone;
}

void C_TUNING_PRESET_ITEM::SetItem(ITEM_VALUE* value) {
  // Set before the checks, so a refused request also reports done. A value of 0 is ignored: this
  // item can switch the preset on but not off.
  value->Status = kStatusDone;
  if (!(capability_ & 1) || value->Value == 0 || LinkedValue(kAutoDetect37Id) == 1) return;
  C_ITEM* state = LinkedItem(kTuningStateId);
  if (state == nullptr) return;
  // The caller's own record is passed on, so it comes back with Value 3 and the persist flag
  // added. State 3 is what GetItem reports as 1.
  value->Value = 3;
  value->Flags |= kSetPersist;
  state->SetItem(value);
}

// --- PPT -----------------------------------------------------------------------------

C_PPT_ITEM::C_PPT_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor), cpu_type_(GetCpuType()) {
  // Read once; every later Telemetry call uses these two address halves, so the linked items must
  // already hold the address when this item is built.
  address_low_ = ReadInto(kMetricsAddressLowId);
  address_high_ = ReadInto(kMetricsAddressHighId);
  auto_detect_3b_ = ReadInto(kAutoDetect3BId);
  ZelkGetCpuTDP(cpu_type_, &default_tdp_, &default_max_tdp_, &power_saving_tdp_);
  ZelkGetOverclockCap(cpu_type_, &capability_);
  switch (descriptor_.ItemId) {
    case kPboEnhancementId:
      if (!(capability_ & 4)) descriptor_.Attributes |= kItemReadOnly;
      break;
    case kPptLimitId:
      descriptor_.Minimum = 0;
      descriptor_.Step = 1;
      // Values 0 to 1000 in whole watts, both ends counted. The reading below uses tenths, so the
      // same 1000 W span takes 10001 entries.
      descriptor_.Count = 1001;
      break;
    case kPptValueId:
      descriptor_.Minimum = 0xFF000000;
      descriptor_.Step = 1;
      descriptor_.Count = 10001;
      break;
  }
}

// The high half is passed as the skip-read flag: a table above 4 GiB
// cannot be read and gives 0.
DWORD C_PPT_ITEM::Telemetry(DWORD offset) {
  return AmdToolSmuHwMonitor(0, cpu_type_, address_high_.Value, address_low_.Value, offset, 1);
}

void C_PPT_ITEM::GetItem(ITEM_VALUE* value) {
  Trace("AmdSmuMemoryLoItem GetItem (%x)\n", address_low_.Value);
  Trace("AmdSmuMemoryHiItem GetItem (%x)\n", address_high_.Value);
  switch (descriptor_.ItemId) {
    case kPboEnhancementId:
      value->Value = LinkedValue(kPptModeId) == 3 ? 1 : 0;
      break;
    case kPptCtrlId:
      value->Value = ppt_ctrl_;
      Trace(" Get PptCtrl (%x)\n", value->Value);
      break;
    case kPptLimitId:
      // Thousandths of a watt to whole watts, rounded down: 142000 gives 142.
      value->Value = Telemetry(kMetricPptLimit) / 1000;
      Trace("pStatus->value (%x)\n", value->Value);
      break;
    case kPptValueId:
      // Thousandths to tenths of a watt: 65430 gives 654, which is 65.4 W.
      value->Value = Telemetry(kMetricPptValue) / 100;
      Trace("pStatus->value (%x)\n", value->Value);
      break;
    case kPptPsFlagId: {
      const DWORD limit = LinkedValue(kPptLimitId);
      const DWORD select = LinkedValue(kPowerSavingSelectId);
      // The && binds first. With a power-saving limit of 65 and a default maximum of 142, a limit
      // of 65 gives 1 whatever the selection, while 142 gives 1 only when the selection is 0.
      value->Value = limit == power_saving_tdp_ || (limit == default_max_tdp_ && select == 0) ? 1 : 0;
      break;
    }
  }
  value->Status = kStatusDone;
}

void C_PPT_ITEM::SetItem(ITEM_VALUE* value) {
  const DWORD caller_flags = value->Flags;
  switch (descriptor_.ItemId) {
    case kPboEnhancementId:
      if (capability_ & 4) {
        // The caller's flags go on only when they ask to persist; otherwise the mode is set with
        // no flags at all.
        const DWORD flags = (caller_flags & kSetPersist) ? caller_flags : 0;
        // Mode 3 is on and 255 is off; other values are ignored.
        if (value->Value == 0) SetLinkedValue(kPptModeId, 255, flags);
        else if (value->Value == 1) SetLinkedValue(kPptModeId, 3, flags);
      }
      break;
    case kPptCtrlId:
      ppt_ctrl_ = static_cast<BYTE>(value->Value);
      Trace(" Set PptCtrl (%x)\n", ppt_ctrl_);
      if (ppt_ctrl_ == 0) {
        // Sent with flags 0 so that the limit item does not record mode 2 and a stored limit. When
        // persisting, the two lines below clear both fields instead.
        SetLinkedValue(kPptLimitId, default_max_tdp_, 0);
        if (caller_flags & kSetPersist) {
          SetLinkedValue(kPptModeId, 0, caller_flags);
          SetLinkedValue(kPptStoredLimitId, 0, caller_flags);
        }
      } else if (ppt_ctrl_ == 1) {
        // A power-saving limit of 0 means none is known, and sending it would ask for 0 W. The
        // caller's flags go along, so the limit item does the persisting.
        if (power_saving_tdp_ != 0) SetLinkedValue(kPptLimitId, power_saving_tdp_, caller_flags);
        Trace("CpuDefaultTDP (%x)\n", default_tdp_);
        Trace("CpuDefaultMaxTDP (%x)\n", default_max_tdp_);
        Trace("ZelkPowerSavingTDP (%x)\n", power_saving_tdp_);
      }
      break;
    case kPptLimitId:
      Trace("tempStatus.value (%x)\n", LinkedValue(kPptCtrlId));
      // Only the low 16 bits of the value reach the processor.
      ZelkSetCpuPpt(cpu_type_, value->Value & 0xFFFF);
      if (caller_flags & kSetPersist) {
        SetLinkedValue(kPptModeId, 2, kSetPersist);
        // Stored one higher, so 142 W is kept as 143. A stored 0 is what control value 0 writes,
        // and the shift keeps a limit of 0 W apart from it.
        SetLinkedValue(kPptStoredLimitId, value->Value + 1, kSetPersist);
      }
      break;
    case kPptValueId:
      // The measured power cannot be set; the caller's value is replaced by 0.
      value->Value = 0;
      break;
  }
  value->Status = kStatusDone;
}

namespace {

// The constructors build in place at memory they are handed and allocate nothing themselves.
C_ITEM* ConstructPwx(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) { return new (at, kInArena) C_PWX_VCORE_TBL(d); }
C_ITEM* ConstructPerformance(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) {
  return new (at, kInArena) C_PERFORMANCE_STATE_ITEM(d);
}
C_ITEM* ConstructTuning(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) {
  return new (at, kInArena) C_TUNING_PRESET_ITEM(d);
}
C_ITEM* ConstructPpt(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) { return new (at, kInArena) C_PPT_ITEM(d); }

}  // namespace

// Size and constructor in a row must belong to the same class, since the object is built in space
// described by that size.
constinit const ItemClass kPwxVcoreTableClass = {sizeof(C_PWX_VCORE_TBL), &ConstructPwx};
constinit const ItemClass kPerformanceStateItemClass = {sizeof(C_PERFORMANCE_STATE_ITEM), &ConstructPerformance};
constinit const ItemClass kTuningPresetItemClass = {sizeof(C_TUNING_PRESET_ITEM), &ConstructTuning};
constinit const ItemClass kPptItemClass = {sizeof(C_PPT_ITEM), &ConstructPpt};
