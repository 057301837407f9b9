// The per-item initialiser and the get/set dispatch, on a list made for the
// test: registration order, internal items, unregistered objects, and an
// item that fails to report.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "plugin/core/Arena.h"
#include "plugin/core/EntryPoints.h"
#include "plugin/core/ItemClasses.h"
#include "plugin/core/ItemInit.h"
#include "plugin/platform/AcpiTables.h"
#include "plugin/platform/VariableMailbox.h"
#include "sim/board/Board.h"
#include "sim/norvex/NorvexHost.h"
#include "sim/oem/BoardVariables.h"
#include "sim/win32/Win32Sim.h"

namespace {

// Returns without writing Status.
class C_SILENT_ITEM : public C_ITEM {
 public:
  explicit C_SILENT_ITEM(const ITEM_DESCRIPTOR& d) : C_ITEM(d) {}
  // Leaves the record as it came in, so the caller sees whatever Status the dispatcher stored
  // before the call.
  void GetItem(ITEM_VALUE*) override {}
  void SetItem(ITEM_VALUE*) override {}
};

// Its constructor ORs the attribute given as argument into its descriptor.
class C_ADJUSTING_ITEM : public C_CONST_ITEM {
 public:
  // The OR has to follow the base constructor, which sets up descriptor_ first. The change exists
  // in the object alone; the row keeps its old Attributes, so code deciding by the row would miss
  // it.
  C_ADJUSTING_ITEM(const ITEM_DESCRIPTOR& d, DWORD added) : C_CONST_ITEM(d) { descriptor_.Attributes |= added; }
};

// Builds the object in memory the caller supplies, so the size in the matching ItemClass has to be
// that of the class named here.
C_ITEM* ConstructSilent(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs&) {
  return new (at, kInArena) C_SILENT_ITEM(d);
}
C_ITEM* ConstructAdjusting(void* at, const ITEM_DESCRIPTOR& d, const ItemArgs& a) {
  return new (at, kInArena) C_ADJUSTING_ITEM(d, a.word[0]);
}
const ItemClass kSilentClass = {sizeof(C_SILENT_ITEM), &ConstructSilent};
const ItemClass kAdjustingClass = {sizeof(C_ADJUSTING_ITEM), &ConstructAdjusting};

constexpr ItemArgs Words(DWORD a, DWORD b = 0) { return ItemArgs{{a, b, 0, 0}, {nullptr, nullptr}}; }

// Row order fixes the indexes used below. Row 1 is unregistered, and rows 2 and 4 end up internal,
// so host indexes 0 to 4 stand for rows 0, 3, 5, 6 and 7. Adding or moving a row shifts the
// numbers passed to Describe, Get and Set.
const ItemInit kRows[] = {
    {{0x0F0600A0, nullptr, kItemReadOnly, 3, 0, 0, 0, nullptr, 0, 0}, &kConstItemClass, Words(0), kRegisteredItem},
    // Unregistered: built with its ID alone, no trace, no registration.
    {{0x0FFF0001, "ignored", kItemRange, 9, 1, 1, 5, nullptr, 0, 0}, &kOcmrItemClass, Words(1, 0x12), kUnregisteredItem},
    {{0x0F060001, "Internal", kItemInternal, 0, 0, 0, 0, nullptr, 0, 0}, &kConstItemClass, Words(0), kRegisteredItem},
    {{0x0F060002, "Made read-only", kItemRange, 0, 0, 1, 4, nullptr, 0, 0}, &kAdjustingClass, Words(kItemReadOnly), kRegisteredItem},
    {{0x0F060003, "Made internal", 0, 0, 0, 0, 0, nullptr, 0, 0}, &kAdjustingClass, Words(kItemInternal), kRegisteredItem},
    {{0x0F060004, "Silent", 0, 0, 0, 0, 0, nullptr, 0, 0}, &kSilentClass, Words(0), kRegisteredItem},
    {{0x0F060005, "Fixed", 0, 0, 0, 0, 0, nullptr, 0, 0}, &kFixedItemClass, Words(0x1234), kRegisteredItem},
    // Byte 3 of "ZelkAerixSetupData", default 0x5A.
    {{0x0F060006, "Variable", 0, 0x5A, 0, 0, 0, nullptr, 0, 0}, &kAerixSetupItemClass, Words(1, 3), kRegisteredItem},
};
constexpr uint32_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);
// One slot per row at the same index, registered or not, so g_slots[1] reaches an object the host
// does not list.
C_ITEM* g_slots[kRowCount];
const InitList kTestList = {kRows, g_slots, kRowCount};
const InitList kEmpty = {nullptr, nullptr, 0};

