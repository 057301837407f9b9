// The board's modules start on the simulated SMM core through ModuleEntry,
// in the platform order, and share one registry.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "sim/devices/usb/BootUsbDriver.h"
#include "sim/machine/Machine.h"
#include "sim/oem/BootVariableDriver.h"
#include "sim/smm/PlatformOrder.h"
#include "sim/smm/SmmCore.h"
#include "uefi/SharedGuids.h"

namespace {

bool Built(const char* name) { return std::filesystem::exists(sim::smm::SmmCore::ModulePath(name)); }

class ModuleStart : public ::testing::TestWithParam<const char*> {};

TEST_P(ModuleStart, StartsAloneAndInstallsTheRegistry) {
  if (!Built(GetParam())) GTEST_SKIP() << GetParam() << " is not built in this tree";
  sim::Machine machine;
  sim::smm::SmmCore core(machine);
  // Quillon works on the shared areas of the boot-time USB driver.
  sim::usb::UsbBus usb(machine, &core);
  sim::usb::BootUsbDriver usb_driver(core, usb);
  sim::oem::BootVariableDriver boot(core);  // Brevane takes over from it
  EXPECT_EQ(core.LoadModule(GetParam()), EFI_SUCCESS);
  EXPECT_TRUE(core.Modules().back().resident);
  EXPECT_EQ(core.BootProtocols().HandlesWith(gSharedDataRegistryProtocolGuid).size(), 1u);
}

// Without the boot-time USB driver's shared areas Quillon does not stay.
TEST(ModuleStartQuillon, WithoutSharedAreasEndsUnsupported) {
  if (!Built("Quillon")) GTEST_SKIP();
  sim::Machine machine;
  sim::smm::SmmCore core(machine);
  EXPECT_EQ(core.LoadModule("Quillon"), EFI_UNSUPPORTED);
  EXPECT_FALSE(core.Modules().back().resident);
}

// BootConfigService builds its defaults cache from the variable area in
// flash at start-up: a bare core has none, and the start fails.
TEST(ModuleStartBootConfig, WithoutTheFlashVariableAreaEndsNotFound) {
  if (!Built("BootConfigService")) GTEST_SKIP();
  sim::Machine machine;
  sim::smm::SmmCore core(machine);
  sim::oem::BootVariableDriver boot(core);
  EXPECT_EQ(core.LoadModule("BootConfigService"), EFI_NOT_FOUND);
  EXPECT_FALSE(core.Modules().back().resident);
}

// Ostrel needs SignatureVerifier's service and the platform key (tests/firmware/secure_flash).
INSTANTIATE_TEST_SUITE_P(Skeletons, ModuleStart,
                         ::testing::Values("Brevane", "SetupNameTable", "Quillon"),
                         [](const auto& info) { return std::string(info.param); });

TEST(PlatformStart, AllModulesInOrderShareOneRegistry) {
  sim::Machine machine;
  sim::smm::SmmCore core(machine);
  sim::usb::UsbBus usb(machine, &core);
  sim::usb::BootUsbDriver usb_driver(core, usb);
  sim::oem::BootVariableDriver boot(core);
  // The platform key HOB (an RSA-2048 modulus) without which the secure flash service stops.
  const EFI_GUID rsa2048 = {0x3C5766E8, 0x269C, 0x4E34, {0xAA, 0x14, 0xED, 0x77, 0x6E, 0x85, 0xB3, 0xB6}};
  core.Hobs().AddPlatformKey(rsa2048, std::vector<uint8_t>(256, 0xC5));
  std::vector<std::string> present;
  for (const char* name : sim::smm::kPlatformModuleOrder)
    if (Built(name)) present.push_back(name);
  ASSERT_FALSE(present.empty());
  const auto statuses = core.StartModules(present);
  // BootConfigService needs the variable area in flash (see above).
  for (size_t i = 0; i < present.size(); ++i)
    EXPECT_EQ(statuses[i], present[i] == "BootConfigService" ? EFI_NOT_FOUND : EFI_SUCCESS) << present[i];
  EXPECT_EQ(core.BootProtocols().HandlesWith(gSharedDataRegistryProtocolGuid).size(), 1u);
}

// Brevane's profile creates the 64 KiB working arena in SMRAM (its stores,
// scratch buffers, name index and lock list come on top); a module without
// that step (SetupNameTable) takes only its SMRAM map.
TEST(PlatformStart, ProfilesDecideTheModuleSpecificSteps) {
  for (const auto& [name, at_least, below] :
       {std::tuple{"Brevane", 0x10000ull, 0x200000ull}, std::tuple{"SetupNameTable", 0ull, 0x1000ull}}) {
    if (!Built(name)) continue;
    sim::Machine machine;
    sim::smm::SmmCore core(machine);
    sim::oem::BootVariableDriver boot(core);
    ASSERT_EQ(core.LoadModule(name), EFI_SUCCESS);
    EXPECT_GE(core.SmramPool().BytesInUse(), at_least) << name;
    EXPECT_LT(core.SmramPool().BytesInUse(), below) << name;
  }
}

// firmware_module(): the image exports ModuleEntry and nothing of its
// runtime; starting the same image twice is refused.
TEST(ModuleImage, ExportsOnlyTheEntryPoint) {
  if (!Built("SetupNameTable")) GTEST_SKIP();
  const std::string path = sim::smm::SmmCore::ModulePath("SetupNameTable");
  sim::Machine machine;
  sim::smm::SmmCore core(machine);
  ASSERT_EQ(core.LoadModule("SetupNameTable"), EFI_SUCCESS);
  EXPECT_EQ(core.LoadModule(path), EFI_ALREADY_STARTED);
  void* image = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  ASSERT_NE(image, nullptr);
  EXPECT_NE(dlsym(image, "ModuleEntry"), nullptr);
  for (const char* internal : {"gModule", "gModuleProfile", "gJumpShadowStackEnabled", "SetJump"})
    EXPECT_EQ(dlsym(image, internal), nullptr) << internal;
  dlclose(image);
}

}  // namespace
