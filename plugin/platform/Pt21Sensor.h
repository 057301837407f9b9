// The temperature sensor of the chipset's PT21 (PROM21) devices, reached
// through PCI configuration space: the bridge named by the firmware
// variable "Pt21TempPcdItem", the secondary buses below it and the sensor
// window behind the function's BAR.
#pragma once

#include "os/include/WinApi.h"

// Temperature in C in the low byte; 0 when not available, -300 when the
// sensor window reads 0xFF.
int32_t Pt21Temperature(DWORD selector);

constexpr int32_t kPt21WindowAbsent = -300;
