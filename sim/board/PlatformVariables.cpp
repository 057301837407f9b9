/*
 * Fills a variable store with default platform records and gives access to little-endian fields
 * inside stored variables. Seeding builds each record as a zeroed byte vector, patches the few
 * bytes that differ, and stores it only where the name and GUID are still absent, so values from
 * an earlier run survive. The field writer works on records that already exist, so seeding has to
 * come first for those it creates.
 */
#include "sim/board/PlatformVariables.h"

#include "sim/devices/smu/Smu.h"
#include "sim/oem/BoardVariables.h"

namespace sim {

namespace {

void Put(std::vector<uint8_t>& data, uint32_t offset, uint32_t size, uint32_t value) {
  // Bytes past the end are dropped, never appended: value 0x1234 with size 2 at offset 3 stores
  // 0x34 at 3 and 0x12 at 4.
  for (uint32_t i = 0; i < size && offset + i < data.size(); ++i) data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void CreateIfMissing(oem::VariableStoreBackend& store, const char16_t* name, const oem::VariableGuid& guid,
                     std::vector<uint8_t> data) {
  if (!store.Get(name, guid)) store.Set(name, guid, data);
}

}  // namespace

void SeedPlatformVariables(oem::VariableStoreBackend& store) {
  std::vector<uint8_t> auto_detect(kAutoDetectDataSize, 0);
  // The 64-bit table address is split into two 32-bit halves, each at its own offset.
  Put(auto_detect, kAutoDetectMetricsLow, 4, static_cast<uint32_t>(smu::kMetricsTableAddress));
  Put(auto_detect, kAutoDetectMetricsHigh, 4, static_cast<uint32_t>(smu::kMetricsTableAddress >> 32));
  CreateIfMissing(store, oem::kAutoDetectDataName, oem::kZelkSetupGuid, auto_detect);
  CreateIfMissing(store, oem::kOcmrSettingsName, oem::kOcmrSettingsGuid, std::vector<uint8_t>(kOcmrSettingsSize, 0));
  // LED bytes 3 (S0) and 4 (S5): 2 is "on", second flag clear.
  std::vector<uint8_t> led(kSetupLedDataSize, 0);
  led[3] = 2;
  led[4] = 2;
  CreateIfMissing(store, oem::kSetupLedDataName, oem::kZelkSetupGuid, led);
  std::vector<uint8_t> misc(kMiscIcDeviceSize, 0);
  misc[0] = kMiscIcDeviceDefault;
  CreateIfMissing(store, kMiscIcDeviceName, kBoardDeviceGuid, misc);
  // The setup utility's secure-boot record (byte 1 = 1: custom mode); with it the variable
  // store takes authenticated writes and follows the pre-boot phase.
  static constexpr oem::VariableGuid kSecureBootSetupGuid =
      oem::VariableGuid::Make(0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15});
  CreateIfMissing(store, u"SecureBootSetup", kSecureBootSetupGuid, std::vector<uint8_t>(7, 0));
}

bool SetVariableBytes(oem::VariableStoreBackend& store, const char16_t* name, const oem::VariableGuid& guid,
                      uint32_t offset, uint32_t size, uint32_t value) {
  auto data = store.Get(name, guid);
  // Checked here because Put would silently clip the field; a missing variable also fails instead
  // of being created.
  if (!data || offset + size > data->size()) return false;
  Put(*data, offset, size, value);
  return store.Set(name, guid, *data);
}

// Returns 0 for a missing variable, the same as for a stored zero; bytes beyond the data count as
// zero. Size must not exceed 4, the width of the result.
uint32_t VariableBytes(oem::VariableStoreBackend& store, const char16_t* name, const oem::VariableGuid& guid,
                       uint32_t offset, uint32_t size) {
  auto data = store.Get(name, guid);
  uint32_t value = 0;
  if (!data) return 0;
  for (uint32_t i = 0; i < size && offset + i < data->size(); ++i) value |= static_cast<uint32_t>((*data)[offset + i]) << (8 * i);
  return value;
}

}  // namespace sim
