// Ports, the SMI register block, MSRs and CPUID through VEKIO.
#include <gtest/gtest.h>

#include "os/include/Cpuid.h"
#include "os/include/Vekio.h"
#include "os/include/WinApi.h"
#include "sim/board/Board.h"
#include "sim/vekio/VekioSim.h"

namespace {

// Drives the VEKIO calls against a simulated board and checks their effect from the board's side:
// CMOS bytes, the PM registers, the I/O log, the SMI sink and per-processor MSRs. The fixture
// builds a fresh board for its tests, and machine is a reference into that board, so board has to
// be declared first. The two tests at the end use no fixture: one needs that no machine exists,
// the other works on the progress records, which are process-wide and are reset around it.
class PortMsrTest : public ::testing::Test {
 protected:
  sim::Board board;
  sim::Machine& machine = board.machine();
};

TEST_F(PortMsrTest, PortAccessBySize) {
  EXPECT_TRUE(SetPortVal(0x70, 0x10, 1));
  EXPECT_TRUE(SetPortVal(0x71, 0x5A, 1));
  EXPECT_EQ(board.chipset().cmos.Byte(0x10), 0x5A);
  DWORD value = 0xFFFFFFFF;
  EXPECT_TRUE(GetPortVal(0x71, &value, 1));
  EXPECT_EQ(value, 0x5Au) << "a byte read is zero-extended";

  // Enable and status sit in adjacent words, so the dword read at 0x800 covers both, and the word
  // read at 0x802 must give the upper half alone.
  board.chipset().pm.enable = 0x0120;
  board.chipset().pm.status = 0x0001;
  EXPECT_TRUE(GetPortVal(0x800, &value, 4));
  EXPECT_EQ(value, 0x01200001u) << "PM1_STS | PM1_EN << 16";
  EXPECT_TRUE(GetPortVal(0x802, &value, 2));
  EXPECT_EQ(value, 0x0120u);

  // A known value in the output shows that a refused size leaves the caller's variable untouched.
  value = 0x1234;
  EXPECT_FALSE(GetPortVal(0x71, &value, 3));
  EXPECT_EQ(value, 0x1234u);
  EXPECT_FALSE(GetPortVal(0x71, nullptr, 1));
  // Emptying the log first means that any entry found afterwards could come only from the refused
  // 8-byte write.
  machine.ClearIoLog();
  EXPECT_FALSE(SetPortVal(0x71, 0, 8));
  EXPECT_TRUE(machine.IoLog().empty());
}

TEST_F(PortMsrTest, SetPortValRegLoadsRegistersBeforeTheSmiAndReturnsAfterIt) {
  std::vector<std::pair<uint8_t, sim::SmiRegisters>> seen;
  // The sink copies the registers while the command is being handled. Reading them after the call
  // returned would not show whether they were loaded in time.
  machine.SetSmiSink([&](uint8_t command) { seen.emplace_back(command, machine.Processor().Registers()); });
  const VEKIO_REGISTER_BLOCK regs = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
  EXPECT_TRUE(SetPortValReg(0xB2, 0x1D, 1, regs));
  ASSERT_EQ(seen.size(), 1u) << "the SMI ran before the call returned";
  EXPECT_EQ(seen[0].first, 0x1D);
  const sim::SmiRegisters& r = seen[0].second;
  EXPECT_EQ(std::vector<uint32_t>({r.eax, r.ebx, r.ecx, r.edx, r.esi, r.edi, r.ebp}),
            std::vector<uint32_t>({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
  EXPECT_FALSE(SetPortValReg(0xB2, 0x1D, 3, regs)) << "a port write of size 3";
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(PortMsrTest, MsrAndCpuidActOnTheAffinitySelectedProcessor) {
  constexpr DWORD kHwcr = 0xC0010015;
  const uint64_t before = machine.Processor().ReadMsrOn(0, kHwcr);
  ASSERT_NE(SetThreadAffinityMask(GetCurrentThread(), 1u << 3), 0u);
  // The new value differs from processor 0's by bit 21 alone. That bit has to start out clear, or
  // the check that processor 0 is unchanged could not expose a write sent to the wrong processor.
  QWORD value = before | (1ull << 21);
  EXPECT_TRUE(VEKIO_WriteMSR(kHwcr, &value));
  EXPECT_EQ(machine.Processor().ReadMsrOn(3, kHwcr), before | (1ull << 21));
  EXPECT_EQ(machine.Processor().ReadMsrOn(0, kHwcr), before);
  machine.Processor().WriteMsrOn(3, 0xC0010064, 0x1234);
  QWORD read = 0;
  EXPECT_TRUE(VEKIO_ReadMSR(0xC0010064, &read));
  EXPECT_EQ(read, 0x1234u);
  EXPECT_FALSE(VEKIO_ReadMSR(0xC0010064, nullptr));

  uint32_t regs[4];
  SimCpuid(1, 0, regs);
  EXPECT_EQ(regs[1] >> 24, 3u) << "initial APIC ID of processor 3";
  SimCpuid(0x80000001, 0, regs);
  EXPECT_EQ(regs[0], machine.Processor().Cpuid(0x80000001, 0).eax);
}

TEST(VekioWithoutMachine, EveryOperationFailsQuietly) {
  // A board left alive by another test would make the calls below succeed, so this precondition
  // stops the test at once.
  ASSERT_EQ(sim::Machine::Current(), nullptr);
  DWORD value;
  QWORD msr = 0;
  HANDLE handle;
  const VEKIO_REGISTER_BLOCK regs = {};
  EXPECT_FALSE(GetPortVal(0x80, &value, 1));
  EXPECT_FALSE(SetPortVal(0x80, 1, 1));
  EXPECT_FALSE(SetPortValReg(0xB2, 0x90, 1, regs));
  EXPECT_EQ(MapPhysToLin(0x1000, 0x1000, &handle), nullptr);
  EXPECT_EQ(AllocatePhysMemory(0x1000, &handle), 0u);
  EXPECT_FALSE(VEKIO_ReadMSR(0x10, &msr));
}

}  // namespace

TEST(VekioProgress, RecordsArriveInOrderWithTheCallersContext) {
  sim::vekio::Reset();
  std::vector<uint8_t> observed;
  sim::vekio::SetProgressObserver([&](const sim::vekio::ProgressReport& r) { observed.push_back(r.command); });
  // The records differ in their last two fields, which come back as checksum and command, so a
  // swapped order shows in both.
  const ProgressRecord first = {0x08000000, 0x1000, 0x1000, 0xFFFF0000, 0x22};
  const ProgressRecord second = {0x08000000, 0x1000, 0x1000, 0x12345678, 0x23};
  EXPECT_TRUE(SEG32_CALLBACK(0xC0FFEE, first));
  EXPECT_TRUE(SEG32_CALLBACK(0xC0FFEE, second));
  const auto& reports = sim::vekio::ProgressReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].context, 0xC0FFEEu);
  EXPECT_EQ(reports[0].checksum, 0xFFFF0000u);
  EXPECT_EQ(reports[1].checksum, 0x12345678u);
  EXPECT_EQ(reports[1].offset, 0x1000u);
  EXPECT_EQ(observed, (std::vector<uint8_t>{0x22, 0x23}));
  sim::vekio::Reset();
  EXPECT_TRUE(sim::vekio::ProgressReports().empty());
}
