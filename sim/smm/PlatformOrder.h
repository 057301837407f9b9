// The order in which the board starts its firmware modules. Each module is
// started after the ones whose protocols it locates at entry:
//   SignatureVerifier  first: Brevane and Ostrel find SignatureService
//   Brevane            the variable services (SMM runtime-services table)
//   SetupNameTable     before BootConfigService, which finds its protocol
//   BootConfigService  needs Brevane and SetupNameTable
//   Quillon            before Ostrel, which hands USB over to it at soft-off
//   Ostrel             needs SignatureService and the variable services
#pragma once

namespace sim::smm {

inline constexpr const char* kPlatformModuleOrder[] = {
    "SignatureVerifier", "Brevane", "SetupNameTable", "BootConfigService", "Quillon", "Ostrel",
};

}  // namespace sim::smm
