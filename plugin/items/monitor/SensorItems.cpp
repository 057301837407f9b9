/*
 * Turns raw bytes from the hardware monitor and the EC, and Pt21 readings, into temperatures in
 * tenths of a degree, fan speeds and millivolts. Each constructor looks up a sensor record by item
 * id, and the temperature and fan constructors also adjust their descriptor from stored variables.
 * GetItem then reads the registers under the global lock and converts the bytes with the free
 * functions here. The lock matters because the EC bank and fan selections are shared state that a
 * read has to set up first. If it cannot be taken, GetItem leaves the value untouched, Status
 * included.
 */
#include "plugin/items/monitor/SensorItems.h"

#include "plugin/core/Arith64.h"
#include "plugin/core/CachedItem.h"
#include "plugin/platform/EmbeddedController.h"
#include "plugin/platform/GlobalLock.h"
#include "plugin/platform/HardwareMonitor.h"
#include "plugin/platform/Pt21Sensor.h"
#include "plugin/platform/Registers.h"
#include "plugin/platform/VariableMailbox.h"

namespace {

constexpr DWORD kLockTries = 3000;
constexpr DWORD kCpuTemperatureItem = 0x06030012;

// 4034591C-48EA-4CDC-864F-E7CB61CFD0F2: "CpuTempMaxLimit", byte 0 in C.
constexpr BYTE kPlatformPcdGuid[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                                       0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};
constinit const char16_t kCpuTempMaxLimit[] = u"CpuTempMaxLimit";
constinit const char16_t kHwmDeviceStatus[] = u"ZelkHwmDeviceStatus";
constexpr DWORD kDeviceAbsent = 2;
constexpr DWORD kDefaultFanMinimum = 200;

// Window codes 0xC1-0xC7: the channel has no sensor.
constexpr BYTE kNoSensorFirst = 0xC1;
constexpr BYTE kNoSensorLast = 0xC7;
// EC: 0xD8 is no sensor; below -50 C is no reading either.
constexpr BYTE kEcNoSensor = 0xD8;
constexpr int32_t kEcLowest = -50;
constexpr int32_t kEcNoReading = -300;
// EC bank 0 register 0x41: the bits set before a banked temperature read.
constexpr BYTE kEcSensorControl = 0x41;
constexpr BYTE kEcSensorEnable = 0x4F;
// EC fan window: the fan number in 0x43, its speed in 0x57 (high) / 0x58.
constexpr BYTE kEcFanSelect = 0x43;
constexpr BYTE kEcFanSpeedHigh = 0x57;
constexpr BYTE kEcFanSpeedLow = 0x58;
constexpr DWORD kSlowestFan = 165;

BYTE WindowByte(BYTE reg) { return PortRead8(static_cast<WORD>(kHwmWindowBase + reg)); }

// The control register is reached through bank 0, so that bank is selected first and the sensor's
// own bank only afterwards; bank 0 is selected again at the end. The OR keeps the other control
// bits.
int32_t ReadEcTemperature(BYTE bank, BYTE reg) {
  EcWriteRegister(kEcBankRegister, 0);
  EcWriteRegister(kEcSensorControl, static_cast<BYTE>(EcReadRegister(kEcSensorControl) | kEcSensorEnable));
  EcWriteRegister(kEcBankRegister, bank);
  const BYTE raw = EcReadRegister(reg);
  EcWriteRegister(kEcBankRegister, 0);
  return EcTemperature(raw);
}

}  // namespace

int32_t HwmWindowTemperature(BYTE raw) {
  // Has to come before the signed conversion, which would turn these codes into -63 to -57
  // degrees.
  if (raw >= kNoSensorFirst && raw <= kNoSensorLast) return kNoTemperature;
  // 0x2D gives 450, and 0xF6, read as -10, gives -100.
  return static_cast<int8_t>(raw) * 10;
}

int32_t EcTemperature(BYTE raw) {
  int32_t celsius = static_cast<int8_t>(raw);
  // 0xD8 reads as -40, above the -50 floor, so it needs its own test. Both cases return -3000,
  // while -50 itself still counts as a reading.
  if (raw == kEcNoSensor || celsius < kEcLowest) celsius = kEcNoReading;
  return celsius * 10;
}

DWORD FanSpeed(DWORD high, DWORD low) {
  // 0x05 and 0xDC give 5 x 256 + 220 = 1500; a result of 164 or less is reported as 0.
  const DWORD speed = high * 256 + low;
  return speed < kSlowestFan ? 0 : speed;
}

// Inputs 0x02, 0x03, 0x07-0x0B and 0x10 count 16 mV, the others 8 mV.
DWORD HwmInputMillivolts(BYTE reg, BYTE raw) {
  switch (reg) {
    case 0x02: case 0x03: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x10:
      return raw * 16u;
    default:
      return raw * 8u;
  }
}

// V = (B + C) x mV / C - A x B / C, each quotient truncated, plus 1 when the
// remainder of ((B + C) x mV - A x B) / C is at least C / 2.
int32_t DividedMillivolts(int64_t millivolts, int64_t a, int64_t b, int64_t c) {
  // A zero divisor returns the input undivided.
  if (c == 0) return static_cast<int32_t>(millivolts);
  int64_t remainder = 0;
  const int64_t scaled = (b + c) * millivolts;
  int64_t volts = DivideS64(scaled, c, &remainder) - DivideS64(a * b, c, &remainder);
  // Run for its remainder alone, which replaces those of the two divisions above. With A = 0, B =
  // 3, C = 4 and 1001 mV, 7007 / 4 gives 1751 with remainder 3, which is at least 2, so the result
  // is 1752.
  DivideS64(scaled - a * b, c, &remainder);
  if (remainder >= DivideS64(c, 2, nullptr)) volts += 1;
  return static_cast<int32_t>(volts);
}

