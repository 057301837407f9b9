/*
 * Translates between item indexes and the voltage codes of the rail regulators, and fits some
 * items' ranges to the regulator mode at construction. Reads fetch a code under the global lock
 * and turn it into an index after releasing it; writes go the other way when kSetApplyNow is set.
 * The read and write formulas must stay inverse to each other and agree with the range chosen in
 * the constructor. The functions at the end build each type in arena memory from an initialiser
 * row.
 */
#include "plugin/items/voltage/RailItems.h"

#include "plugin/core/Arena.h"
#include "plugin/core/ItemLinks.h"
#include "plugin/core/Trace.h"
#include "plugin/items/voltage/RailAccess.h"
#include "plugin/platform/GlobalLock.h"
#include "plugin/platform/Smbus.h"
#include "plugin/platform/VariableMailbox.h"

namespace {

constexpr DWORD kLockTries = 3000;
constexpr DWORD kMcExtendedCount = 141;

// CPU rails: fixed-voltage ranges start at 0.625 V, offset ranges at -0.5 V.
constexpr DWORD kFixedMinimum = 0xFE00F424;   // 62500
// Two's complement in the low 24 bits: 0xFF3CB0 is 0x1000000 - 50000. With step 500, zero offset
// falls at index 100, which is kOffsetZeroIndex.
constexpr DWORD kOffsetMinimum = 0xFEFF3CB0;  // -50000
// With step 650, zero offset falls at index 77, since 77 x 650 = 50050; the minimum, the step and
// kMiscZeroIndex must change together.
constexpr DWORD kMiscOffsetMinimum = 0xFEFF3C7E;  // -50050
constexpr int32_t kFixedCodeBias = 76;  // index 0 is fixed code 76
constexpr DWORD kOffsetZeroIndex = 100;
constexpr DWORD kMiscZeroIndex = 77;

// "MiscIcDevice" (4034591C-48EA-4CDC-864F-E7CB61CFD0F2) byte 0.
const uint8_t kBoardDeviceGuid[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                                      0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};
const char16_t kMiscIcDeviceName[] = u"MiscIcDevice";
constexpr DWORD kMiscLockField = 0x221;      // byte: 1 with a non-zero word at 0x222 locks the rail
constexpr DWORD kMiscLockValueField = 0x222;
constexpr BYTE kMiscSmbusController = 1;
constexpr BYTE kMiscSmbusDevice = 0x26;
constexpr BYTE kMiscSmbusRegister = 1;

// ref is the index of zero offset. In mode 2 Default itself is counted in steps; otherwise its
// distance from the minimum is, so Default 110000, minimum 80000 and step 500 give 60. A step of 0
// gives ref 0 to avoid dividing by zero.
RailParameters ParametersOf(const ITEM_DESCRIPTOR& d, DWORD mode) {
  RailParameters p;
  p.bare_minimum = d.Minimum & 0x00FFFFFF;
  p.step = d.Step;
  p.default_value = d.Default;
  p.mode = mode;
  if (d.Step == 0)
    p.ref = 0;
  else if (mode == 2)
    p.ref = static_cast<DWORD>(d.Default / d.Step);
  else
    p.ref = static_cast<DWORD>((d.Default - static_cast<int32_t>(p.bare_minimum)) / d.Step);
  return p;
}

// Rounds up because the Misc rail's SetItem truncates when it makes a code. For kind 1, index 78
// becomes 650 / 100 = 6; reading back, 600 / 650 rounds up to 1 step and gives 78 again.
DWORD CeilDivide(DWORD n, DWORD d) { return (n + d - 1) / d; }

}  // namespace

// --- CPU core and SOC rails --------------------------------------------------

BYTE C_CPU_VOLTAGE_ITEM::Rail() const { return ItemId() == kCpuSocVoltageId ? 1 : 0; }

// The range is chosen once, from the mode found here, while GetItem and SetItem follow the mode at
// each call. Fixed mode spans 0.625 V to 1.55 V for core and to 1.3 V for SOC; offset mode spans
// -0.5 V to 0.
C_CPU_VOLTAGE_ITEM::C_CPU_VOLTAGE_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset)
    : C_OCMR_ITEM(descriptor, size, offset), extended_(0) {
  const DWORD auto_detect = LinkedValue(kAutoDetect37Id);
  extended_ = ExtendedVoltageRange();
  if (AcquireGlobalLock(kLockTries)) {
    if (ReadRegulatorMode(Rail()) == kRegulatorModeFixed) {
      descriptor_.Minimum = kFixedMinimum;
      descriptor_.Step = 500;
      descriptor_.Count = Rail() == 0 ? 186 : 136;
    } else {
      descriptor_.Minimum = kOffsetMinimum;
      descriptor_.Step = 500;
      descriptor_.Count = 101;
    }
    ReleaseGlobalLock();
  } else {
    descriptor_.Minimum = 0xFFFFFFFF;
    descriptor_.Step = -1;
    descriptor_.Count = -1;
  }
  // Must follow the range choice, which replaces Minimum.
  bare_minimum_ = descriptor_.Minimum & 0x00FFFFFF;
  if (auto_detect == 1) descriptor_.Attributes |= kItemReadOnly;
}

