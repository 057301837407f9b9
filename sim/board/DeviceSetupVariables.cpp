#include "sim/board/DeviceSetupVariables.h"

#include <vector>

namespace sim {

namespace {

void PutLe32(std::vector<uint8_t>& data, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Create(oem::VariableStoreBackend& store, const char16_t* name, const oem::VariableGuid& guid,
            const std::vector<uint8_t>& data) {
  if (!store.Get(name, guid)) store.Set(name, guid, data);
}

}  // namespace

void SeedDeviceSetupVariables(oem::VariableStoreBackend& store) {
  using namespace setup_defaults;
  using namespace oem;
  // Fan blocks: byte 0 control mode (0 = detect), byte 7 low-speed limit.
  // The AIO pump (block 6) has no low-speed limit.
  std::vector<uint8_t> aerix(kAerixFanBlockSize * kAerixFanBlocks, 0);
  for (uint32_t k = 0; k < kAerixFanBlocks; ++k) aerix[k * kAerixFanBlockSize + 7] = k == 6 ? 0 : kFanLowSpeedLimit;
  Create(store, kAerixSetupDataName, kZelkSetupGuid, aerix);
  // Detected mode per header: 1 (PWM) everywhere.
  Create(store, kFanSetupFeaturesName, kZelkSetupGuid, std::vector<uint8_t>(7, 1));
  Create(store, kFanSetupFunctionName, kZelkSetupGuid, std::vector<uint8_t>(4, 0));
  // Every monitored device present (2 would mark one absent).
  Create(store, kHwmDeviceStatusName, kZelkSetupGuid, std::vector<uint8_t>(32, 0));
  Create(store, kCpuTempMaxLimitName, kBoardDeviceGuid, std::vector<uint8_t>{kCpuTempMaxLimit});
  // Enable (4 bytes), upstream bridge location (4 bytes), downstream port (1 byte).
  std::vector<uint8_t> pt21(9, 0);
  PutLe32(pt21, 0, 1);
  PutLe32(pt21, 4, kPt21UpstreamBridge);
  pt21[8] = kPt21DownstreamPort;
  Create(store, kPt21TempPcdItemName, kBoardDeviceGuid, pt21);
}

}  // namespace sim