C_TEMPERATURE_SENSOR_ITEM::C_TEMPERATURE_SENSOR_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {
  if (const SENSOR_RECORD* row = FindSensorRecord(descriptor.ItemId)) {
    bank_ = row->Bank;
    register_ = row->Register;
    kind_ = row->SensorKind;
  }
  if (descriptor.ItemId == kCpuTemperatureItem) {
    const int32_t limit = static_cast<int32_t>(GetVariableField(kCpuTempMaxLimit, kPlatformPcdGuid, 0, 1) & 0xFF);
    // A stored limit of 85 gives a default of 850 and a high limit of 1150, the figures the item
    // table starts with.
    descriptor_.Default = 10 * limit;
    descriptor_.HighLimit = 10 * limit + 300;
    descriptor_.Count = 10 * limit - 349;
  }
}

void C_TEMPERATURE_SENSOR_ITEM::GetItem(ITEM_VALUE* value) {
  if (!AcquireGlobalLock(kLockTries)) return;
  int32_t tenths = kNoTemperature;
  switch (kind_) {
    case kSensorHwmWindow:
      tenths = HwmWindowTemperature(WindowByte(register_));
      break;
    case kSensorEc:
      tenths = ReadEcTemperature(bank_, register_);
      break;
    case kSensorPt21:
      tenths = 10 * Pt21Temperature(bank_);
      break;
    default:
      break;  // no row: no reading
  }
  ReleaseGlobalLock();
  value->Value = static_cast<DWORD>(tenths);
  value->Status = kStatusDone;
}

C_FAN_SPEED_ITEM::C_FAN_SPEED_ITEM(const ITEM_DESCRIPTOR& descriptor, DWORD aerix_offset, DWORD status_offset)
    : C_ITEM(descriptor) {
  if (const SENSOR_RECORD* row = FindSensorRecord(descriptor.ItemId)) {
    bank_ = row->Bank;
    high_register_ = row->Register;
    low_register_ = static_cast<BYTE>(row->Register + 1);
    kind_ = row->SensorKind;
  }
  descriptor_.Minimum = kDefaultFanMinimum;
  const DWORD limit = GetVariableField(kAerixSetupName, kZelkSetupGuid, aerix_offset, 1) & 0xFF;
  // A stored 0 means no minimum, 1 gives 200 and 5 gives 600.
  descriptor_.Minimum = limit == 0 ? 0 : 100 * limit + 100;
  if (status_offset != kNoStatusByte &&
      (GetVariableField(kHwmDeviceStatus, kZelkSetupGuid, status_offset, 1) & 0xFF) == kDeviceAbsent)
    descriptor_.Attributes |= kItemReadOnly;
}

void C_FAN_SPEED_ITEM::GetItem(ITEM_VALUE* value) {
  if (!AcquireGlobalLock(kLockTries)) return;
  DWORD high = 0;
  DWORD low = 0;
  if (kind_ == kSensorHwmWindow) {
    high = WindowByte(high_register_);
    low = WindowByte(low_register_);
  } else if (kind_ == kSensorEc) {
    // high_register_ has two meanings. In a bank other than 0, or at 0xB0 to 0xBE in bank 0, it is
    // the address of the high byte; otherwise it is a fan number that goes into the select
    // register before the speed is read.
    if (bank_ != 0 || (high_register_ >= 0xB0 && high_register_ <= 0xBE)) {
      // The page is left selected; every EC user selects its own first.
      EcWriteRegister(kEcBankRegister, bank_);
      high = EcReadRegister(high_register_);
      low = EcReadRegister(low_register_);
    } else {
      EcWriteRegister(kEcBankRegister, 0);
      EcWriteRegister(kEcFanSelect, high_register_);
      high = EcReadRegister(kEcFanSpeedHigh);
      low = EcReadRegister(kEcFanSpeedLow);
    }
  }
  ReleaseGlobalLock();
  // A sensor kind not handled above reads nothing and ends up here with 0.
  value->Value = FanSpeed(high, low);
  value->Status = kStatusDone;
}

C_VOLTAGE_SENSOR_ITEM::C_VOLTAGE_SENSOR_ITEM(const ITEM_DESCRIPTOR& descriptor) : C_ITEM(descriptor) {
  if (const SENSOR_RECORD* row = FindSensorRecord(descriptor.ItemId)) {
    divider_offset_ = row->DividerOffset;
    divider_top_ = row->DividerTop;
    divider_bottom_ = row->DividerBottom;
    register_ = row->Register;
    kind_ = row->SensorKind;
  }
}

void C_VOLTAGE_SENSOR_ITEM::GetItem(ITEM_VALUE* value) {
  if (!AcquireGlobalLock(kLockTries)) return;
  const BYTE raw = WindowByte(register_);
  ReleaseGlobalLock();
  const DWORD millivolts = HwmInputMillivolts(register_, raw);
  int32_t reading = static_cast<int32_t>(millivolts);
  // Both zero means the input has no divider and is reported as measured.
  if (divider_top_ != 0 || divider_bottom_ != 0)
    reading = DividedMillivolts(millivolts, divider_offset_, divider_top_, divider_bottom_);
  value->Value = static_cast<DWORD>(reading);
  value->Status = kStatusDone;
}
