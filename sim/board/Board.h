// The assembled simulated board: the machine with its chipset, the ACPI
// tables, the firmware's "RAMB" mailbox handler over an in-memory variable
// store and, in the 64-bit build, the SMM core on which the firmware modules
// run. Constructing a Board makes it the current machine for VEKIO and the
// kernel32 stand-ins, with their state reset; destroying it unbinds it. One
// Board at a time.
//
// Software SMIs: with the SMM core, the mailbox handler is one more
// software-SMI handler (value 0x90) registered through the core's
// EFI_SMM_SW_DISPATCH2_PROTOCOL, like the modules' own; without it (32-bit
// build) the board routes SMIs to it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/acpi/AcpiTables.h"
#include "sim/devices/smu/Smu.h"
#include "sim/machine/Cpu.h"
#include "sim/devices/BoardDevices.h"
#include "sim/devices/regulators/VrmController.h"
#include "sim/machine/ChipsetDevices.h"
#include "sim/machine/Machine.h"
#include "sim/oem/RambMailbox.h"
#include "sim/oem/VariableStore.h"
#if BOARD_HAS_SMM
#include "sim/devices/usb/BootUsbDriver.h"
#include "sim/devices/usb/UsbBus.h"
#include "sim/oem/BootVariableDriver.h"
#include "sim/oem/BrevaneVariables.h"
#include "sim/board/FirmwareVolumes.h"
#include "sim/oem/DefaultStoreVolume.h"
#include "sim/oem/FlashSmiHandlers.h"
#include "sim/smm/SmmCore.h"
#endif

namespace sim {

namespace serve {
class SelfServedBoard;
}

struct BoardOptions {
  MachineConfig machine;
  // RAMB presence and address, further DSDT names and tables.
  acpi::AcpiOptions acpi;
  // GetProcAddress(kernel32, "GetSystemFirmwareTable") finds the call.
  bool firmware_table_api = true;
  // The OS has enabled the global-lock event (GBL_EN in PM1_EN), as a
  // running ACPI OS does.
  bool global_lock_event_enabled = true;
  // The processor fitted (null: the board's default part).
  const ProcessorModel* processor = nullptr;
  // The variables the firmware creates at boot (sim/board/PlatformVariables.h,
  // sim/board/DeviceSetupVariables.h).
  bool platform_variables = true;
  // Backs the flash part with this file (created from the default image,
  // sim/board/DefaultFlashImage.h, when missing) so that it persists across
  // runs; empty = a fresh default image in memory. A file that cannot be
  // used makes the constructor throw std::runtime_error.
  std::string flash_file;
  // StoreFlags of the variable store's hand-off record (0x02: reset the store
  // to its defaults at the next start; see docs/variable-store.md).
  uint32_t variable_store_flags = 0;
  // The firmware publishes its flash ("ASFH") and variable ("ANVM") buffer
  // descriptors in the DSDT (64-bit board; sim/oem/FlashSmiHandlers.h).
  bool asfh = false;
  bool anvm = false;
  // The platform key HOB payload (what "capsule key" writes: kind GUID, 8 bytes, length, key);
  // empty: no key, and the secure flash service does not start.
  std::vector<uint8_t> platform_key;
};

class Board {
 public:
  explicit Board(const BoardOptions& options = BoardOptions());
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Machine& machine() { return *machine_; }
  Chipset& chipset() { return machine_->Chip(); }
  // EC, Super I/O, hardware monitor, GPIO, SMBus and their devices.
  devices::BoardDevices& devices() { return *devices_; }
  // The regulator controller (EC page 4), the BCLK generators and voltage
  // window (EC page 2).
  devices::VrmController& vrm() { return *vrm_; }
  devices::ClockAndWindow& clock_generators() { return *clock_generators_; }
  const acpi::AcpiTables& acpi() const { return acpi_; }
  oem::MemoryVariableStore& variables() { return variables_; }
  oem::RambMailbox& ramb() { return *ramb_; }
  smu::Smu& smu() { return *smu_; }

  // Software SMI commands nobody serves, in arrival order.
  const std::vector<uint8_t>& UnservedSmis() const { return unserved_smis_; }

#if BOARD_HAS_SMM
  smm::SmmCore& smm() { return *smm_; }
  // The USB controllers and the boot-time USB driver that set up Quillon's shared areas.
  usb::UsbBus& usb() { return *usb_; }
  usb::BootUsbDriver& usb_driver() { return *usb_driver_; }
  // The boot-time variable driver stand-in Brevane takes over from, and the
  // firmware volume with the default store (built from the seeded variables).
  oem::BootVariableDriver& boot_variables() { return *boot_variables_; }
  oem::DefaultStoreVolume& default_store() { return *default_store_; }
  // What the mailbox handlers read and write: Brevane once it runs.
  oem::BrevaneVariables& firmware_variables() { return firmware_variables_; }
  // The flash SMIs 0x20..0x24 and the variable SMI 0xEF of the update library.
  oem::FlashSmiHandlers& flash_smis() { return *flash_smis_; }
#endif

 private:
  void InstallSmiSink();
  std::vector<uint8_t> platform_key_;

  std::unique_ptr<Machine> machine_;
  // BOARD_SERVE_SELF=1: served to this process's OS side (sim/serve/SelfServe.h).
  std::unique_ptr<serve::SelfServedBoard> self_served_;
  std::unique_ptr<devices::BoardDevices> devices_;
  devices::VrmController* vrm_ = nullptr;                // owned by the machine
  devices::ClockAndWindow* clock_generators_ = nullptr;  // owned by the machine
  acpi::AcpiTables acpi_;
  oem::MemoryVariableStore variables_;
#if BOARD_HAS_SMM
  oem::BrevaneVariables firmware_variables_{variables_};
#endif
  std::unique_ptr<oem::RambMailbox> ramb_;
  smu::Smu* smu_ = nullptr;  // owned by the machine
  std::vector<uint8_t> unserved_smis_;
#if BOARD_HAS_SMM
  std::unique_ptr<smm::SmmCore> smm_;
  std::unique_ptr<usb::UsbBus> usb_;
  std::unique_ptr<usb::BootUsbDriver> usb_driver_;
  std::unique_ptr<oem::BootVariableDriver> boot_variables_;
  uint32_t variable_store_flags_ = 0;
  std::unique_ptr<oem::DefaultStoreVolume> default_store_;
  std::unique_ptr<FirmwareVolumes> firmware_volumes_;  // the flash's volumes, as the boot phase publishes them
  std::unique_ptr<oem::FlashSmiHandlers> flash_smis_;
#endif
};

}  // namespace sim
