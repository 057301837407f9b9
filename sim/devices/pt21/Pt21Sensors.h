// The chipset's two PT21 (PROM21) devices as the temperature path sees
// them: a root-port bridge, the first PT21's upstream port and internal bus
// with the sensor function (device 12) and a downstream port leading to the
// second PT21, which has the same layout. Each sensor function's BAR at
// configuration offset 0x20 points at a 64 KiB window:
//   +0x0000          reads the window's identification byte (0xFF: gone)
//   +0x3000..0x3002  sensor register number, least significant byte first
//   +0x3008          the register's value; register 0x01E520 is the
//                    temperature reading r (C = (10 r - 860) / 11)
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/machine/ChipsetDevices.h"
#include "sim/machine/Machine.h"

namespace sim::devices {

class Pt21SensorWindow : public MmioDevice {
 public:
  static constexpr uint64_t kSize = 0x10000;
  static constexpr uint32_t kTemperatureRegister = 0x01E520;

  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t offset, uint64_t value, unsigned size) override;

  void SetReading(uint8_t raw) { reading_ = raw; }
  // The window reads all ones, as when the device has dropped off the bus.
  void SetGone(bool gone) { gone_ = gone; }
  uint32_t SensorRegister() const { return index_[0] | index_[1] << 8 | index_[2] << 16; }
  // Register numbers the window was read at (+0x3008), in order.
  const std::vector<uint32_t>& Reads() const { return reads_; }
  void ClearRecord() { reads_.clear(); }

 private:
  uint8_t ByteAt(uint64_t offset);
  std::array<uint8_t, 3> index_{};
  uint8_t reading_ = 0;
  bool gone_ = false;
  std::vector<uint32_t> reads_;
};

struct Pt21Location {
  uint8_t bus, device, function;
};

class Pt21Sensors {
 public:
  static constexpr uint32_t kPt21Id = 0x43F41022;  // device 0x43F4, vendor 0x1022
  static constexpr uint8_t kSensorDevice = 12;

  // root_port: the bridge above the first PT21; downstream_port: the device
  // number of the first PT21's port that leads to the second.
  Pt21Sensors(Machine& machine, Pt21Location root_port, uint8_t downstream_port);

  Pt21SensorWindow& First() { return windows_[0]; }
  Pt21SensorWindow& Second() { return windows_[1]; }

  // Where this board has them.
  static constexpr Pt21Location kBoardRootPort = {0, 2, 1};
  static constexpr uint8_t kBoardDownstreamPort = 8;
  static constexpr uint64_t kFirstWindow = 0xF6000000;
  static constexpr uint64_t kSecondWindow = 0xF6100000;

 private:
  std::array<Pt21SensorWindow, 2> windows_;
};

}  // namespace sim::devices
