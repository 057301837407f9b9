#include "sim/board/Board.h"

#include <stdexcept>

#include "sim/board/BootConfigVariables.h"
#include "sim/board/DefaultFlashImage.h"
#include "sim/board/DeviceSetupVariables.h"
#include "sim/board/PlatformVariables.h"
#include "sim/serve/SelfServe.h"
#include "sim/vekio/VekioSim.h"
#include "sim/win32/Win32Sim.h"

namespace sim {

Board::Board(const BoardOptions& options)
    : machine_(std::make_unique<Machine>(options.machine)),
      devices_(std::make_unique<devices::BoardDevices>(*machine_)) {
  if (options.processor != nullptr) FitProcessor(machine_->Processor(), *options.processor);
  smu_ = &smu::InstallSmu(*machine_);
  const devices::RegulatorBlocks regulators = devices::InstallRegulatorBlocks(*machine_, devices_->ec);
  vrm_ = &regulators.vrm;
  clock_generators_ = &regulators.clock;
  FlashPart& flash = machine_->Flash();
  if (options.flash_file.empty()) {
    flash.Build(BuildDefaultFlashImage);
  } else {
    std::string error;
    if (!flash.UseFile(options.flash_file, BuildDefaultFlashImage, &error)) throw std::runtime_error(error);
  }
#if BOARD_HAS_SMM
  acpi::AcpiOptions acpi_options = options.acpi;
  if (options.asfh) acpi_options.names.push_back(oem::PublishAsfh(*machine_));
  if (options.anvm) acpi_options.names.push_back(oem::PublishAnvm(*machine_));
  acpi_ = acpi::BuildAcpiTables(*machine_, acpi_options);
#else
  acpi_ = acpi::BuildAcpiTables(*machine_, options.acpi);
#endif
  if (options.global_lock_event_enabled) chipset().pm.enable |= AcpiPm::kGblEn;
  // With the name left out of the DSDT the handler still serves the slot;
  // the OS side just cannot find it.
#if BOARD_HAS_SMM
  ramb_ = std::make_unique<oem::RambMailbox>(*machine_, firmware_variables_, options.acpi.ramb_address);
#else
  ramb_ = std::make_unique<oem::RambMailbox>(*machine_, variables_, options.acpi.ramb_address);
#endif
  if (options.platform_variables) {
    SeedPlatformVariables(variables_);
    SeedDeviceSetupVariables(variables_);
    SeedBootConfigVariables(variables_);
    WriteLegacyBootLists(*machine_);
  }

  Machine::SetCurrent(machine_.get());
  vekio::Reset();
  win32::Reset();
  win32::SetAcpiTables(acpi_);
  win32::SetFirmwareTableApiPresent(options.firmware_table_api);
#if BOARD_HAS_SMM
  variable_store_flags_ = options.variable_store_flags;
#endif
  platform_key_ = options.platform_key;
  InstallSmiSink();
  self_served_ = serve::SelfServedBoard::FromEnvironment(*machine_);
}

Board::~Board() {
  self_served_.reset();  // the OS side's connection goes first
#if BOARD_HAS_SMM
  if (smm_) smm_->UnloadAll();  // modules go before the machine they run on
  firmware_variables_.Attach(nullptr);
  flash_smis_.reset();
  default_store_.reset();
  boot_variables_.reset();
  firmware_volumes_.reset();  // its protocol is removed from the core
  smm_.reset();
  usb_driver_.reset();
  usb_.reset();
#endif
  vekio::Reset();
  win32::Reset();
  if (Machine::Current() == machine_.get()) Machine::SetCurrent(nullptr);
}

#if !BOARD_HAS_SMM
// Without an SMM core the board routes software SMIs itself: 0x90 to the
// RAMB mailbox; anything else is recorded and ignored.
void Board::InstallSmiSink() {
  machine_->SetSmiSink([this](uint8_t command) {
    if (command == oem::RambMailbox::kSmiCommand)
      ramb_->HandleSmi();
    else
      unserved_smis_.push_back(command);
  });
}
#endif

}  // namespace sim
