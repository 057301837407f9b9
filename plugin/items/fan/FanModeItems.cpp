// PWM/DC mode reports and low-speed switches of the fan headers.
#include "plugin/core/Trace.h"
#include "plugin/items/fan/FanHeaderTable.h"
#include "plugin/items/fan/FanItems.h"
#include "plugin/platform/GlobalLock.h"
#include "plugin/platform/Registers.h"
#include "plugin/platform/SuperIo.h"
#include "plugin/platform/VariableMailbox.h"

constinit const char16_t kFanSetupFeaturesName[] = u"ZelkFanSetupFeatures";
constinit const char16_t kFanSetupFunctionName[] = u"ZelkFanSetupFunction";

namespace {

constexpr DWORD kCpuFanModeItem = 0x04060018;
constexpr DWORD kLockTries = 3000;

// Mode pins: the GPIO block's word at +0 marks unavailable pins, +4 the levels.
constexpr DWORD kModePinsUnavailable = 0xFEC40000;
constexpr DWORD kModePinLevels = 0xFEC40004;

constexpr BYTE kLowSpeedLdn = 0x0D;
constexpr BYTE kLowSpeedRegister = 0xE1;
constexpr BYTE kLowSpeedSwitchInSio = 2;
constexpr BYTE kModePinPair = 2;

// The first row with a control block and the item's fan number.
const FAN_HEADER_RECORD* LowSpeedRow(BYTE fan_id) {
  for (const FAN_HEADER_RECORD& row : FanHeaderTable)
    if (row.HwmBank != 0 && row.FanId == fan_id) return &row;
  return nullptr;
}

}  // namespace

// Control decides first: 1 and 2 are returned as the mode, while 0 defers to the detected mode,
// which is 1 only for a detect value of 1 and otherwise 2. Control 0 with detect 3 therefore gives
// 2, and control 2 gives 2 whatever was detected. Another control value returns false and leaves
// *mode unwritten.
bool GetFanModeFromNVRAM(DWORD fan, DWORD feature_size, DWORD block_offset, DWORD control_size, DWORD* mode) {
  // The fan number itself is the byte offset into the features variable, whereas the setup
  // variable is addressed by block_offset.
  const DWORD detect = GetVariableField(kFanSetupFeaturesName, kZelkSetupGuid, fan, feature_size);
  const DWORD control = GetVariableField(kAerixSetupName, kZelkSetupGuid, block_offset, control_size);
  Trace("Group04 GetFanModeFromNVRAM DetectMode = %x, Control = %x\n", detect, control);
  switch (control) {
    case 0:
      *mode = detect == 1 ? 1 : 2;
      return true;
    case 1:
    case 2:
      *mode = control;
      return true;
    default:
      return false;  // no mode to report
  }
}

void C_FAN_MODE_DETECT_ITEM::GetItem(ITEM_VALUE* value) {
  Trace("Group04 Auto detect - GetItem 0x%x.\n", ItemId());
  // Without the lock the call leaves value as the caller passed it, Status included.
  if (!AcquireGlobalLock(kLockTries)) return;
  // A nonzero fixed answer is already the mode, and the || below then skips both variable reads.
  DWORD mode = fixed_answer_;
  const bool settled = fixed_answer_ != 0 || GetFanModeFromNVRAM(fan_, 1, block_offset_, 1, &mode);
  ReleaseGlobalLock();
  if (!settled) {
    value->Status = kStatusFailed;
    return;
  }
  // The CPU fan reports 0/1, the others 1/2.
  value->Value = ItemId() == kCpuFanModeItem ? mode - 1 : mode;
  value->Status = kStatusDone;
}

void C_FAN_LOW_SPEED_ITEM::GetItem(ITEM_VALUE* value) {
  Trace("Group04 EQ mode - GetItem 0x%x, ", ItemId());
  const FAN_HEADER_RECORD* row = LowSpeedRow(fan_id_);
  if (row == nullptr || row->LowSpeedCapable == 0 || row->ModeDetectKind != 0) {
    value->Status = kStatusFailed;
    return;
  }
  // ModeDetectPin is a bit number and has to stay within 0 to 31; pin 5 gives mask 0x20.
  const DWORD pin = 1u << row->ModeDetectPin;
  DWORD unavailable = 0;
  DWORD levels = 0;
  // The unavailable word is tested first, so the level of a pin marked there is not read. A failed
  // access ends the same way, with a failed status.
  if (MmioRead32(kModePinsUnavailable, &unavailable) != kAccessOk || (unavailable & pin) != 0 ||
      MmioRead32(kModePinLevels, &levels) != kAccessOk) {
    value->Status = kStatusFailed;
    return;
  }
  value->Value = (levels & pin) ? 1 : 0;
  Trace("Mode %d (PWM=1, DC=0).\n", value->Value);
  value->Status = kStatusDone;
}

// Buffer bytes 0 and 1: Switch and Mode.
void C_FAN_LOW_SPEED_ITEM::SetItem(ITEM_VALUE* value) {
  const BYTE* input = static_cast<const BYTE*>(value->Buffer);
  // The caller's size has to be tested before the next line replaces it with 18, or the check for
  // two bytes would pass for every buffer.
  const bool readable = input != nullptr && value->BufferSize >= 2;
  value->BufferSize = 18;
  Trace("Group04 EQ mode - SetItem 0x%x.\n", ItemId());
  const FAN_HEADER_RECORD* row = LowSpeedRow(fan_id_);
  if (!readable || row == nullptr || row->LowSpeedCapable == 0) {
    value->Status = kStatusFailed;
    return;
  }
  const BYTE switch_on = input[0];
  const BYTE mode = input[1];
  if (!AcquireGlobalLock(kLockTries)) return;
  if (row->LowSpeedSwitchKind == kLowSpeedSwitchInSio) {
    if (switch_on == 1) {
      // Such a row cannot be switched on, only off. The lock is already held here, so this early
      // exit has to release it itself.
      if (row->HwmBank == kHwmBankEcOnly) {
        ReleaseGlobalLock();
        value->Status = kStatusFailed;
        return;
      }
      SioSetBits(kLowSpeedLdn, kLowSpeedRegister, switch_bit_);
    } else if (switch_on == 0) {
      SioClearBits(kLowSpeedLdn, kLowSpeedRegister, switch_bit_);
      // Mode counts only when the switch goes off and the row has a pin pair; a mode above 1
      // leaves the pins as they are.
      if (row->ModePinKind == kModePinPair) {
        if (mode == 0) {
          Trace("DC Mode\n");
          OemLib::ConfigSioGpio(row->ModePinA, 0, 0);
          OemLib::ConfigSioGpio(row->ModePinB, 0, 0);
        } else if (mode == 1) {
          Trace("PWM MODE\n");
          OemLib::ConfigSioGpio(row->ModePinA, 0, 1);
          OemLib::ConfigSioGpio(row->ModePinB, 1, 0);
        }
      }
    }
  }
  ReleaseGlobalLock();
  value->Status = kStatusDone;
}
