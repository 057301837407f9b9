// Fan settings carried out by the embedded controller: the fan curve, step,
// RPM and fan-off settings of the extension fans, and the temperatures the
// host forwards to the EC.
#include "plugin/core/Trace.h"
#include "plugin/items/fan/FanItems.h"
#include "plugin/platform/EmbeddedController.h"
#include "plugin/platform/GlobalLock.h"

namespace {

constexpr DWORD kLockTries = 3000;
constexpr DWORD kCurveLockTries = 1000;

constexpr BYTE kEcFanSelect = 0x43;
constexpr BYTE kCurvePoint = 0x4A;
constexpr BYTE kCurveSecond = 0x4B;
constexpr BYTE kCurveFirst = 0x4C;
constexpr BYTE kTolerance1High = 0x51;
constexpr BYTE kTolerance1Low = 0x52;
constexpr BYTE kTolerance2High = 0x53;
constexpr BYTE kTolerance2Low = 0x54;
constexpr BYTE kEcFanControl = 0x5A;
constexpr BYTE kControlRelay = 0x01;  // also set after a curve load
constexpr BYTE kControlRpmMode = 0x02;
constexpr BYTE kControlFanOff = 0x08;
constexpr BYTE kNoEcFan = 0xFF;
constexpr BYTE kFeedBank = 1;

// Buffer words of the fan curve: 0 host fan code, 1 point count, 2-4 first
// values of points 0-2, 5-7 their second values, 8 and 9 point 3.
constexpr DWORD kCurveWords3 = 8;
constexpr DWORD kCurveWords4 = 10;

// BufferSize is in bytes: 8 words need at least 32. A null or shorter buffer gives null, which
// callers report as kStatusFailed before they take the lock.
const DWORD* InputWords(const ITEM_VALUE* value, DWORD needed) {
  const DWORD* words = static_cast<const DWORD*>(value->Buffer);
  return words != nullptr && value->BufferSize >= 4 * needed ? words : nullptr;
}

// The relay, RPM mode and fan-off bits share this register, so it is read first and the other bits
// are written back unchanged. Call it with the global lock held and bank 0 selected, as the
// callers here do.
void SetControlBit(BYTE bit, bool on) {
  const BYTE control = EcReadRegister(kEcFanControl);
  EcWriteRegister(kEcFanControl, static_cast<BYTE>(on ? control | bit : control & ~bit));
}

// The frame of every EC fan setting: lock, bank 0, host code to EC fan,
// fan select, the setting, release. Words 0.. of Buffer; word 0 is the
// host fan code; reg is the item's register where it has one.
typedef void (*EcFanAction)(const DWORD* words, BYTE reg);
void RunEcFanSetting(ITEM_VALUE* value, DWORD words_needed, DWORD reported_size, EcFanAction action,
                     BYTE reg = 0) {
  const DWORD* words = InputWords(value, words_needed);
  if (words == nullptr) {
    value->Status = kStatusFailed;
    return;
  }
  // Without the lock the function returns with Status as the caller left it and no register
  // touched.
  if (!AcquireGlobalLock(kLockTries)) return;
  EcWriteRegister(kEcBankRegister, 0);
  const BYTE ec_fan = MapEcFanCode(words[0]);
  if (ec_fan == kNoEcFan) {
    ReleaseGlobalLock();
    value->Status = kStatusFailed;
    return;
  }
  // The fan must be selected before the action runs, because the action's own writes carry no fan
  // number.
  EcWriteRegister(kEcFanSelect, ec_fan);
  action(words, reg);
  ReleaseGlobalLock();
  // A reported_size of 0 leaves the caller's BufferSize alone; other values replace it, such as 8
  // for two words.
  if (reported_size != 0) value->BufferSize = reported_size;
  value->Status = kStatusDone;
}

}  // namespace

// The results equal the FanId values of the three EC-only rows in FanHeaderTable, so keep the two
// in step.
BYTE MapEcFanCode(DWORD code) {
  switch (code) {
    case 0xE0: return 0x20;
    case 0xE1: return 0x21;
    case 0xE2: return 0x22;
    default: return kNoEcFan;
  }
}