// Reason 1 is process attach. Other reasons succeed without building, so a detach does not run the
// lists again.
BOOL WINAPI RunTestLists(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != 1) return 1;
  RunInitList(kEmpty);  // contributes nothing; the walk goes on
  RunInitList(kTestList);
  return 1;
}

class Initialiser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One load per process, as in the plug-in: the entry table is never reset.
    board_ = new sim::Board();
    host_ = new sim::NorvexHost();
    host_->Attach(&RunTestLists);
    // Copied now because SetUp clears the debug output before each test, which would wipe the
    // lines written during the load.
    load_trace_ = sim::win32::DebugOutput().Calls();
  }
  static void TearDownTestSuite() {
    delete host_;
    delete board_;
  }
  void SetUp() override { sim::win32::ClearDebugOutput(); }

  static sim::Board* board_;
  static sim::NorvexHost* host_;
  static std::vector<std::string> load_trace_;
};
sim::Board* Initialiser::board_ = nullptr;
sim::NorvexHost* Initialiser::host_ = nullptr;
std::vector<std::string> Initialiser::load_trace_;

// Eight rows give seven trace pairs and five registrations: row 1 leaves no line, and the two
// internal rows are traced but do not reach the host. 0x0F060003 has no attributes in its row, so
// its internal line shows that the choice is made after the constructor has run.
TEST_F(Initialiser, TracesAndRegistersInListOrder) {
  const std::vector<std::string> expected = {
      "to initialize item 0F0600A0\r\n", "register item 0F0600A0\r\n",
      "to initialize item 0F060001\r\n", "register internal item 0F060001\r\n",
      "to initialize item 0F060002\r\n", "register item 0F060002\r\n",
      "to initialize item 0F060003\r\n", "register internal item 0F060003\r\n",
      "to initialize item 0F060004\r\n", "register item 0F060004\r\n",
      "to initialize item 0F060005\r\n", "register item 0F060005\r\n",
      "to initialize item 0F060006\r\n", "register item 0F060006\r\n",
  };
  EXPECT_EQ(load_trace_, expected);
  const DWORD registered[] = {0x0F0600A0, 0x0F060002, 0x0F060004, 0x0F060005, 0x0F060006};
  ASSERT_EQ(host_->Items().size(), std::size(registered));
  for (size_t i = 0; i < std::size(registered); ++i) {
    ITEM_DESCRIPTOR d{};
    host_->Describe(i, &d);
    EXPECT_EQ(d.ItemId, registered[i]);
  }
}

// Index 1 is row 3, which holds kItemRange alone; kItemReadOnly arrives through the constructor's
// argument. Seeing both means the description comes from the object and not from the row.
TEST_F(Initialiser, DescribeShowsWhatTheConstructorChanged) {
  ITEM_DESCRIPTOR d{};
  host_->Describe(1, &d);
  EXPECT_EQ(d.ItemId, 0x0F060002u);
  EXPECT_EQ(d.Attributes, kItemRange | kItemReadOnly);
  EXPECT_STREQ(d.Name, "Made read-only");
}

