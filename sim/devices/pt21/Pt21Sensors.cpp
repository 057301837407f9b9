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

void Put32(PciEcam::ConfigSpace& space, unsigned offset, uint32_t value) { std::memcpy(&space[offset], &value, 4); }

// A type-1 header: IDs, header type, primary/secondary/subordinate buses.
void Bridge(PciEcam& pci, Pt21Location at, uint32_t id, uint8_t secondary, uint8_t subordinate) {
  PciEcam::ConfigSpace& space = pci.Function(at.bus, at.device, at.function);
  Put32(space, 0x00, id);
  space[0x0E] = 0x01;
  space[0x18] = at.bus;
  space[0x19] = secondary;
  space[0x1A] = subordinate;
}

void SensorFunction(PciEcam& pci, uint8_t bus, uint64_t window) {
  PciEcam::ConfigSpace& space = pci.Function(bus, Pt21Sensors::kSensorDevice, 0);
  Put32(space, 0x00, 0x43F51022);
  Put32(space, 0x20, static_cast<uint32_t>(window));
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
  PciEcam& pci = machine.Chip().pci;
  Bridge(pci, root_port, 0x14831022, kFirstUpstreamBus, kSecondInternalBus);
  Bridge(pci, {kFirstUpstreamBus, 0, 0}, kPt21Id, kFirstInternalBus, kSecondInternalBus);
  SensorFunction(pci, kFirstInternalBus, kFirstWindow);
  Bridge(pci, {kFirstInternalBus, downstream_port, 0}, 0x43F51022, kSecondUpstreamBus, kSecondInternalBus);
  Bridge(pci, {kSecondUpstreamBus, 0, 0}, kPt21Id, kSecondInternalBus, kSecondInternalBus);
  SensorFunction(pci, kSecondInternalBus, kSecondWindow);
  machine.MapMmio(kFirstWindow, Pt21SensorWindow::kSize, &windows_[0]);
  machine.MapMmio(kSecondWindow, Pt21SensorWindow::kSize, &windows_[1]);
}

}  // namespace sim::devices
