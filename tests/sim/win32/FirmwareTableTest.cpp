// GetSystemFirmwareTable, reached as the Windows code reaches it: through
// LoadLibraryA("kernel32.dll") and GetProcAddress.
#include <gtest/gtest.h>

#include <vector>

#include "os/include/WinApi.h"
#include "sim/board/Board.h"

namespace {

// Checks the firmware table call against the tables in the simulated machine's memory. Lookup
// fetches the function pointer through the loader, and PhysBytes reads the same table directly, so
// the two copies can be compared. A board must exist before the lookup, since its options decide
// whether the call is exported and whether the FADT can be found. The provider constant has its
// first letter in the high byte, the table constants have theirs in the low byte.
constexpr DWORD kAcpi = 0x41435049;  // 'ACPI'
constexpr DWORD kFacp = 0x50434146;  // "FACP" read little-endian
constexpr DWORD kDsdt = 0x54445344;  // "DSDT"

GET_SYSTEM_FIRMWARE_TABLE Lookup() {
  // The step through void (*)() is the generic function pointer form that GCC accepts without a
  // cast-type warning.
  return reinterpret_cast<GET_SYSTEM_FIRMWARE_TABLE>(
      reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryA("kernel32.dll"), "GetSystemFirmwareTable")));
}

std::vector<uint8_t> PhysBytes(sim::Machine& machine, uint64_t pa, size_t length) {
  std::vector<uint8_t> out(length);
  machine.ReadPhys(pa, out.data(), length);
  return out;
}

TEST(FirmwareTableTest, CopiesTablesFromMachineMemory) {
  sim::Board board;
  GET_SYSTEM_FIRMWARE_TABLE get_table = Lookup();
  ASSERT_NE(get_table, nullptr);

  std::vector<uint8_t> buffer(4096, 0xCC);
  const DWORD fadt_size = get_table(kAcpi, kFacp, buffer.data(), 4096);
  EXPECT_EQ(fadt_size, 244u);
  // Cuts off the 0xCC filler behind the 244 copied bytes, which would otherwise break the
  // comparison.
  buffer.resize(fadt_size);
  EXPECT_EQ(buffer, PhysBytes(board.machine(), board.acpi().fadt, fadt_size));

  // The DSDT as it is in memory now, not as it was built.
  const uint32_t dsdt_length = board.machine().ReadPhys32(board.acpi().dsdt + 4);
  // Offset 36 is the first byte after the standard ACPI header, so the length at offset 4 stays
  // valid.
  board.machine().WritePhys32(board.acpi().dsdt + 36, 0x11223344);
  std::vector<uint8_t> dsdt(dsdt_length);
  EXPECT_EQ(get_table(kAcpi, kDsdt, dsdt.data(), dsdt_length), dsdt_length);
  EXPECT_EQ(dsdt, PhysBytes(board.machine(), board.acpi().dsdt, dsdt_length));
}

TEST(FirmwareTableTest, SmallBufferGetsTheNeededSizeAndNoBytes) {
  sim::Board board;
  GET_SYSTEM_FIRMWARE_TABLE get_table = Lookup();
  // One byte short of the 244 needed, the closest size that must still be refused.
  std::vector<uint8_t> buffer(243, 0xCC);
  EXPECT_EQ(get_table(kAcpi, kFacp, buffer.data(), 243), 244u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(243, 0xCC));
  EXPECT_EQ(get_table(kAcpi, kFacp, nullptr, 0), 244u);
}

TEST(FirmwareTableTest, UnknownProviderOrTableGivesZero) {
  sim::Board board;
  GET_SYSTEM_FIRMWARE_TABLE get_table = Lookup();
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(get_table(0x52534D42 /* 'RSMB' */, kFacp, buffer.data(), 4096), 0u);
  EXPECT_EQ(get_table(kAcpi, 0x43495041 /* "APIC" */, buffer.data(), 4096), 0u);
}

TEST(FirmwareTableTest, BoardWithoutTheCall) {
  sim::BoardOptions options;
  options.firmware_table_api = false;
  sim::Board board(options);
  EXPECT_EQ(Lookup(), nullptr);
  // Shows that the null above comes from the missing export and not from a failed load of the
  // module.
  EXPECT_NE(GetProcAddress(LoadLibraryA("kernel32.dll"), "GetTickCount"), nullptr);
}

TEST(FirmwareTableTest, FadtMissingFromRsdtIsNotFound) {
  sim::BoardOptions options;
  options.acpi.fadt_in_rsdt = false;
  sim::Board board(options);
  std::vector<uint8_t> buffer(4096);
  EXPECT_EQ(Lookup()(kAcpi, kFacp, buffer.data(), 4096), 0u);
}

}  // namespace