void C_CPU_VOLTAGE_ITEM::GetItem(ITEM_VALUE* value) {
  value->Status = kStatusDone;
  if (!AcquireGlobalLock(kLockTries)) return;
  const RegulatorState state = ReadRegulator(Rail());
  ReleaseGlobalLock();
  if (state.mode == kRegulatorModeFixed) {
    value->Value = static_cast<DWORD>(state.fixed_code) - kFixedCodeBias;
  } else if (state.mode == kRegulatorModeOffset) {
    const DWORD c = state.offset_code;
    // Codes above 100 are negative offsets modulo 256: 251 means -5 and gives 251 - 156 = 95.
    // Codes below 100 count upward from the zero index.
    value->Value = c < kOffsetZeroIndex ? c + kOffsetZeroIndex : c > kOffsetZeroIndex ? c - 156 : kOffsetZeroIndex;
  } else {
    value->Value = kOffsetZeroIndex;
  }
}

void C_CPU_VOLTAGE_ITEM::SetItem(ITEM_VALUE* value) {
  value->Status = kStatusDone;
  // kSetPersist ends the call before any hardware access, even with kSetApplyNow set as well.
  if (value->Flags & kSetPersist) return;
  if (!(value->Flags & kSetApplyNow) || LinkedValue(kAutoDetect37Id) == 1) return;
  if (!AcquireGlobalLock(kLockTries)) return;
  const DWORD index = value->Value;
  // Both codes are passed because WriteRegulatorCode picks one by the mode it reads in the same
  // frame. Index 95 gives fixed code 171 and offset code 251, the byte form of -5.
  WriteRegulatorCode(Rail(), static_cast<WORD>(index + kFixedCodeBias), static_cast<WORD>((index - kOffsetZeroIndex) & 0xFF));
  ReleaseGlobalLock();
}

// --- SMBus regulator rails ---------------------------------------------------

C_SMBUS_VOLTAGE_ITEM::C_SMBUS_VOLTAGE_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset,
                                           BYTE controller, BYTE device, BYTE reg, DWORD mode)
    : C_OCMR_ITEM(descriptor, size, offset),
      controller_(controller),
      device_(device),
      register_(reg),
      extended_(ExtendedVoltageRange()),
      parameters_(ParametersOf(descriptor, mode)) {
  if (descriptor_.ItemId == kMcVoltageId && extended_) descriptor_.Count = kMcExtendedCount;
}

void C_SMBUS_VOLTAGE_ITEM::GetItem(ITEM_VALUE* value) {
  // A missed lock returns with Status and Value as the caller passed them.
  if (!AcquireGlobalLock(kLockTries)) return;
  const BYTE v = static_cast<BYTE>(SmbusReadByte(controller_, device_, register_));
  ReleaseGlobalLock();
  value->Value = IndexFromOffsetByte(parameters_.mode, parameters_.ref, v);
  Trace("GetItem dOutValue = %x\n", value->Value);
  value->Status = kStatusDone;
}

void C_SMBUS_VOLTAGE_ITEM::SetItem(ITEM_VALUE* value) {
  // Stores the index less one as a byte, so index 5 is kept as 4 and index 0 as 0xFF; mode 2 items
  // store nothing here. This comes before the lock is tried, so a missed lock below does not undo
  // it.
  if ((value->Flags & kSetPersist) && parameters_.mode != 2) WriteRaw((value->Value - 1) & 0xFF);
  Trace("SetItem dCurrentIndex = %x\n", value->Value);
  if (value->Flags & kSetApplyNow) {
    const DWORD v = OffsetByteFromIndex(parameters_.mode, parameters_.ref, value->Value);
    if (!AcquireGlobalLock(kLockTries)) return;
    // A distance from ref of 256 or more does not fit the byte and is dropped, as truncating it
    // would set a different voltage.
    if (v <= 0xFF) {
      Trace("SetItem nVolIndex = %x\n", v);
      SmbusWriteByte(controller_, device_, register_, static_cast<BYTE>(v));
    }
    ReleaseGlobalLock();
  }
  value->Status = kStatusDone;
}

// --- EC voltage window rails ---------------------------------------------------

