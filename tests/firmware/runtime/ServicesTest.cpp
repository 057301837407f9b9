// Runtime services as a module's own code calls them: HOB and table
// lookups, pool, status codes, InitSmmServices, protocol notifications and
// the module's view of SMRAM and of the buffer-validation service.
#include "tests/firmware/runtime/ProbeFixture.h"
#include "sim/machine/ChipsetDevices.h"
#include "sim/machine/PhysRange.h"
#include "uefi/StatusCode.h"

namespace {

// The two GUIDs differ only in their last byte, so a lookup that compares fewer than all 16 bytes
// would mix them up.
constexpr EFI_GUID kTestGuid = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
constexpr EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 5}};

// The module's PCI configuration accesses go through 0xCF8/0xCFC and reach
// what ECAM shows, the extended space included.
TEST(PciConfig, ThroughTheConfigurationPorts) {
  probe::Board board;
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  sim::pci::Function& fn = board.machine.Chip().pci.AddFunction(0x18, 0, 0x1022, 0x14E0, 0x060000);
  // Both dwords are made writable in full, so that the partial writes below show up in them.
  fn.SetWritable(0x40, 4, 0xFFFFFFFF);
  fn.SetWritable(0x1F0, 4, 0xFFFFFFFF);
  // The low half of the dword at offset 0 is the vendor ID and the high half the device ID. A
  // 2-byte read at offset 2 therefore returns the device ID alone.
  EXPECT_EQ(p->PciRead(0, 0, 0, 0, 4), 0x14D81022u);
  EXPECT_EQ(p->PciRead(0, 0x18, 0, 2, 2), 0x14E0u);
  EXPECT_EQ(p->PciRead(0, 0x18, 1, 0, 4), 0xFFFFFFFFu);  // absent
  p->PciWrite(0, 0x18, 0, 0x42, 0xBEEF, 2);
  p->PciWrite(0, 0x18, 0, 0x41, 0x5A, 1);
  p->PciWrite(0, 0x18, 0, 0x1F0, 0x01020304, 4);
  // The word written at 0x42 lands in bits 31:16 and the byte at 0x41 in bits 15:8. Byte 0x40 was
  // not written and stays 0, which gives 0xBEEF5A00.
  EXPECT_EQ(fn.Raw(0x40, 4), 0xBEEF5A00u);
  // ECAM gives each device 0x8000 bytes per bus, so device 0x18 lies 0xC0000 above the base
  // 0xE0000000. Offset 0x1F0 is added to that.
  EXPECT_EQ(board.machine.MmioRead(0xE00C01F0, 4), 0x01020304u);
  EXPECT_EQ(p->PciRead(0, 0x18, 0, 0x1F3, 1), 0x01u);
  const auto cf8 = board.machine.Events(sim::IoEvent::kPortOut, 0xCF8);
  ASSERT_FALSE(cf8.empty());
  // The last access was the byte read at 0x1F3. Its address is rounded down to the dword 0x1F0:
  // 0x80000000 for enable, 0x01000000 for offset bit 8, 0xC000 for device 0x18 and 0xF0 for the
  // low offset bits.
  EXPECT_EQ(cf8.back().value, 0x8100C0F0u);  // enable, offset bits 11:8 in 27:24, device 0x18
}

TEST(GetNextGuidHob, WalksGuidHobsOfOneNameInOrder) {
  probe::Board board;
  const uint8_t one = 1, two = 2, other = 9;
  board.core.Hobs().AddGuidHob(kTestGuid, &one, 1);
  board.core.Hobs().AddGuidHob(kOtherGuid, &other, 1);
  board.core.Hobs().AddGuidHob(kTestGuid, &two, 1);
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->NextGuidHob(&kTestGuid, nullptr), EFI_INVALID_PARAMETER);
  // The pointer is both input and output. It starts at the head of the list, and each call leaves
  // it on the HOB found; the next call has to step past that one, or the loop below would not end.
  void* hob = p->Context->HobList;
  // Byte 24 is the first payload byte, behind the 8-byte HOB header and the 16-byte GUID.
  std::vector<uint8_t> seen;
  while (p->NextGuidHob(&kTestGuid, &hob) == EFI_SUCCESS) seen.push_back(static_cast<uint8_t*>(hob)[24]);
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2}));
}

TEST(GetNextGuidHob, StopsAtAHobShorterThanItsHeader) {
  probe::Board board;
  // The walk advances by the length field, so a length of 0 would keep it on the same HOB for
  // ever. It gives up instead, and the matching HOB added behind this one is not reached.
  board.core.Hobs().AddRaw({0x04, 0x00, 0x00, 0x00, 0, 0, 0, 0});  // GUID HOB with length 0
  const uint8_t one = 1;
  board.core.Hobs().AddGuidHob(kTestGuid, &one, 1);
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  void* hob = p->Context->HobList;
  EXPECT_EQ(p->NextGuidHob(&kTestGuid, &hob), EFI_NOT_FOUND);
}

