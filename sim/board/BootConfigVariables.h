// The boot configuration the board's firmware sets up at boot: the load
// options and "BootOrder", the legacy device order with the two lists the
// boot-time legacy boot support keeps in memory (and the variables holding
// their addresses), "Setup", the password record, the super-I/O port
// enables and the other setup variables the boot configuration mailbox
// ("RAMA", SMI 0xDA) reads and writes. With the other seeded variables they
// are also the board's defaults ("StdDefaults"), next to "DefaultBootOrder"
// and "DefaultLegacyDevOrder".
#pragma once

#include <cstdint>

#include "sim/oem/BoardVariables.h"
#include "sim/oem/VariableStore.h"

namespace sim {

class Machine;

inline constexpr oem::VariableGuid kGlobalVariableGuid =
    oem::VariableGuid::Make(0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C});
inline constexpr oem::VariableGuid kLegacyDevOrderGuid =
    oem::VariableGuid::Make(0xA56074DB, 0x65FE, 0x45F7, {0xBD, 0x21, 0x2D, 0x2B, 0xDD, 0x8E, 0x96, 0x52});
inline constexpr oem::VariableGuid kLegacyGroupMappingGuid =
    oem::VariableGuid::Make(0xF2AF59E7, 0x86C4, 0x4F6E, {0x8F, 0xBF, 0x4D, 0x9A, 0xE6, 0xCB, 0x7F, 0xCF});
inline constexpr oem::VariableGuid kLegacyDevicesGuid =
    oem::VariableGuid::Make(0x5FC52485, 0x15DD, 0x434A, {0x8C, 0x89, 0xC2, 0x65, 0x8A, 0x41, 0xDE, 0xC1});
inline constexpr oem::VariableGuid kLastBootFailedGuid =
    oem::VariableGuid::Make(0xB540A530, 0x6978, 0x4DA7, {0x91, 0xCB, 0x72, 0x07, 0xD7, 0x64, 0xD2, 0x62});
inline constexpr oem::VariableGuid kOemAssignedBootOrderGuid =
    oem::VariableGuid::Make(0xECC7CD10, 0xA59D, 0x4812, {0x9A, 0x57, 0x6E, 0x36, 0x49, 0x85, 0x7F, 0xD3});
inline constexpr oem::VariableGuid kDefaultBootOrderGuid =
    oem::VariableGuid::Make(0x45CF35F6, 0x0D6E, 0x4D04, {0x85, 0x6A, 0x03, 0x70, 0xA5, 0xB1, 0x6F, 0x53});
inline constexpr oem::VariableGuid kDefaultLegacyDevOrderGuid =
    oem::VariableGuid::Make(0x3C4EAD08, 0x45AE, 0x4315, {0x8D, 0x15, 0xA6, 0x0E, 0xAA, 0x8C, 0xAF, 0x69});
inline constexpr oem::VariableGuid kPasswordRecordGuid =
    oem::VariableGuid::Make(0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34});
inline constexpr oem::VariableGuid kSuperIoSetupGuid =
    oem::VariableGuid::Make(0x560BF58A, 0x1E0D, 0x4D7E, {0x95, 0x3F, 0x29, 0x80, 0xA2, 0x61, 0xE0, 0x31});
inline constexpr oem::VariableGuid kNetworkStackGuid =
    oem::VariableGuid::Make(0xD1405D16, 0x7AFC, 0x4695, {0xBB, 0x12, 0x41, 0x45, 0x9D, 0x36, 0x95, 0xA2});

constexpr uint32_t kSetupSize = 363;
constexpr uint32_t kPasswordRecordSize = 81;

// The default boot configuration (what a test or boardsim may expect).
namespace boot_defaults {
// "BootOrder": two UEFI options, then the three legacy groups (their
// option numbers are the group keys of the group mapping list).
inline constexpr uint16_t kBootOrder[] = {0x0000, 0x0002, 0x0003, 0x0001, 0x0004};
struct LegacyGroup {
  uint16_t key;       // the option standing for the group in "BootOrder"
  uint32_t type;      // BBS device type
  uint16_t first, count;  // device indices first .. first + count - 1
};
inline constexpr LegacyGroup kLegacyGroups[] = {{0x0002, 2, 0, 2}, {0x0003, 3, 2, 1}, {0x0004, 5, 3, 2}};
inline constexpr const char16_t* kLegacyDeviceNames[] = {u"SATA0: HDD 1", u"SATA1: HDD 2", u"SATA2: DVD-RW",
                                                          u"USB: Flash Drive", u"USB: Card Reader"};
}  // namespace boot_defaults

// Creates each of the variables that does not exist yet.
void SeedBootConfigVariables(oem::VariableStoreBackend& store);
// Writes the group mapping list and the device list at
// layout::kLegacyBootLists, as the boot-time legacy boot support does: the
// groups at their places in "LegacyDevOrder" as the NV store in the flash
// keeps it (a reordered one from an earlier run), or in the default order
// when the store has none or one that does not describe the board's groups.
void WriteLegacyBootLists(Machine& machine);

}  // namespace sim
