#include "sim/win32/FirmwareTable.h"

#include "sim/machine/Machine.h"
#include "sim/vekio/Client.h"
#include "sim/win32/Win32State.h"

#include <cstring>
#include <string>

namespace sim::win32::detail {

namespace {
// 'ACPI' with the 'A' in the most significant byte, as Windows defines it.
constexpr DWORD kAcpiProvider = 0x41435049;
}  // namespace

// Windows semantics: the result is the table's size; a buffer too small
// (or null) receives nothing and the result tells the size needed; 0 means
// no such provider or table. The bytes come from machine memory at the
// time of the call.
DWORD WINAPI GetSystemFirmwareTable(DWORD provider, DWORD table_id, void* buffer, DWORD size) {
  if (vekio::client::Active()) {
    std::string table;
    if (provider != kAcpiProvider || !vekio::client::FirmwareTable(table_id, &table)) return 0;
    if (buffer && size >= table.size()) std::memcpy(buffer, table.data(), table.size());
    return static_cast<DWORD>(table.size());
  }
  Machine* machine = Machine::Current();
  const State& state = Get();
  if (!machine || provider != kAcpiProvider || !state.acpi) return 0;
  const acpi::AcpiTableRecord* table = state.acpi->Find(table_id);
  if (!table) return 0;
  if (buffer && size >= table->length) machine->ReadPhys(table->address, buffer, table->length);
  return table->length;
}

}  // namespace sim::win32::detail
