// The board's ACPI tables in machine memory: an ACPI 1.0 RSDP (revision 0,
// 20 bytes) in the BIOS area, an RSDT, an ACPI 2.0 FADT (revision 3, 244
// bytes), a 64-byte FACS and a DSDT whose AML publishes the firmware's
// buffers as named DWORDs (Name (RAMB, <DWord>) and the like).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/MemoryMap.h"

namespace sim {
class Machine;
}

namespace sim::acpi {

// Four ASCII characters read as a little-endian 32-bit value ("FACP" ->
// 0x50434146), the form Windows and the plug-in use for table IDs.
constexpr uint32_t Signature(const char (&text)[5]) {
  return static_cast<uint8_t>(text[0]) | (static_cast<uint8_t>(text[1]) << 8) |
         (static_cast<uint8_t>(text[2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24);
}

// The same for a signature held in a string (its first four characters).
uint32_t SignatureOf(const std::string& text);

struct NamedDword {
  std::string name;  // AML NameSeg, e.g. "RAMA"
  uint32_t value;
};

// A further table listed in the RSDT: a standard 36-byte header with this
// signature followed by payload.
struct ExtraTable {
  std::string signature;  // four characters
  std::vector<uint8_t> payload;
};

struct AcpiOptions {
  bool ramb_present = true;
  uint32_t ramb_address = static_cast<uint32_t>(layout::kRambBuffer);
  // Further Name (XXXX, <DWord>) objects, declared after RAMB in this order.
  // The platform DSDT declares "RAMA" (BootConfigService writes the address
  // of its request buffer into it at start-up).
  std::vector<NamedDword> names = {{"RAMA", 0}};
  // The FADT is listed in the RSDT (first entry) unless this is false.
  bool fadt_in_rsdt = true;
  // The FADT's signature; a test may break it to exercise a search that
  // recognises the FADT by its DSDT pointer instead.
  std::string fadt_signature = "FACP";
  // Listed in the RSDT after the FADT, in this order.
  std::vector<ExtraTable> extra_tables;
};

struct AcpiTableRecord {
  uint32_t signature;
  uint64_t address;
  uint32_t length;
};

// Where the builder put everything. `os_visible` holds the tables an
// operating system finds by walking RSDP -> RSDT -> FADT -> DSDT/FACS, in
// that order; GetSystemFirmwareTable serves these.
struct AcpiTables {
  uint64_t rsdp = 0;
  uint64_t rsdt = 0;
  uint64_t fadt = 0;
  uint64_t facs = 0;
  uint64_t dsdt = 0;
  std::optional<uint32_t> ramb;  // the value of Name (RAMB, ...), if declared
  std::vector<AcpiTableRecord> os_visible;
  std::vector<AcpiTableRecord> extra;  // the ExtraTables, in option order

  const AcpiTableRecord* Find(uint32_t signature) const;
};

// Writes the tables into machine RAM: the RSDP at layout::kRsdpAddress,
// everything else from layout::kAcpiTablesBase. Throws std::invalid_argument
// for malformed options (a name that is no NameSeg, a signature that is not
// four characters) and std::length_error when the tables outgrow their area.
AcpiTables BuildAcpiTables(Machine& machine, const AcpiOptions& options = AcpiOptions());

}  // namespace sim::acpi