// Has its own frame instead of RunEcFanSetting because the words needed depend on the point count,
// which is known only once the first 8 words are present.
void C_FAN_CURVE_ITEM::SetItem(ITEM_VALUE* value) {
  const DWORD* words = InputWords(value, kCurveWords3);
  if (words == nullptr) {
    value->Status = kStatusFailed;
    return;
  }
  if (!AcquireGlobalLock(kCurveLockTries)) return;
  const BYTE ec_fan = MapEcFanCode(words[0]);
  const DWORD points = words[1];
  // Three points fit the 32 bytes already checked, while four need 40. Any other count, or four
  // points in a shorter buffer, is refused before the first EC write.
  const bool complete = points == 3 || (points == 4 && value->BufferSize >= 4 * kCurveWords4);
  if (ec_fan == kNoEcFan || !complete) {
    ReleaseGlobalLock();
    value->Status = kStatusFailed;
    return;
  }
  EcWriteRegister(kEcBankRegister, 0);
  EcWriteRegister(kEcFanSelect, ec_fan);
  // The point number goes out before its two values, which are cut to their low bytes. Point 1
  // takes words 3 and 6.
  for (DWORD i = 0; i < 3; ++i) {
    EcWriteRegister(kCurvePoint, static_cast<BYTE>(i));
    EcWriteRegister(kCurveSecond, static_cast<BYTE>(words[5 + i]));
    EcWriteRegister(kCurveFirst, static_cast<BYTE>(words[2 + i]));
  }
  // Point 3 cannot follow the loop's pattern, since word 2 + 3 = 5 already holds the second value
  // of point 0. Its pair was placed at the end, first value in word 8.
  if (points == 4) {
    EcWriteRegister(kCurvePoint, 3);
    EcWriteRegister(kCurveSecond, static_cast<BYTE>(words[9]));
    EcWriteRegister(kCurveFirst, static_cast<BYTE>(words[8]));
  }
  // Set only after all points are written.
  SetControlBit(kControlRelay, true);
  ReleaseGlobalLock();
  value->Status = kStatusDone;
}

void C_EC_FAN_STEP_ITEM::SetItem(ITEM_VALUE* value) {
  // A lambda must capture nothing to convert to EcFanAction, so register_ travels as the reg
  // argument.
  RunEcFanSetting(value, 2, 8, [](const DWORD* words, BYTE reg) { EcWriteRegister(reg, static_cast<BYTE>(words[1])); },
                  register_);
}

void C_EC_FAN_RPM_MODE_ITEM::SetItem(ITEM_VALUE* value) {
  RunEcFanSetting(value, 2, 8, [](const DWORD* words, BYTE) { SetControlBit(kControlRpmMode, words[1] != 0); });
}

void C_EC_FAN_RPM_TOLERANCE_ITEM::SetItem(ITEM_VALUE* value) {
  RunEcFanSetting(value, 3, 12, [](const DWORD* words, BYTE) {
    // Each value is split into two bytes: 1500, or 0x05DC, is sent as 0x05 and 0xDC. Bits above 16
    // are dropped.
    EcWriteRegister(kTolerance1High, static_cast<BYTE>(words[1] >> 8));
    EcWriteRegister(kTolerance1Low, static_cast<BYTE>(words[1]));
    EcWriteRegister(kTolerance2High, static_cast<BYTE>(words[2] >> 8));
    EcWriteRegister(kTolerance2Low, static_cast<BYTE>(words[2]));
  });
}

void C_FAN_OFF_ITEM::SetItem(ITEM_VALUE* value) {
  RunEcFanSetting(value, 2, 0, [](const DWORD* words, BYTE) { SetControlBit(kControlFanOff, words[1] != 0); });
}

// Answers from the cache without the lock or the EC, and returns the full 32-bit value although
// the EC received its low byte. 0xFFFFFFFF is reserved as the mark for no value.
void C_EC_TEMPERATURE_FEED_ITEM::GetItem(ITEM_VALUE* value) {
  if (cache_ == 0xFFFFFFFF) {
    value->Status = kStatusFailed;  // nothing forwarded yet
    return;
  }
  value->Value = cache_;
  value->Status = kStatusDone;
}

void C_EC_TEMPERATURE_FEED_ITEM::SetItem(ITEM_VALUE* value) {
  cache_ = value->Value;
  if (!AcquireGlobalLock(kLockTries)) return;
  EcWriteRegister(kEcBankRegister, kFeedBank);
  EcWriteRegister(register_, static_cast<BYTE>(value->Value));
  // Bank 0 is put back while the lock is still held, so that no other holder of the lock finds the
  // feed bank selected.
  EcWriteRegister(kEcBankRegister, 0);
  ReleaseGlobalLock();
  value->Status = kStatusDone;
}

// Reads no sensor: the lock is only taken and released, and the value is 0. If the lock is not
// obtained, the attribute, Value and Status stay unchanged.
void C_OTHER_TEMPERATURE_ITEM::GetItem(ITEM_VALUE* value) {
  if (!AcquireGlobalLock(kLockTries)) return;
  ReleaseGlobalLock();
  descriptor_.Attributes |= kItemInternal;
  value->Value = 0;
  value->Status = kStatusDone;
}