TEST(ConfigurationTables, LookupsScanTheSystemAndSmmTables) {
  probe::Board board;
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  int marker = 0;
  // Both tables are installed after the module has started, so the lookups must read the current
  // tables and not a copy taken at start-up.
  board.core.InstallSystemConfigurationTable(kTestGuid, &marker);
  board.core.InstallSmmConfigurationTable(kOtherGuid, &marker);
  void* table = reinterpret_cast<void*>(1);
  EXPECT_EQ(p->SystemTable(&kTestGuid, &table), EFI_SUCCESS);
  EXPECT_EQ(table, &marker);
  EXPECT_EQ(p->SystemTable(&kOtherGuid, &table), EFI_NOT_FOUND);
  // A failed lookup clears the output; the pointer found by the previous call does not survive.
  EXPECT_EQ(table, nullptr);
  // The SMM lookup has no status and reports a miss as null. Neither lookup falls back to the
  // other's table.
  EXPECT_EQ(p->SmmTable(&kOtherGuid), &marker);
  EXPECT_EQ(p->SmmTable(&kTestGuid), nullptr);
}

TEST(FreePool, ReturnsEachBlockToThePoolItCameFrom) {
  probe::Board board;
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  void* smm_block = p->Allocate(100);
  ASSERT_NE(smm_block, nullptr);
  // The addresses are noted while the blocks are live, because the pools are asked about them
  // after the release.
  const uint64_t smm_pa = board.core.PhysicalAddress(smm_block);
  EXPECT_TRUE(sim::IsWhollyInsideSmram(board.machine, smm_pa, 100));
  void* boot_block = nullptr;
  ASSERT_EQ(board.core.BootServices()->AllocatePool(EfiBootServicesData, 64, &boot_block), EFI_SUCCESS);
  const uint64_t boot_pa = board.core.PhysicalAddress(boot_block);
  // Free gets nothing but the pointer, so it has to find out by itself which pool owns the block.
  // Handing a block to the wrong pool would leave it live in its own.
  p->Free(boot_block);
  p->Free(smm_block);
  EXPECT_FALSE(board.core.BootPool().IsLiveBlock(boot_pa));
  EXPECT_FALSE(board.core.SmramPool().IsLiveBlock(smm_pa));
}

TEST(ReportStatusCode, RuntimeProtocolFirstSmmProtocolAfterInitSmmServices) {
  probe::Board board;
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  EXPECT_EQ(p->Report(EFI_PROGRESS_CODE, 0x01020304), EFI_SUCCESS);
  // InitSmm sets InSmm, and from then on reports go through the SMM protocol. The smm flag of the
  // two recorded codes shows the change of route.
  EXPECT_EQ(p->InitSmm(), EFI_SUCCESS);
  EXPECT_TRUE(p->Context->InSmm);
  EXPECT_EQ(p->Report(EFI_ERROR_CODE, 0x05060708), EFI_SUCCESS);
  const auto& codes = board.core.StatusCodes();
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_FALSE(codes[0].smm);
  EXPECT_EQ(codes[0].type, EFI_PROGRESS_CODE);
  EXPECT_EQ(codes[0].value, 0x01020304u);
  EXPECT_TRUE(codes[1].smm);
  EXPECT_EQ(codes[1].type, EFI_ERROR_CODE);
  EXPECT_EQ(codes[1].value, 0x05060708u);
  EXPECT_EQ(codes[1].instance, 0u);
}

TEST(ReportStatusCode, MissingProtocolsAreReported) {
  sim::smm::SmmCoreConfig config;
  config.runtime_status_code = false;
  config.smm_status_code = false;
  probe::Board board(config);
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  EXPECT_EQ(p->Report(EFI_PROGRESS_CODE, 1), EFI_NOT_FOUND);  // the locate error
  // The repeated call shows that a failed locate is not remembered as a success.
  EXPECT_EQ(p->Report(EFI_PROGRESS_CODE, 1), EFI_NOT_FOUND);
  ASSERT_EQ(p->InitSmm(), EFI_SUCCESS);
  EXPECT_EQ(p->Report(EFI_PROGRESS_CODE, 1), EFI_NOT_FOUND);
  EXPECT_TRUE(board.core.StatusCodes().empty());
}

TEST(InitSmmServices, NeedsSmmBase2AndSmm) {
  {
    sim::smm::SmmCoreConfig config;
    config.smm_base2 = false;
    probe::Board board(config);
    // The flag makes the entry routine call InitSmmServices. EFI_SUCCESS is configured as the
    // entry status, so the EFI_NOT_FOUND seen below comes from that call.
    board.Configure(EFI_SUCCESS, 0, PROBE_INIT_SMM_SERVICES);
    EFI_STATUS status = 0;
    board.Start("RuntimeProbeA", &status);
    EXPECT_EQ(status, EFI_NOT_FOUND);
  }
  {
    sim::smm::SmmCoreConfig config;
    // Here SmmBase2 exists but answers that the processor is not in SMM. The module still
    // publishes its protocol, with InSmm false.
    config.in_smm = false;
    probe::Board board(config);
    board.Configure(EFI_SUCCESS, 0, PROBE_INIT_SMM_SERVICES);
    RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->Context->InSmm);
  }
}

