// The shared-data registry: installed by the first module, found by the
// others; carried records with Carry = 1 taken over in HOB order.
#include <cstring>
#include <string>

#include "tests/firmware/runtime/ProbeFixture.h"

namespace {

// The text's terminating zero is not copied, so a record's size is the number of characters.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Payloads of the registry's nodes, in list order.
std::vector<std::string> Payloads(LIST_ENTRY* head) {
  std::vector<std::string> out;
  // The list is circular and its head is not a node, so the walk ends when it meets the head
  // again. An empty list gives an empty vector.
  for (LIST_ENTRY* link = head->ForwardLink; link != head; link = link->ForwardLink) {
    // The cast holds only while the link is the first member of SHARED_DATA_NODE.
    auto* node = reinterpret_cast<SHARED_DATA_NODE*>(link);
    // The payload starts right behind the node and Header.Size counts only the payload, which is 5
    // for "first". The size must be passed because no terminator is stored.
    out.emplace_back(reinterpret_cast<const char*>(node + 1), node->Header.Size);
  }
  return out;
}

TEST(SharedRegistry, FirstModuleInstallsOthersFindTheSameHead) {
  probe::Board board;
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* first = board.Start("RuntimeProbeA");
  RUNTIME_PROBE_PROTOCOL* second = board.Start("RuntimeProbeB");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // One handle after two starts means that the second module located the registry instead of
  // installing its own.
  EXPECT_EQ(board.core.BootProtocols().HandlesWith(gSharedDataRegistryProtocolGuid).size(), 1u);
  void* interface = nullptr;
  ASSERT_EQ(board.core.BootProtocols().Locate(&gSharedDataRegistryProtocolGuid, nullptr, &interface), EFI_SUCCESS);
  auto* registry = static_cast<SHARED_DATA_REGISTRY*>(interface);
  EXPECT_EQ(registry->Revision, 1u);
  // The context points at the Head inside the installed interface, not at a copy, so the modules
  // work on one list.
  EXPECT_EQ(first->Context->RegistryHead, &registry->Head);
  EXPECT_EQ(second->Context->RegistryHead, first->Context->RegistryHead);
}

TEST(SharedRegistry, TakesOverCarriedRecordsInHobOrder) {
  probe::Board board;
  auto& hobs = board.core.Hobs();
  // The HOBs go in before Start because the module takes records over while it starts. Each
  // rejected record differs from an accepted one in a single respect: the second has Carry 0, the
  // third a signature that is one too high.
  hobs.AddCarriedRecord(1, 1, Bytes("first"));
  hobs.AddCarriedRecord(1, 0, Bytes("not carried"));
  hobs.AddCarriedRecord(8, 1, Bytes("wrong signature"), 0x50414549);
  hobs.AddCarriedRecord(8, 1, Bytes("second"));
  // A record without payload still gets a node, with Size 0.
  hobs.AddCarriedRecord(3, 1, {});
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Payloads(p->Context->RegistryHead), (std::vector<std::string>{"first", "second", ""}));
  // Two links from the head lead to the second node, the one holding "second".
  auto* node = reinterpret_cast<SHARED_DATA_NODE*>(p->Context->RegistryHead->ForwardLink->ForwardLink);
  EXPECT_EQ(node->Header.Signature, 0x50414548u);
  EXPECT_EQ(node->Header.Type, 8);
  EXPECT_EQ(node->Header.Carry, 1);
  // The node is a block of the SMRAM pool, so the record was copied out of the HOB list.
  EXPECT_TRUE(board.core.SmramPool().IsLiveBlock(board.core.PhysicalAddress(node)));
  // The second module takes nothing over again.
  RUNTIME_PROBE_PROTOCOL* q = board.Start("RuntimeProbeB");
  // The HOBs are still there for the second module. Taking them over again would make six nodes on
  // the shared list.
  EXPECT_EQ(Payloads(q->Context->RegistryHead).size(), 3u);
}

