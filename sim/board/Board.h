// The assembled simulated board as the OS side sees it: the machine with
// its chipset, the ACPI tables, and the firmware's "RAMB" mailbox handler
// over an in-memory variable store. Constructing a Board makes it the
// current machine for VEKIO and the kernel32 stand-ins, with their state
// reset; destroying it unbinds it. One Board at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/acpi/AcpiTables.h"
#include "sim/machine/ChipsetDevices.h"
#include "sim/machine/Machine.h"
#include "sim/oem/RambMailbox.h"
#include "sim/oem/VariableStore.h"

namespace sim {

struct BoardOptions {
  MachineConfig machine;
  // RAMB presence and address, further DSDT names and tables.
  acpi::AcpiOptions acpi;
  // GetProcAddress(kernel32, "GetSystemFirmwareTable") finds the call.
  bool firmware_table_api = true;
  // The OS has enabled the global-lock event (GBL_EN in PM1_EN), as a
  // running ACPI OS does.
  bool global_lock_event_enabled = true;
};

class Board {
 public:
  explicit Board(const BoardOptions& options = BoardOptions());
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Machine& machine() { return *machine_; }
  Chipset& chipset() { return machine_->Chip(); }
  const acpi::AcpiTables& acpi() const { return acpi_; }
  oem::MemoryVariableStore& variables() { return variables_; }
  oem::RambMailbox& ramb() { return *ramb_; }

  // Software SMI commands nobody serves, in arrival order.
  const std::vector<uint8_t>& UnservedSmis() const { return unserved_smis_; }

 private:
  void InstallSmiSink();

  std::unique_ptr<Machine> machine_;
  acpi::AcpiTables acpi_;
  oem::MemoryVariableStore variables_;
  std::unique_ptr<oem::RambMailbox> ramb_;
  std::vector<uint8_t> unserved_smis_;
};

}  // namespace sim