TEST(CreateProtocolNotifyEvent, FiresOnEveryLaterInstall) {
  probe::Board board;
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  EXPECT_EQ(p->NotifyOn(&kTestGuid), EFI_SUCCESS);
  int a = 0, b = 0;
  EFI_HANDLE h1 = nullptr, h2 = nullptr, h3 = nullptr;
  board.core.BootProtocols().Install(&h1, &kOtherGuid, &a);
  // Neither creating the event nor installing a different GUID counts.
  EXPECT_EQ(*p->NotifyCount, 0u);
  // The two installs use separate handles, and each one fires the event.
  board.core.BootProtocols().Install(&h2, &kTestGuid, &a);
  board.core.BootProtocols().Install(&h3, &kTestGuid, &b);
  EXPECT_EQ(*p->NotifyCount, 2u);
}

TEST(ModuleView, SmramMapMatchesTheMachine) {
  probe::Board board;
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  const MODULE_CONTEXT& m = *p->Context;
  ASSERT_EQ(m.SmramCount, 2u);
  // The descriptors tile SMRAM exactly.
  uint64_t next = board.machine.SmramBase(), total = 0;
  // Each descriptor must begin where the one before it ended, so a gap or an overlap fails here.
  // The total then catches a map that ends too early or too late.
  for (UINTN i = 0; i < m.SmramCount; ++i) {
    EXPECT_EQ(m.SmramMap[i].PhysicalStart, next);
    EXPECT_EQ(m.SmramMap[i].CpuStart, next);
    next += m.SmramMap[i].PhysicalSize;
    total += m.SmramMap[i].PhysicalSize;
  }
  EXPECT_EQ(total, board.machine.SmramSize());
}

struct RangeCase {
  // The name becomes the suffix of the test name, so it must be unique and made of characters that
  // googletest accepts there.
  const char* name;
  UINTN slot;  // 0 outside SMRAM, 1 register window, 2 inside SMRAM
  uint64_t address, length;
  bool passes;
};

class BufferValidation : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BufferValidation, AnswersFromTheMemoryMap) {
  const RangeCase& c = GetParam();
  probe::Board board;
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  EXPECT_EQ(p->Validate(c.slot, c.address, c.length), c.passes ? EFI_SUCCESS : EFI_SECURITY_VIOLATION);
}

constexpr uint64_t kSmram = sim::layout::kSmramBase;
// This is the first address behind SMRAM, not its last byte.
constexpr uint64_t kSmramEnd = sim::layout::kSmramBase + sim::layout::kSmramSize;

// The cases sit on the edges. From kSmram - 0x1000, a length of 0x1000 ends at the last byte below
// SMRAM, while 0x1001 touches its first byte. PastRam runs 8 bytes over the end of RAM. In Wraps,
// the start 2^64 - 5 plus 16 overflows to 11, so a plain comparison of the end would take the
// range for low memory. A length of 0 is checked as one byte, so it still fails inside SMRAM.
INSTANTIATE_TEST_SUITE_P(
    Ranges, BufferValidation,
    ::testing::Values(RangeCase{"RamBelowSmram", 0, 0x100000, 0x1000, true},
                      RangeCase{"RamUpToSmram", 0, kSmram - 0x1000, 0x1000, true},
                      RangeCase{"EndsInSmram", 0, kSmram - 0x1000, 0x1001, false},
                      RangeCase{"StartsInSmram", 0, kSmramEnd - 1, 2, false},
                      RangeCase{"ZeroLengthIsOneByte", 0, 0x2000, 0, true},
                      RangeCase{"ZeroLengthInSmram", 0, kSmram, 0, false},
                      RangeCase{"PastRam", 0, sim::layout::kRamSize - 8, 16, false},
                      RangeCase{"Wraps", 0, ~0ull - 4, 16, false},
                      RangeCase{"ChipsetWindow", 1, sim::layout::kChipsetAcpiMmioBase, 0x100, true},
                      RangeCase{"RamIsNoWindow", 1, 0x100000, 0x100, false},
                      RangeCase{"Unclaimed", 1, 0xF0000000, 0x100, false},
                      RangeCase{"InsideSmram", 2, kSmram + 0x10, 0x100, true},
                      RangeCase{"WholeSmram", 2, kSmram, sim::layout::kSmramSize, true},
                      RangeCase{"OverSmramEnd", 2, kSmramEnd - 0x10, 0x20, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