TEST(SharedRegistry, RecordLongerThanItsHobIsNotTakenOver) {
  probe::Board board;
  CARRIED_DATA_HEADER header{0x50414548, 0, 4096, 1, 1, {0, 0}};  // claims 4 KiB, carries 8 bytes
  std::vector<uint8_t> data(sizeof header + 8, 0x11);
  std::memcpy(data.data(), &header, sizeof header);
  // AddGuidHob takes the bytes as they are, so the header can claim a size that the HOB does not
  // have.
  board.core.Hobs().AddGuidHob(gCarriedDataHobGuid, data);
  // A good record behind the bad one shows that the walk goes on after the rejection.
  board.core.Hobs().AddCarriedRecord(1, 1, Bytes("intact"));
  board.Configure(EFI_SUCCESS);
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Payloads(p->Context->RegistryHead), (std::vector<std::string>{"intact"}));
}

// The halt code depends on the type of the record that found no pool.
struct PoolFailureCase {
  uint8_t type;
  uint32_t halt_code;
};

class CarriedRecordPoolFailure : public ::testing::TestWithParam<PoolFailureCase> {};

// No pool for a record: the halt display shows the code; with a debug agent
// answering it returns and the record is dropped.
TEST_P(CarriedRecordPoolFailure, ShowsHaltCodeAndDropsTheRecord) {
  probe::Board board;
  board.core.debug_agent = true;
  board.core.Hobs().AddCarriedRecord(GetParam().type, 1, Bytes("lost"));
  board.core.Hobs().AddCarriedRecord(1, 1, Bytes("kept"));
  board.Configure(EFI_SUCCESS);
  // The first argument is the number of allocations let through, the second the number that then
  // fail. The record "kept" needs the third allocation and gets it.
  board.core.SmramPool().FailAllocations(1, 1);  // the SMRAM map succeeds, the first record fails
  RUNTIME_PROBE_PROTOCOL* p = board.Start("RuntimeProbeA");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Payloads(p->Context->RegistryHead), (std::vector<std::string>{"kept"}));
  // The display writes a fixed marker to port 0xE0 and the halt code to port 0x80. One write on
  // each port means that one halt was shown.
  const auto halt = probe::Writes(board.machine, 0xE0);
  const auto post = probe::Writes(board.machine, 0x80);
  ASSERT_EQ(halt.size(), 1u);
  EXPECT_EQ(halt[0].value, 0xDEADu);
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0].value, GetParam().halt_code);
  // The code goes out as one 32-bit write, not byte by byte.
  EXPECT_EQ(post[0].size, 4u);
}

INSTANTIATE_TEST_SUITE_P(Types, CarriedRecordPoolFailure,
                         ::testing::Values(PoolFailureCase{8, 0x00080134}, PoolFailureCase{2, 0x00080137}));

TEST(SharedRegistry, InstallFailureShowsHaltCodeWhenTheDisplayIsOn) {
  probe::Board board;
  board.core.debug_agent = true;
  board.core.BootProtocols().FailNextInstall(gSharedDataRegistryProtocolGuid, EFI_OUT_OF_RESOURCES);
  board.Configure(EFI_SUCCESS);
  EFI_STATUS status = 0;
  ASSERT_NE(board.Start("RuntimeProbeA", &status), nullptr);
  EXPECT_EQ(status, EFI_SUCCESS);  // initialisation goes on
  const auto post = probe::Writes(board.machine, 0x80);
  ASSERT_EQ(post.size(), 1u);
  // PROBE_ENTRY_HALT_CODE has the same value, but this test does not ask for PROBE_HALT_IN_ENTRY,
  // so the code comes from the failed installation.
  EXPECT_EQ(post[0].value, 0x00080225u);
}

TEST(SharedRegistry, InstallFailureIsSilentWithoutPcdProtocols) {
  sim::smm::SmmCoreConfig config;
  // The configuration is handed to the Board's constructor, so it has to be changed before the
  // board is built.
  config.pcd_protocols = false;
  probe::Board board(config);
  board.core.BootProtocols().FailNextInstall(gSharedDataRegistryProtocolGuid, EFI_OUT_OF_RESOURCES);
  board.Configure(EFI_SUCCESS);
  ASSERT_NE(board.Start("RuntimeProbeA"), nullptr);
  EXPECT_TRUE(probe::Writes(board.machine, 0xE0).empty());
  EXPECT_TRUE(probe::Writes(board.machine, 0x80).empty());
}

}  // namespace
