// Identity of the board's UEFI variables: a UTF-16 name and a vendor GUID.
#pragma once

#include <array>
#include <cstdint>

namespace sim::oem {

// A vendor GUID in the standard UEFI byte layout: Data1 (32-bit), Data2 and
// Data3 (16-bit) little-endian, then the eight bytes of Data4 in order.
struct VariableGuid {
  std::array<uint8_t, 16> bytes{};

  static constexpr VariableGuid Make(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
    VariableGuid g;
    for (int i = 0; i < 4; ++i) g.bytes[i] = static_cast<uint8_t>(d1 >> (8 * i));
    for (int i = 0; i < 2; ++i) g.bytes[4 + i] = static_cast<uint8_t>(d2 >> (8 * i));
    for (int i = 0; i < 2; ++i) g.bytes[6 + i] = static_cast<uint8_t>(d3 >> (8 * i));
    for (int i = 0; i < 8; ++i) g.bytes[8 + i] = d4[i];
    return g;
  }
  friend constexpr bool operator==(const VariableGuid&, const VariableGuid&) = default;
  friend constexpr auto operator<=>(const VariableGuid&, const VariableGuid&) = default;
};

// EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9: the board's setup variables.
inline constexpr VariableGuid kZelkSetupGuid =
    VariableGuid::Make(0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9});
// A3A3B874-7636-4182-BA1E-F52C584494E3: "VARSTORE_OCMR_SETTINGS_NAME".
inline constexpr VariableGuid kOcmrSettingsGuid =
    VariableGuid::Make(0xA3A3B874, 0x7636, 0x4182, {0xBA, 0x1E, 0xF5, 0x2C, 0x58, 0x44, 0x94, 0xE3});

// Variables under kZelkSetupGuid.
inline constexpr const char16_t* kSetupName = u"Setup";
inline constexpr const char16_t* kAerixSetupDataName = u"ZelkAerixSetupData";
inline constexpr const char16_t* kFanSetupFeaturesName = u"ZelkFanSetupFeatures";
inline constexpr const char16_t* kFanSetupFunctionName = u"ZelkFanSetupFunction";
inline constexpr const char16_t* kHwmDeviceStatusName = u"ZelkHwmDeviceStatus";
inline constexpr const char16_t* kAutoDetectDataName = u"AutoDetectData";
inline constexpr const char16_t* kSetupLedDataName = u"SetupLedData";
// The variable under kOcmrSettingsGuid.
inline constexpr const char16_t* kOcmrSettingsName = u"VARSTORE_OCMR_SETTINGS_NAME";

// Size of the "Setup" variable's data.
constexpr uint32_t kSetupSize = 363;

}  // namespace sim::oem
