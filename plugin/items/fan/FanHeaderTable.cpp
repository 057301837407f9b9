/*
 * Holds the fixed hardware data of the board's fan headers and a bounds-checked lookup by fan
 * index. Rows are found by position, so each must stand at the place its Index gives.
 */
#include "plugin/items/fan/FanHeaderTable.h"

//  Index, Name, HwmBank, FanId, ModeDetectKind, ModeDetectPin, LowSpeedCapable, LowSpeedSwitchKind,
//  ModePinKind, ModePinA, ModePinB
constinit const FAN_HEADER_RECORD FanHeaderTable[kFanHeaderCount] = {
    {0, "CPU Fan", 0x02, 0x00, 0, 12, 2, 2, 2, 5, 6},
    {1, "Chassis Fan 1", 0x01, 0x01, 0, 13, 2, 2, 2, 50, 52},
    {2, "Chassis Fan 1P1", 0xFF, 0x20, 0, 0, 0, 0, 0, 0, 0},
    {3, "Chassis Fan 1P2", 0xFF, 0x21, 0, 0, 0, 0, 0, 0, 0},
    {4, "Chassis Fan 1P3", 0xFF, 0x22, 0, 0, 0, 0, 0, 0, 0},
    {5, "Chassis Fan 2", 0x03, 0x02, 0, 14, 2, 2, 2, 17, 16},
    {6, "Chassis Fan 3", 0x08, 0x03, 0, 15, 2, 2, 2, 34, 46},
    {7, "Chassis Fan 4", 0x09, 0x04, 0, 6, 2, 2, 2, 44, 45},
    {8, "Chassis Fan 5", 0x0A, 0x05, 0, 16, 2, 2, 2, 71, 3},
    {9, "AIO Pump", 0x0B, 0x06, 0, 17, 0, 0, 2, 77, 0},
};

// Index 9 gives the AIO Pump row and 10 gives null, so check the result before use. The row is
// static and must not be freed.
const FAN_HEADER_RECORD* FanHeader(DWORD fan_index) {
  return fan_index < kFanHeaderCount ? &FanHeaderTable[fan_index] : nullptr;
}
