// An OS-side process (32-bit in the linux32 build) against `boardsim serve`:
// VEKIO and the kernel32 calls answered by the served board over the
// socket, RAM shared or copied (BOARD_SERVER_COPY=1), registers trapped.
// Run by with-served-board.sh; without BOARD_SERVER every test is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "os/include/Cpuid.h"
#include "os/include/Vekio.h"
#include "os/include/WinApi.h"
#include "plugin/platform/VariableMailbox.h"
#include "sim/machine/MemoryMap.h"
#include "sim/vekio/Client.h"

namespace {

namespace layout = sim::layout;

// Exercises the port, memory, MSR, CPUID and kernel32 calls of a client process whose answers come
// from a board in another process. SetUp decides for each test whether it is skipped, fails or
// runs. Memory tests write through one mapping and read through a second, or hold a single mapping
// across an SMI. They expect the same results whether RAM is shared or copied, and only the port
// test asks which mode is in use.
class ServedBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable skips the test, but a server that is named and cannot be reached is a
    // failure, so a broken setup does not pass for a skip.
    if (std::getenv("BOARD_SERVER") == nullptr) GTEST_SKIP() << "no BOARD_SERVER (run through with-served-board.sh)";
    ASSERT_TRUE(sim::vekio::client::Active()) << "cannot reach the served board at " << std::getenv("BOARD_SERVER");
  }
  // Only the exact value 1 selects copying; when it is unset or holds anything else, the tests
  // expect shared memory.
  static bool CopyMode() {
    const char* copy = std::getenv("BOARD_SERVER_COPY");
    return copy != nullptr && std::strcmp(copy, "1") == 0;
  }
};

TEST_F(ServedBoard, PortsReachTheBoardsDevices) {
  EXPECT_TRUE(SetPortVal(0x70, 0x40, 1));
  EXPECT_TRUE(SetPortVal(0x71, 0x5A, 1));
  // Port 0x70 selects the register that 0x71 then accesses. It is selected again, so the read does
  // not depend on the index surviving the data write.
  EXPECT_TRUE(SetPortVal(0x70, 0x40, 1));
  DWORD value = 0;
  EXPECT_TRUE(GetPortVal(0x71, &value, 1));
  EXPECT_EQ(value & 0xFF, 0x5Au);
  // Port accesses are 1, 2 or 4 bytes wide, so a size of 3 must be reported as a failure.
  EXPECT_FALSE(GetPortVal(0x71, &value, 3)) << "size 3";
  EXPECT_EQ(sim::vekio::client::SharedMemory(), !CopyMode());
}

TEST_F(ServedBoard, RamIsTheBoardsRamAndSmramIsRefused) {
  HANDLE block = nullptr;
  const VEKIO_PHYS pa = AllocatePhysMemory(0x2000, &block);
  ASSERT_NE(pa, 0u);
  HANDLE first_handle = nullptr, second_handle = nullptr;
  PBYTE first = MapPhysToLin(pa, 0x2000, &first_handle);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[0x1FFF], 0) << "allocations are zeroed";
  // Six bytes, so the terminating zero goes along and the string comparison below has an end.
  std::memcpy(first + 0x1000, "board", 6);
  // A copy reaches the board when it is unmapped (or at the next port write).
  ASSERT_TRUE(UnmapPhysicalMemory(first_handle, first));
  // Maps from the middle of the block: the offset 0x1000 used through the first mapping is offset
  // 0 here.
  PBYTE second = MapPhysToLin(pa + 0x1000, 16, &second_handle);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(second), "board");
  UnmapPhysicalMemory(second_handle, second);
  EXPECT_TRUE(FreePhysMemory(block));

  // Starts as a non-null value, so the null found afterwards shows that the refused call cleared
  // it.
  HANDLE handle = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(MapPhysToLin(static_cast<VEKIO_PHYS>(layout::kSmramBase + 0x1000), 0x100, &handle), nullptr);
  EXPECT_EQ(handle, nullptr);
  // Sixteen bytes of RAM followed by sixteen of SMRAM: a partial overlap is refused as a whole.
  EXPECT_EQ(MapPhysToLin(static_cast<VEKIO_PHYS>(layout::kSmramBase - 0x10), 0x20, &handle), nullptr);
  EXPECT_EQ(MapPhysToLin(0x40000000, 0x1000, &handle), nullptr) << "unclaimed";
}

// The mailbox buffer is held mapped across the SMI: what the process wrote
// reaches the firmware before the port write, and the firmware's answer is
// in the mapping after it.
TEST_F(ServedBoard, AMappingHeldAcrossAnSmiSeesTheFirmwaresAnswer) {
  HANDLE handle = nullptr;
  PBYTE buffer = MapPhysToLin(static_cast<VEKIO_PHYS>(layout::kRambBuffer), sizeof(RAMB_REQUEST), &handle);
  ASSERT_NE(buffer, nullptr);
  RAMB_REQUEST request = {};
  request.Offset = 0;
  request.Size = 1;
  // Any non-zero value would do: the 0 expected below can then come only from the firmware's
  // answer.
  request.Data = 0xDEADBEEF;
  request.Command = kRambGetField;
  const char16_t name[] = u"NoSuchVariable";
  std::memcpy(request.VariableName, name, sizeof name);
  std::memcpy(buffer, &request, sizeof request);
  VEKIO_REGISTER_BLOCK regs = {};
  EXPECT_TRUE(SetPortValReg(layout::kSmiCommandPort, kRambSmiCommand, 1, regs));
  RAMB_REQUEST answer;
  // Read through the same pointer with no new mapping, so the answer must have been brought into
  // the existing one.
  std::memcpy(&answer, buffer, sizeof answer);
  EXPECT_EQ(answer.Data, 0u) << "a get of a missing variable answers 0";
  EXPECT_EQ(answer.Command, kRambGetField);
  UnmapPhysicalMemory(handle, buffer);
}

