// The setup variables the board's firmware creates at boot for the fan
// headers, the hardware monitor and the chipset temperature sensor, with
// their default contents (with the other boot-time variables, when
// BoardOptions::platform_variables is set).
#pragma once

#include <cstdint>

#include "sim/board/PlatformVariables.h"
#include "sim/devices/pt21/Pt21Sensors.h"
#include "sim/oem/BoardVariables.h"
#include "sim/oem/VariableStore.h"

namespace sim {

// Under kBoardDeviceGuid.
inline constexpr const char16_t* kCpuTempMaxLimitName = u"CpuTempMaxLimit";
inline constexpr const char16_t* kPt21TempPcdItemName = u"Pt21TempPcdItem";

// "ZelkAerixSetupData": ten fan blocks of 29 bytes.
constexpr uint32_t kAerixFanBlockSize = 29;
constexpr uint32_t kAerixFanBlocks = 10;

namespace setup_defaults {
constexpr uint8_t kCpuTempMaxLimit = 95;    // degrees C
constexpr uint8_t kFanLowSpeedLimit = 2;    // Minimum = 100 x 2 + 100 RPM
// PCI location of the bridge above the chipset's first PT21 (bus << 20 |
// device << 15 | function << 12) and the downstream port of the second.
constexpr uint32_t kPt21UpstreamBridge = uint32_t{devices::Pt21Sensors::kBoardRootPort.bus} << 20 |
                                         uint32_t{devices::Pt21Sensors::kBoardRootPort.device} << 15 |
                                         uint32_t{devices::Pt21Sensors::kBoardRootPort.function} << 12;
constexpr uint8_t kPt21DownstreamPort = devices::Pt21Sensors::kBoardDownstreamPort;
}  // namespace setup_defaults

// Creates each of them that does not exist yet.
void SeedDeviceSetupVariables(oem::VariableStoreBackend& store);

}  // namespace sim