// Row 1 gives a name, kItemRange, Default 9 and Count 5, so the null and zeros expected here can't
// be values carried over from it.
TEST_F(Initialiser, EveryRowFillsItsSlotAndUnregisteredObjectsKeepOnlyTheirId) {
  for (uint32_t i = 0; i < kRowCount; ++i) ASSERT_NE(g_slots[i], nullptr) << i;
  const ITEM_DESCRIPTOR& d = g_slots[1]->Descriptor();
  EXPECT_EQ(d.ItemId, 0x0FFF0001u);
  EXPECT_EQ(d.Name, nullptr);
  EXPECT_EQ(d.Attributes, 0u);
  EXPECT_EQ(d.Default, 0);
  EXPECT_EQ(d.Count, 0);
}

// Index 2 is the silent item. Status starts at 1, the value a working item reports, so a
// dispatcher that did not reset it would hide the failure. The get and the set leave the same
// trace line, hence two equal strings.
TEST_F(Initialiser, AnItemLeavingStatusUnsetIsReportedAsFailed) {
  for (bool set : {false, true}) {
    ITEM_VALUE v;
    std::memset(&v, 0, sizeof(v));
    v.Status = 1;  // the dispatcher's preset must replace it
    void* returned = set ? host_->Set(2, &v) : host_->Get(2, &v);
    EXPECT_EQ(returned, &v);
    EXPECT_EQ(v.Status, 0u);
  }
  const std::vector<std::string> expected = {"item 0F060004 reported no status\r\n",
                                             "item 0F060004 reported no status\r\n"};
  EXPECT_EQ(sim::win32::DebugOutput().Calls(), expected);
}

// The road of one item read through the host's get entry: one request
// through the mailbox and one SMI, then the cache; 0x21 while the value
// equals Default.
TEST_F(Initialiser, AVariableItemIsReadThroughTheMailboxOnceThenCached) {
  // Both are dropped so that the first read has to go out to the board; a value kept from earlier
  // would change the SMI count below.
  ForgetAcpiDiscovery();
  ForgetMailbox();
  // The item covers byte 3 alone. A two-byte read would give 0x775A instead of 0x5A.
  std::vector<uint8_t> data(8, 0);
  data[3] = 0x5A;
  data[4] = 0x77;  // beyond the 1-byte field
  board_->variables().Set(sim::oem::kAerixSetupDataName, sim::oem::kZelkSetupGuid, data);
  board_->machine().ClearIoLog();
  auto smis = [] { return board_->machine().Events(sim::IoEvent::kPortOut, 0xB2).size(); };
  for (int read = 0; read < 2; ++read) {
    ITEM_VALUE v{};
    EXPECT_EQ(host_->Get(4, &v), &v);
    EXPECT_EQ(v.Value, 0x5Au) << read;
    EXPECT_EQ(v.Status, 0x21u) << read;
  }
  EXPECT_EQ(smis(), 1u);

  ITEM_VALUE set{};
  set.Value = 0x11;
  set.Flags = 1;  // persist
  EXPECT_EQ(host_->Set(4, &set), &set);
  EXPECT_EQ(set.Status, 1u);
  EXPECT_EQ(board_->variables().Get(sim::oem::kAerixSetupDataName, sim::oem::kZelkSetupGuid)->at(3), 0x11);
  // 0x11 differs from the Default 0x5A, so Status is 1 here and no longer 0x21.
  ITEM_VALUE after{};
  host_->Get(4, &after);
  EXPECT_EQ(after.Value, 0x11u);
  EXPECT_EQ(after.Status, 1u);
  EXPECT_EQ(smis(), 2u);  // the set's request; the get was served from the cache
}

// Index 0 answers with its row's Default, 3, and index 3 with its first argument word, 0x1234;
// entries sharing one item would give equal values. The empty output shows that these reads cause
// no trace line.
TEST_F(Initialiser, EntriesAreBoundToTheirOwnItem) {
  ITEM_VALUE header{}, fixed{};
  host_->Get(0, &header);
  host_->Get(3, &fixed);
  EXPECT_EQ(header.Value, 3u);
  EXPECT_EQ(header.Status, 1u);
  EXPECT_EQ(fixed.Value, 0x1234u);
  EXPECT_TRUE(sim::win32::DebugOutput().Calls().empty());
}

}  // namespace