C_EC_VOLTAGE_ITEM::C_EC_VOLTAGE_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset, BYTE window_index,
                                     DWORD mode)
    : C_OCMR_ITEM(descriptor, size, offset),
      window_index_(window_index),
      extended_(ExtendedVoltageRange()),
      parameters_(ParametersOf(descriptor, mode)) {}

void C_EC_VOLTAGE_ITEM::GetItem(ITEM_VALUE* value) {
  if (!AcquireGlobalLock(kLockTries)) return;
  const BYTE v = static_cast<BYTE>(ReadVoltageWindow(window_index_));  // the low byte is the offset byte
  ReleaseGlobalLock();
  value->Value = IndexFromOffsetByte(parameters_.mode, parameters_.ref, v);
  Trace("dOutValue = %x\n", value->Value);
  value->Status = kStatusDone;
}

void C_EC_VOLTAGE_ITEM::SetItem(ITEM_VALUE* value) {
  if ((value->Flags & kSetPersist) && parameters_.mode != 2) WriteRaw((value->Value - 1) & 0xFF);
  if (value->Flags & kSetApplyNow) {
    const DWORD v = OffsetByteFromIndex(parameters_.mode, parameters_.ref, value->Value);
    if (v <= 0xFF) {
      if (!AcquireGlobalLock(kLockTries)) return;
      WriteVoltageWindow(window_index_, static_cast<WORD>(v));
      ReleaseGlobalLock();
    }
  }
  value->Status = kStatusDone;
}

// --- Misc rail -------------------------------------------------------------------

C_MISC_VOLTAGE_ITEM::C_MISC_VOLTAGE_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD size, DWORD offset,
                                         BYTE window_index, DWORD mode)
    : C_OCMR_ITEM(descriptor, size, offset),
      kind_(static_cast<BYTE>(GetVariableField(kMiscIcDeviceName, kBoardDeviceGuid, 0, 1))),
      window_index_(window_index),
      parameters_(ParametersOf(descriptor, mode)) {
  // Only the two kinds on the regulator interface replace the descriptor's range. Fixed mode then
  // spans 0.625 V to 1.5 V, offset mode -0.5005 V to 0.5005 V. If the lock is missed, the range
  // passed in stays.
  if (kind_ == 1 || kind_ == 4) {
    if (AcquireGlobalLock(kLockTries)) {
      if (ReadRegulatorMode(kind_ == 1 ? 3 : 2) == kRegulatorModeFixed) {
        descriptor_.Minimum = kFixedMinimum;
        descriptor_.Step = 500;
        descriptor_.Count = 176;
      } else {
        descriptor_.Minimum = kMiscOffsetMinimum;
        descriptor_.Step = 650;
        descriptor_.Count = 155;
      }
      ReleaseGlobalLock();
    }
  }
  // Replaces the value ParametersOf worked out, so zero offset is index 77 for every kind.
  parameters_.ref = kMiscZeroIndex;
  const DWORD lock = GetVariableField(kOcmrName, kOcmrGuid, kMiscLockField, 1) & 0xFF;
  const DWORD locked_value = GetVariableField(kOcmrName, kOcmrGuid, kMiscLockValueField, 2) & 0xFFFF;
  if (lock == 1 && locked_value != 0) descriptor_.Attributes |= kItemReadOnly;
}

void C_MISC_VOLTAGE_ITEM::GetItem(ITEM_VALUE* value) {
  const DWORD ref = parameters_.ref;
  switch (kind_) {
    case 1:
    case 4: {
      if (!AcquireGlobalLock(kLockTries)) break;
      const RegulatorState state = ReadRegulator(kind_ == 1 ? 3 : 2);
      ReleaseGlobalLock();
      const DWORD per_code = kind_ == 1 ? 100 : 500;
      // The code of the last index, 154: 77 x 650 = 50050, divided by the 100 or 500 units each
      // code is worth. Larger codes are taken as negative, counted down from 0x10000.
      const DWORD positive_limit = kind_ == 1 ? 500 : 100;
      if (state.mode == kRegulatorModeFixed) {
        // For kind 1 this undoes index x 5 + 625: code 1125 gives 225 - 125 = 100.
        value->Value = kind_ == 1 ? state.fixed_code / 5 - 125 : state.fixed_code;
      } else if (state.mode == kRegulatorModeOffset) {
        const DWORD c = state.offset_code;
        value->Value = c <= positive_limit ? kMiscZeroIndex + CeilDivide(c * per_code, 650)
                                           : kMiscZeroIndex - CeilDivide((0x10000 - c) * per_code, 650);
      } else {
        value->Value = kMiscZeroIndex;
      }
      break;
    }
    case 2: {
      if (!AcquireGlobalLock(kLockTries)) return;
      const BYTE v = static_cast<BYTE>(SmbusReadByte(kMiscSmbusController, kMiscSmbusDevice, kMiscSmbusRegister));
      ReleaseGlobalLock();
      value->Value = (v & 0x80) ? ref - (v & 0x7F) : ref + v;
      Trace("dOutValue :  0x%x\n", value->Value);
      break;
    }
    case 3: {
      if (!AcquireGlobalLock(kLockTries)) return;
      const BYTE v = static_cast<BYTE>(ReadVoltageWindow(window_index_));
      ReleaseGlobalLock();
      value->Value = IndexFromOffsetByte(parameters_.mode, ref, v);
      Trace("dOutValue :  0x%x\n", value->Value);
      break;
    }
    default:
      value->Value = ref;
      break;
  }
  value->Status = kStatusDone;
}

