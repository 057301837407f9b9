// The board's devices behind the plug-in's register protocols, mapped on a
// machine with their power-on values: a CPU at 45 C, fans turning at
// 800-1,500 RPM, every rail within a few percent of its nominal voltage,
// the chipset at 55 C and 50 C.
#pragma once

#include <array>
#include <memory>

#include "sim/devices/ec/EmbeddedController.h"
#include "sim/devices/gpio/ChipsetGpio.h"
#include "sim/devices/gpio/ModeDetectGpio.h"
#include "sim/devices/hwm/HardwareMonitor.h"
#include "sim/devices/pt21/Pt21Sensors.h"
#include "sim/devices/sio/SuperIo.h"
#include "sim/devices/smbus/SmbusController.h"
#include "sim/devices/smbus/SmbusDevices.h"
#include "sim/machine/Machine.h"

namespace sim::devices {

struct BoardDevices {
  explicit BoardDevices(Machine& machine);

  EmbeddedController& ec;
  SuperIo& sio;
  HardwareMonitor& hwm;
  ChipsetGpio& gpio;
  ModeDetectGpio& mode_gpio;
  std::array<SmbusController*, 2> smbus;       // 0xB00, 0xB20
  std::array<VoltageRegulator*, 2> regulator;  // 0x26 on each controller
  std::array<Ddr5Pmic*, Ddr5Pmic::kModules> pmic;  // 0x90..0x96 on controller 0
  Pt21Sensors& pt21;  // below the root port 0:2.1, second PT21 behind port 8

  // Forgets what every device recorded (a long run keeps memory bounded).
  void ClearRecords();
};

// Power-on readings, as data (tests and boardsim refer to them).
namespace defaults {
constexpr int8_t kCpuCelsius = 45;
}  // namespace defaults

}  // namespace sim::devices