// The identity window shows the top half of the part the low whole-flash
// window shows; both are read-only views of the served board's flash.
TEST_F(ServedBoard, FlashWindowsShowThePart) {
  HANDLE identity_handle = nullptr, whole_handle = nullptr;
  PBYTE identity = MapPhysToLin(0xFF000000u, 0x1000000, &identity_handle);
  PBYTE whole = MapPhysToLin(0xFE000000u, 0x2000000, &whole_handle);
  ASSERT_NE(identity, nullptr);
  ASSERT_NE(whole, nullptr);
  // The large window starts 16 MiB lower, so its offset 0x1000000 is physical 0xFF000000 again,
  // reached through the other mapping.
  EXPECT_EQ(std::memcmp(identity, whole + 0x1000000, 0x1000000), 0);
  UnmapPhysicalMemory(identity_handle, identity);
  UnmapPhysicalMemory(whole_handle, whole);
}

TEST_F(ServedBoard, RegistersAreReachedThroughTheTrappedMapping) {
  HANDLE handle = nullptr;
  PBYTE page = MapPhysToLin(static_cast<VEKIO_PHYS>(layout::kChipsetAcpiMmioBase), 0x1000, &handle);
  ASSERT_NE(page, nullptr);
  // Volatile, so the compiler has to make each access and cannot answer the read from the value
  // just stored.
  auto* reg = reinterpret_cast<volatile uint32_t*>(page + 0x100);
  *reg = 0xA1B2C3D4;
  EXPECT_EQ(*reg, 0xA1B2C3D4u);
  auto* byte = reinterpret_cast<volatile uint8_t*>(page + 0x101);
  // In little-endian order 0xA1B2C3D4 is stored as D4 C3 B2 A1, so the byte at offset 1 is C3.
  // This checks a narrow access inside a wider register.
  EXPECT_EQ(*byte, 0xC3);
  UnmapPhysicalMemory(handle, page);
}

TEST_F(ServedBoard, MsrsAndCpuidFollowTheProcessorTheThreadRunsOn) {
  uint32_t regs[4];
  SimCpuid(0, 0, regs);
  char vendor[13] = {};
  // CPUID leaf 0 returns the vendor text in the order EBX, EDX, ECX, hence indexes 1, 3, 2. The
  // thirteenth byte stays zero and ends the string.
  std::memcpy(vendor, &regs[1], 4);
  std::memcpy(vendor + 4, &regs[3], 4);
  std::memcpy(vendor + 8, &regs[2], 4);
  EXPECT_STREQ(vendor, "AuthenticAMD");
  // The mask has one bit per processor, so 1 << 3 is processor 3. The call returns the previous
  // mask, and 0 means it failed.
  ASSERT_NE(SetThreadAffinityMask(GetCurrentThread(), 1u << 3), 0u);
  SimCpuid(1, 0, regs);
  EXPECT_EQ(regs[1] >> 24, 3u) << "initial APIC ID of processor 3";
  constexpr DWORD kMsr = 0xC0010064;
  QWORD value = 0x1234;
  EXPECT_TRUE(VEKIO_WriteMSR(kMsr, &value));
  QWORD read = 0;
  EXPECT_TRUE(VEKIO_ReadMSR(kMsr, &read));
  EXPECT_EQ(read, 0x1234u);
  // The same register is read again after moving the thread; the value written on processor 3 must
  // not appear here.
  ASSERT_NE(SetThreadAffinityMask(GetCurrentThread(), 1u), 0u);
  EXPECT_TRUE(VEKIO_ReadMSR(kMsr, &read));
  EXPECT_NE(read, 0x1234u) << "processor 0 has its own MSR";
}

TEST_F(ServedBoard, TablesAndTimeComeFromTheBoard) {
  auto get_table = reinterpret_cast<GET_SYSTEM_FIRMWARE_TABLE>(
      reinterpret_cast<void (*)()>(GetProcAddress(LoadLibraryA("kernel32.dll"), "GetSystemFirmwareTable")));
  ASSERT_NE(get_table, nullptr);
  // With no buffer, the call returns the size needed. The provider has its first letter in the
  // high byte, while the table ID is the signature as read from memory in little-endian order.
  const DWORD size = get_table(0x41435049, 0x50434146, nullptr, 0);  // 'ACPI', "FACP"
  // An ACPI table header alone is 36 bytes, so the table must have a body as well.
  ASSERT_GT(size, 36u);
  std::vector<uint8_t> fadt(size);
  EXPECT_EQ(get_table(0x41435049, 0x50434146, fadt.data(), size), size);
  EXPECT_EQ(std::memcmp(fadt.data(), "FACP", 4), 0);
  EXPECT_EQ(get_table(0x41435049, 0x454E4F4E, nullptr, 0), 0u) << "no such table";

  const DWORD before = GetTickCount();
  Sleep(25);
  const DWORD after = GetTickCount();
  // Unsigned subtraction gives the right difference even if the tick count wraps between the two
  // reads.
  EXPECT_GE(after - before, 25u);
  EXPECT_LT(after - before, 30u);
}

}  // namespace
