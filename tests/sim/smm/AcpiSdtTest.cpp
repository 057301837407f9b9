// EFI_ACPI_SDT_PROTOCOL lists the tables the board wrote, in RSDT order,
// as the memory holds them now.
#include <gtest/gtest.h>

#include "sim/acpi/AcpiTables.h"
#include "sim/machine/Machine.h"
#include "sim/smm/SmmCore.h"
#include "uefi/AcpiSdt.h"

namespace {

TEST(AcpiSdt, ListsTheRsdtTablesInOrder) {
  sim::Machine machine;
  sim::acpi::AcpiOptions options;
  // A second table beside the FADT, so that there is an order to check.
  options.extra_tables.push_back({"SSDT", {1, 2, 3}});
  const sim::acpi::AcpiTables tables = sim::acpi::BuildAcpiTables(machine, options);
  sim::smm::SmmCore core(machine);
  void* interface = nullptr;
  ASSERT_EQ(core.BootProtocols().Locate(&gEfiAcpiSdtProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  auto* sdt = static_cast<EFI_ACPI_SDT_PROTOCOL*>(interface);

  std::vector<uint64_t> seen;
  EFI_ACPI_SDT_HEADER* table = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN key = 0;
  // The first failing index ends the loop, so running past the end must be an error: indexes 0 and
  // 1 succeed and 2 stops it.
  for (UINTN i = 0; sdt->GetAcpiTable(i, &table, &version, &key) == EFI_SUCCESS; ++i) {
    // The protocol hands out pointers, while the builder reports physical addresses.
    seen.push_back(core.PhysicalAddress(table));
    if (table->Signature == sim::acpi::Signature("FACP")) EXPECT_EQ(version, EFI_ACPI_TABLE_VERSION_2_0);  // revision 3
    // Keys are the index plus one, so no table has key 0.
    EXPECT_EQ(key, i + 1);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], tables.fadt);
  EXPECT_EQ(seen[1], tables.extra[0].address);
  EXPECT_EQ(sdt->GetAcpiTable(2, &table, &version, &key), EFI_NOT_FOUND);
  EXPECT_EQ(sdt->GetAcpiTable(0, nullptr, &version, &key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(sdt->OpenSdt(1, nullptr), EFI_UNSUPPORTED);
}

// With no tables built the protocol is still installed; it reports an empty list, so the first
// index already answers EFI_NOT_FOUND.
TEST(AcpiSdt, NoTablesWithoutAnRsdp) {
  sim::Machine machine;
  sim::smm::SmmCore core(machine);
  void* interface = nullptr;
  ASSERT_EQ(core.BootProtocols().Locate(&gEfiAcpiSdtProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  auto* sdt = static_cast<EFI_ACPI_SDT_PROTOCOL*>(interface);
  EFI_ACPI_SDT_HEADER* table = nullptr;
  EFI_ACPI_TABLE_VERSION version = 0;
  UINTN key = 0;
  EXPECT_EQ(sdt->GetAcpiTable(0, &table, &version, &key), EFI_NOT_FOUND);
}

}  // namespace
