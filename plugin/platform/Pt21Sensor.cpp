/*
 * Follows PCI bridges from a location stored in a firmware variable to a sensor function and reads
 * a temperature through its memory window. A zero enable field ends the call early. Otherwise each
 * bridge's secondary bus number leads to the next bus, the BAR gives the window base, and an
 * indexed read yields the raw value to convert.
 */
#include "plugin/platform/Pt21Sensor.h"

#include "plugin/platform/Registers.h"
#include "plugin/platform/VariableMailbox.h"

namespace {

// 4034591C-48EA-4CDC-864F-E7CB61CFD0F2
constexpr BYTE kPlatformPcdGuid[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                                       0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};
constinit const char16_t kPt21TempPcdItem[] = u"Pt21TempPcdItem";

// "Pt21TempPcdItem": +0 enable (4 bytes), +4 upstream bridge location
// (bus bits 20-27, device 15-19, function 12-14), +8 downstream port (1 byte).
constexpr DWORD kEnableOffset = 0;
constexpr DWORD kLocationOffset = 4;
constexpr DWORD kPortOffset = 8;

constexpr WORD kSecondaryBus = 0x19;
constexpr WORD kSensorBar = 0x20;
constexpr BYTE kSensorDevice = 12;
constexpr DWORD kPt21Id = 0x43F41022;  // device and vendor ID of a PT21 upstream port
constexpr DWORD kDirectPath = 1;

// Sensor window: the register number goes to +0x3000..+0x3002 (least
// significant byte first), the reading comes from +0x3008.
constexpr DWORD kIndexOffset = 0x3000;
constexpr DWORD kDataOffset = 0x3008;
constexpr DWORD kTemperatureRegister = 0x01E520;
constexpr DWORD kReadings = 2;
constexpr BYTE kFloorReading = 85;

// A failed configuration read leaves the preset value, so the result is then bus 0.
BYTE SecondaryBus(BYTE bus, BYTE device, BYTE function) {
  BYTE value = 0;
  PciConfigRead8(bus, device, function, kSecondaryBus, &value);
  return value;
}

}  // namespace

int32_t Pt21Temperature(DWORD selector) {
  if (GetVariableField(kPt21TempPcdItem, kPlatformPcdGuid, kEnableOffset, 4) == 0) return 0;
  const DWORD location = GetVariableField(kPt21TempPcdItem, kPlatformPcdGuid, kLocationOffset, 4);
  BYTE port = static_cast<BYTE>(GetVariableField(kPt21TempPcdItem, kPlatformPcdGuid, kPortOffset, 1));

  // Location 0x00209000 names bus 2, device 1, function 1.
  const BYTE b1 = SecondaryBus(static_cast<BYTE>(location >> 20), (location >> 15) & 0x1F, (location >> 12) & 0x07);
  const BYTE b2 = SecondaryBus(b1, 0, 0);
  DWORD bar = 0;
  if (selector == kDirectPath) {
    PciConfigRead32(b2, kSensorDevice, 0, kSensorBar, &bar);
  } else {
    if (port == 15) port = 8;
    const BYTE b3 = SecondaryBus(b2, port, 0);
    DWORD id = 0;
    PciConfigRead32(b3, 0, 0, 0, &id);
    // Something else may sit behind the downstream port, so the walk goes on only when the ID
    // matches.
    if (id != kPt21Id) return 0;
    const BYTE b4 = SecondaryBus(b3, 0, 0);
    PciConfigRead32(b4, kSensorDevice, 0, kSensorBar, &bar);
  }

  // Clearing the low 16 bits drops the BAR's flag bits from the address.
  const DWORD base = bar & 0xFFFF0000;
  // Presetting 0xFF makes a window that cannot be mapped count as absent too.
  BYTE probe = 0xFF;
  MmioRead8(base, &probe);
  if (probe == 0xFF) return kPt21WindowAbsent;
  for (DWORD i = 0; i < kReadings; ++i) {
    // The bytes sent are 0x20, 0xE5, 0x01, and they must be in place before the data register is
    // read.
    for (DWORD b = 0; b < 3; ++b) MmioWrite8(base + kIndexOffset + b, static_cast<BYTE>(kTemperatureRegister >> (8 * b)));
    BYTE reading = 0;
    MmioRead8(base + kDataOffset, &reading);
    // Integer conversion to degrees: 86 gives 0 and 130 gives 440 / 11 = 40. A reading of 85 or
    // less is retried once, then reported as 0.
    if (reading > kFloorReading) return (static_cast<int32_t>(reading) * 10 - 860) / 11;
  }
  return 0;
}
