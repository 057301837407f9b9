// The firmware variables the board's firmware creates at boot and the
// plug-in's items read and write field by field: "AutoDetectData" (what the
// firmware detected, including where the SMU metrics table lies),
// "VARSTORE_OCMR_SETTINGS_NAME" (overclocking settings), "SetupLedData"
// and "MiscIcDevice" (which regulator drives the Misc rail).
#pragma once

#include <cstdint>

#include "sim/oem/VariableStore.h"

namespace sim {

// 4034591C-48EA-4CDC-864F-E7CB61CFD0F2: the board's device description
// variables ("MiscIcDevice", "Pt21TempPcdItem").
inline constexpr oem::VariableGuid kBoardDeviceGuid =
    oem::VariableGuid::Make(0x4034591C, 0x48EA, 0x4CDC, {0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2});
inline constexpr const char16_t* kMiscIcDeviceName = u"MiscIcDevice";

constexpr uint32_t kAutoDetectDataSize = 0x40;
constexpr uint32_t kOcmrSettingsSize = 0x400;
constexpr uint32_t kSetupLedDataSize = 0x10;
constexpr uint32_t kMiscIcDeviceSize = 0x04;

// "AutoDetectData" offsets of the metrics table address halves.
constexpr uint32_t kAutoDetectMetricsLow = 0x2A;
constexpr uint32_t kAutoDetectMetricsHigh = 0x2E;
// "MiscIcDevice" byte 0 on this board: the Misc rail is in the EC's window.
constexpr uint8_t kMiscIcDeviceDefault = 3;

// Creates each variable that does not exist yet with its boot-time content.
void SeedPlatformVariables(oem::VariableStoreBackend& store);

// One byte / a little-endian field of an existing variable (tests and
// boardsim use these to set a scenario up and to check what was stored).
bool SetVariableBytes(oem::VariableStoreBackend& store, const char16_t* name, const oem::VariableGuid& guid,
                      uint32_t offset, uint32_t size, uint32_t value);
uint32_t VariableBytes(oem::VariableStoreBackend& store, const char16_t* name, const oem::VariableGuid& guid,
                       uint32_t offset, uint32_t size);

}  // namespace sim