void C_MISC_VOLTAGE_ITEM::SetItem(ITEM_VALUE* value) {
  const DWORD ref = parameters_.ref;
  const DWORD index = value->Value;
  if (value->Flags & kSetApplyNow) {
    switch (kind_) {
      case 1:
      case 4: {
        // For kind 4, index 80 gives (52000 - 50050) / 500 = 3 and index 74 gives 0x10000 - 3 =
        // 0xFFFD; index 77 keeps code 0.
        const DWORD divisor = kind_ == 1 ? 100 : 500;
        DWORD offset_code = 0;
        if (index < kMiscZeroIndex)
          offset_code = 0x10000 - (50050 - index * 650) / divisor;
        else if (index > kMiscZeroIndex)
          offset_code = (index * 650 - 50050) / divisor;
        if (AcquireGlobalLock(kLockTries)) {
          WriteRegulatorCode(kind_ == 1 ? 3 : 2, static_cast<WORD>(index * 5 + 625), static_cast<WORD>(offset_code));
          ReleaseGlobalLock();
        }
        break;
      }
      case 2: {
        // Bit 7 marks an index below ref, whatever the mode: index 70 with ref 77 gives 0x87,
        // which GetItem turns back into 70.
        const DWORD v = index < ref ? (ref - index) | 0x80 : index - ref;
        // This write takes no global lock.
        if (v < 0x100) SmbusWriteByte(kMiscSmbusController, kMiscSmbusDevice, kMiscSmbusRegister, static_cast<BYTE>(v));
        break;
      }
      case 3: {
        const DWORD v = OffsetByteFromIndex(parameters_.mode, ref, index);
        if (v < 0x100) {
          if (!AcquireGlobalLock(kLockTries)) return;
          WriteVoltageWindow(window_index_, static_cast<WORD>(v));
          ReleaseGlobalLock();
        }
        break;
      }
      default:
        break;
    }
  }
  value->Status = kStatusDone;
}

namespace {

C_ITEM* ConstructCpuVoltage(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_CPU_VOLTAGE_ITEM(d, a.word[0], a.word[1]);
}
// word[2] is unpacked from the low byte up: 0x00012601 gives controller 1, device 0x26 and
// register 1.
C_ITEM* ConstructSmbusVoltage(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_SMBUS_VOLTAGE_ITEM(d, a.word[0], a.word[1], static_cast<BYTE>(a.word[2]),
                                                 static_cast<BYTE>(a.word[2] >> 8), static_cast<BYTE>(a.word[2] >> 16),
                                                 a.word[3]);
}
C_ITEM* ConstructEcVoltage(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_EC_VOLTAGE_ITEM(d, a.word[0], a.word[1], static_cast<BYTE>(a.word[2]), a.word[3]);
}
C_ITEM* ConstructMiscVoltage(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_MISC_VOLTAGE_ITEM(d, a.word[0], a.word[1], static_cast<BYTE>(a.word[2]), a.word[3]);
}

}  // namespace

// Each size must belong to the type its function constructs, since that function builds in memory
// it is handed. constinit guarantees constant initialisation, so the records are ready before any
// dynamic initialiser runs.
constinit const ItemClass kCpuVoltageItemClass = {sizeof(C_CPU_VOLTAGE_ITEM), &ConstructCpuVoltage};
constinit const ItemClass kSmbusVoltageItemClass = {sizeof(C_SMBUS_VOLTAGE_ITEM), &ConstructSmbusVoltage};
constinit const ItemClass kEcVoltageItemClass = {sizeof(C_EC_VOLTAGE_ITEM), &ConstructEcVoltage};
constinit const ItemClass kMiscVoltageItemClass = {sizeof(C_MISC_VOLTAGE_ITEM), &ConstructMiscVoltage};
