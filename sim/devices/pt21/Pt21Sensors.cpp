#include "sim/devices/pt21/Pt21Sensors.h"

#include <cstring>

namespace sim::devices {

namespace {

constexpr uint32_t kIndexOffset = 0x3000;
constexpr uint32_t kDataOffset = 0x3008;
constexpr uint8_t kWindowId = 0x21;

// Buses below the root port: first PT21 upstream port, its internal bus,
// the downstream port's bus (second PT21 upstream port), its internal bus.
constexpr uint8_t kFirstUpstreamBus = 0x01;
constexpr uint8_t kFirstInternalBus = 0x02;
constexpr uint8_t kSecondUpstreamBus = 0x03;
constexpr uint8_t kSecondInternalBus = 0x04;

// A type-1 header with its bus numbers as the firmware left them.
pci::Bridge& Bridge(Machine& machine, uint32_t id, uint8_t primary, uint8_t secondary, uint8_t subordinate) {
  auto& bridge = machine.Add<pci::Bridge>(static_cast<uint16_t>(id), static_cast<uint16_t>(id >> 16));
  bridge.SetRaw(pci::kPrimaryBus, primary | secondary << 8 | subordinate << 16, 3);
  return bridge;
}

// The sensor function: its window address at 0x20 as the firmware placed it.
pci::Function& SensorFunction(Machine& machine, uint64_t window) {
  auto& fn = machine.Add<pci::Function>(0x1022, 0x43F5, 0x088000);
  fn.SetRaw(0x20, static_cast<uint32_t>(window), 4);
  return fn;
}

}  // namespace

uint8_t Pt21SensorWindow::ByteAt(uint64_t offset) {
  if (gone_) return 0xFF;
  if (offset == 0) return kWindowId;
  if (offset >= kIndexOffset && offset < kIndexOffset + 3) return index_[offset - kIndexOffset];
  if (offset == kDataOffset) return SensorRegister() == kTemperatureRegister ? reading_ : 0;
  return 0;
}

// Reads are free of side effects (a mapping may read the whole page); the
// record of sensor reads is kept for accesses at the data byte itself.
uint64_t Pt21SensorWindow::Read(uint64_t offset, unsigned size) {
  uint64_t value = 0;
  for (unsigned i = 0; i < size; ++i) value |= static_cast<uint64_t>(ByteAt(offset + i)) << (8 * i);
  if (size == 1 && offset == kDataOffset) reads_.push_back(SensorRegister());
  return value;
}

void Pt21SensorWindow::Write(uint64_t offset, uint64_t value, unsigned size) {
  for (unsigned i = 0; i < size; ++i) {
    const uint64_t at = offset + i;
    if (at >= kIndexOffset && at < kIndexOffset + 3) index_[at - kIndexOffset] = static_cast<uint8_t>(value >> (8 * i));
  }
}

Pt21Sensors::Pt21Sensors(Machine& machine, Pt21Location root_port, uint8_t downstream_port) {
  // Root port -> first PT21 upstream port (bus 1) -> its internal bus 2
  // with the sensor function and the downstream port -> second PT21
  // upstream port (bus 3) -> internal bus 4 with the second sensor function.
  pci::Bridge& root = Bridge(machine, 0x14831022, root_port.bus, kFirstUpstreamBus, kSecondInternalBus);
  pci::Bridge& first = Bridge(machine, kPt21Id, kFirstUpstreamBus, kFirstInternalBus, kSecondInternalBus);
  pci::Bridge& downstream = Bridge(machine, 0x43F51022, kFirstInternalBus, kSecondUpstreamBus, kSecondInternalBus);
  pci::Bridge& second = Bridge(machine, kPt21Id, kSecondUpstreamBus, kSecondInternalBus, kSecondInternalBus);
  first.Attach(kSensorDevice, 0, SensorFunction(machine, kFirstWindow));
  first.Attach(downstream_port, 0, downstream);
  second.Attach(kSensorDevice, 0, SensorFunction(machine, kSecondWindow));
  downstream.Attach(0, 0, second);
  root.Attach(0, 0, first);
  machine.Chip().pci.Attach(root_port.device, root_port.function, root);
  machine.MapMmio(kFirstWindow, Pt21SensorWindow::kSize, &windows_[0]);
  machine.MapMmio(kSecondWindow, Pt21SensorWindow::kSize, &windows_[1]);
}

}  // namespace sim::devices
