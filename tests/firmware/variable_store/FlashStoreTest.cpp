// The non-volatile store in the board's flash (NVRAM and NVRAM_BACKUP):
// bytes in flash, persistence across restarts, reclaim to the other area,
// store update, and power cuts at every flash operation of a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>

#include "firmware/variable_store/VariableInterfaces.h"
#include "firmware/variable_store/store/VarStore.h"
#include "sim/board/Board.h"
#include "sim/machine/FlashLayout.h"

namespace {

using Bytes = std::vector<uint8_t>;

const EFI_GUID kSmmVariableGuid = SMM_VARIABLE_PROTOCOL_GUID;
const EFI_GUID kStoreUpdateGuid = STORE_UPDATE_PROTOCOL_GUID;
const EFI_GUID kVendor = {0x2B6A6E8C, 0x1D0C, 0x4A8B, {0x9A, 0x11, 0x5E, 0x3C, 0x2D, 0x47, 0x60, 0x01}};
const EFI_GUID kGlobal = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

const uint32_t kBackup = sim::flash::FindRegion("NVRAM_BACKUP")->offset;
const uint32_t kMain = sim::flash::FindRegion("NVRAM")->offset;
constexpr uint32_t kArea = 0x20000;

// A board whose flash holds the two areas given (or the default image), with Brevane started.
struct FlashBoard {
  explicit FlashBoard(const Bytes* Areas = nullptr) : board(std::make_unique<sim::Board>()) {
    if (Areas) board->machine().Flash().Load(kBackup, Areas->data(), (uint32_t)Areas->size());
    status = board->smm().LoadModule("Brevane");
    void* I = nullptr;
    board->smm().SmmProtocols().Locate(&kSmmVariableGuid, nullptr, &I);
    var = static_cast<SMM_VARIABLE_PROTOCOL*>(I);
    I = nullptr;
    board->smm().SmmProtocols().Locate(&kStoreUpdateGuid, nullptr, &I);
    update = static_cast<STORE_UPDATE_PROTOCOL*>(I);
  }
  sim::FlashPart& Flash() { return board->machine().Flash(); }
  Bytes Areas() { return Bytes(Flash().Data() + kBackup, Flash().Data() + kBackup + 2 * kArea); }
  const uint8_t* Area(uint32_t Offset) { return Flash().Data() + Offset; }
  uint8_t StateByte(uint32_t Offset) { return Area(Offset)[72 + 23]; }

  EFI_STATUS Set(const std::u16string& Name, const Bytes& Data, uint32_t Attributes = 3) {
    return var->SetVariable(Name.c_str(), &kVendor, Attributes, Data.size(), const_cast<uint8_t*>(Data.data()));
  }
  std::optional<Bytes> Get(const std::u16string& Name) {
    UINTN Size = 0;
    EFI_STATUS S = var->GetVariable(Name.c_str(), &kVendor, nullptr, &Size, nullptr);
    if (S == EFI_SUCCESS) return Bytes();
    if (S != EFI_BUFFER_TOO_SMALL) return std::nullopt;
    Bytes D(Size);
    if (var->GetVariable(Name.c_str(), &kVendor, nullptr, &Size, D.data()) != EFI_SUCCESS) return std::nullopt;
    return D;
  }
  std::map<std::u16string, Bytes> VendorVariables() {
    std::map<std::u16string, Bytes> All;
    char16_t Name[256] = {};
    EFI_GUID G{};
    for (;;) {
      UINTN Size = sizeof Name;
      if (var->GetNextVariableName(&Size, Name, &G) != EFI_SUCCESS) break;
      if (std::memcmp(&G, &kVendor, 16) == 0) All[Name] = Get(Name).value_or(Bytes{0xEE});
    }
    return All;
  }

  std::unique_ptr<sim::Board> board;
  EFI_STATUS status;
  SMM_VARIABLE_PROTOCOL* var = nullptr;
  STORE_UPDATE_PROTOCOL* update = nullptr;
};

Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

Bytes Pattern(size_t Size, uint8_t Seed) {
  Bytes B(Size);
  for (size_t I = 0; I < Size; ++I) B[I] = (uint8_t)(Seed + I * 7);
  return B;
}

TEST(FlashStore, FreshFlashGetsAnAreaAndVariablesPersistAcrossRestarts) {
  FlashBoard First;
  ASSERT_EQ(First.status, EFI_SUCCESS);
  // The empty flash was given an area: header, file header, state "in use".
  const uint8_t* Main = First.Area(kMain);
  const uint8_t* Backup = First.Area(kBackup);
  const uint8_t* Active = AreaDataOffset(Main, kArea) != 0 && AreaStateUsable(AreaState(Main, kArea)) ? Main : Backup;
  EXPECT_EQ(std::memcmp(Active + 40, "_FVH", 4), 0);
  EXPECT_EQ(Active[72 + 23], AREA_STORED_IN_USE);
  ASSERT_EQ(First.Set(u"Persist", Text("kept")), EFI_SUCCESS);
  ASSERT_EQ(First.Set(u"Gone", Text("x")), EFI_SUCCESS);
  ASSERT_EQ(First.Set(u"Gone", {}, 3), EFI_SUCCESS);
  ASSERT_EQ(First.Set(u"Changed", Text("one")), EFI_SUCCESS);
  ASSERT_EQ(First.Set(u"Changed", Text("two")), EFI_SUCCESS);
  // The record is in flash as written: "NVAR", 8-bit name.
  const Bytes Areas = First.Areas();
  const char Needle[] = "Persist";
  EXPECT_NE(std::search(Areas.begin(), Areas.end(), Needle, Needle + sizeof Needle), Areas.end());
  EXPECT_EQ(First.Flash().SetBitAttemptCount(), 0u);

  FlashBoard Second(&Areas);
  ASSERT_EQ(Second.status, EFI_SUCCESS);
  EXPECT_EQ(Second.Get(u"Persist"), Text("kept"));
  EXPECT_EQ(Second.Get(u"Changed"), Text("two"));
  EXPECT_EQ(Second.Get(u"Gone"), std::nullopt);
  // The board's defaults came along in "StdDefaults".
  const EFI_GUID Defaults = {0x4599D26F, 0x1A11, 0x49B8, {0xB9, 0x1F, 0x85, 0x87, 0x45, 0xCF, 0xF8, 0x24}};
  UINTN Size = 0;
  EXPECT_EQ(Second.var->GetVariable(u"StdDefaults", &Defaults, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
}

TEST(FlashStore, ReclaimMovesTheStoreToTheOtherAreaAndMarksBothStates) {
  FlashBoard B;
  ASSERT_EQ(B.status, EFI_SUCCESS);
  const bool StartedInMain = AreaState(B.Area(kMain), kArea) == 0x0F;
  ASSERT_EQ(B.Set(u"Small", Text("s")), EFI_SUCCESS);
  // Versions of an 8 KiB variable fill the area; the write that does not fit reclaims.
  for (int I = 0; I < 20; ++I) ASSERT_EQ(B.Set(u"Big", Pattern(8000, (uint8_t)I)), EFI_SUCCESS) << I;
  const uint8_t NowMain = AreaState(B.Area(kMain), kArea), NowBackup = AreaState(B.Area(kBackup), kArea);
  EXPECT_EQ(StartedInMain ? NowMain : NowBackup, 0x1F);  // superseded
  EXPECT_EQ(StartedInMain ? NowBackup : NowMain, 0x0F);  // in use
  EXPECT_EQ(B.Flash().SetBitAttemptCount(), 0u);
  const Bytes Areas = B.Areas();
  FlashBoard After(&Areas);
  EXPECT_EQ(After.Get(u"Big"), Pattern(8000, 19));
  EXPECT_EQ(After.Get(u"Small"), Text("s"));
}

TEST(FlashStore, MergeStoreImageCarriesProtectedVariablesAndBootOrder) {
  FlashBoard B;
  ASSERT_EQ(B.status, EFI_SUCCESS);
  const uint16_t Order[] = {0x0003};
  ASSERT_EQ(B.var->SetVariable(u"BootOrder", &kGlobal, 7, sizeof Order, (void*)Order), EFI_SUCCESS);
  ASSERT_EQ(B.var->SetVariable(u"Boot0003", &kGlobal, 7, 4, (void*)"opt3"), EFI_SUCCESS);
  ASSERT_EQ(B.var->SetVariable(u"Boot0004", &kGlobal, 7, 4, (void*)"opt4"), EFI_SUCCESS);
  ASSERT_EQ(B.Set(u"Ordinary", Text("mine")), EFI_SUCCESS);
  // An image written elsewhere: a fresh area holding one variable of its own.
  Bytes Image(kArea, 0xFF);
  const UINTN Records = AreaWriteHeader(Image.data(), kArea, AREA_STORED_DELIVERED);
  NVRAM_STORE Store;
  StoreInit(&Store, Image.data(), kArea, Records, STORE_PROP_NON_VOLATILE, &gMemoryStoreOps, nullptr);
  NVAR_WRITE W{};
  W.Name = u"FromImage";
  W.Guid = &kVendor;
  W.Attributes = 3;
  W.Data = "new";
  W.DataSize = 3;
  ASSERT_EQ(WriteNewRecord(&Store, &W), EFI_SUCCESS);
  EXPECT_EQ(B.update->MergeStoreImage(Image.data(), kArea - 1, TRUE), EFI_BAD_BUFFER_SIZE);
  Bytes Broken = Image;
  Broken[40] ^= 1;
  EXPECT_EQ(B.update->MergeStoreImage(Broken.data(), kArea, TRUE), EFI_VOLUME_CORRUPTED);
  ASSERT_EQ(B.update->MergeStoreImage(Image.data(), kArea, TRUE), EFI_SUCCESS);
  EXPECT_EQ(B.Get(u"FromImage"), Text("new"));
  EXPECT_EQ(B.Get(u"Ordinary"), std::nullopt);
  UINTN Size = 4;
  char Opt[4];
  EXPECT_EQ(B.var->GetVariable(u"Boot0003", &kGlobal, nullptr, &Size, Opt), EFI_SUCCESS);
  EXPECT_EQ(B.var->GetVariable(u"Boot0004", &kGlobal, nullptr, &Size, Opt), EFI_NOT_FOUND);
  const Bytes Areas = B.Areas();
  FlashBoard After(&Areas);
  EXPECT_EQ(After.Get(u"FromImage"), Text("new"));
  EXPECT_EQ(B.Flash().SetBitAttemptCount(), 0u);
}

TEST(FlashStore, MoveStoreChecksTheRanges) {
  FlashBoard B;
  ASSERT_EQ(B.status, EFI_SUCCESS);
  EXPECT_EQ(B.update->MoveStore(sim::flash::LowWindowAddress(kMain), sim::flash::LowWindowAddress(kBackup), 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(B.update->MoveStore(0x1000, 0x2000, kArea), EFI_SECURITY_VIOLATION);  // RAM, not the flash window
  // The backup range is not erased (it holds an area): refused.
  EXPECT_EQ(B.update->MoveStore(sim::flash::LowWindowAddress(kMain), sim::flash::LowWindowAddress(kBackup), kArea),
            EFI_SECURITY_VIOLATION);
}

TEST(FlashStore, ResetRequestPutsDefaultsBackAndKeepsVariablesWithoutOne) {
  Bytes Areas;
  const EFI_GUID Setup = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
  Bytes Default(0x10);
  {
    FlashBoard B;
    ASSERT_EQ(B.status, EFI_SUCCESS);
    UINTN Size = Default.size();
    ASSERT_EQ(B.var->GetVariable(u"SetupLedData", &Setup, nullptr, &Size, Default.data()), EFI_SUCCESS);
    Bytes Changed = Default;
    Changed[0] ^= 0x5A;
    ASSERT_EQ(B.var->SetVariable(u"SetupLedData", &Setup, 3, Changed.size(), Changed.data()), EFI_SUCCESS);
    ASSERT_EQ(B.Set(u"NoDefault", Text("kept")), EFI_SUCCESS);
    Areas = B.Areas();
  }
  // The next start with the reset request of the pre-memory phase.
  sim::BoardOptions Options;
  Options.variable_store_flags = 0x02;
  auto Board = std::make_unique<sim::Board>(Options);
  Board->machine().Flash().Load(kBackup, Areas.data(), (uint32_t)Areas.size());
  ASSERT_EQ(Board->smm().LoadModule("Brevane"), EFI_SUCCESS);
  void* I = nullptr;
  Board->smm().SmmProtocols().Locate(&kSmmVariableGuid, nullptr, &I);
  auto* P = static_cast<SMM_VARIABLE_PROTOCOL*>(I);
  Bytes Now(0x10);
  UINTN Size = Now.size();
  ASSERT_EQ(P->GetVariable(u"SetupLedData", &Setup, nullptr, &Size, Now.data()), EFI_SUCCESS);
  EXPECT_EQ(Now, Default);
  char Kept[8];
  Size = sizeof Kept;
  ASSERT_EQ(P->GetVariable(u"NoDefault", &kVendor, nullptr, &Size, Kept), EFI_SUCCESS);
  EXPECT_EQ(std::string(Kept, Size), "kept");
  bool Reported = false;
  for (const auto& Code : Board->smm().StatusCodes()) Reported |= Code.value == STORE_PROGRESS_DEFAULTS;
  EXPECT_TRUE(Reported);
}

TEST(FlashStore, MoveStoreCarriesTheVariablesToNewRanges) {
  FlashBoard B;
  ASSERT_EQ(B.status, EFI_SUCCESS);
  ASSERT_EQ(B.Set(u"Moving", Text("along")), EFI_SUCCESS);
  // New ranges in the flash window that holds the store (above the chipset block): an area
  // with a header at the main one, erased space behind it.
  const uint32_t NewMain = sim::flash::FindRegion("SECOND_FV_BB_AMD_FEATURE_FV")->offset, NewBackup = NewMain + 0x40000;
  constexpr uint32_t NewSize = 0x40000;
  Bytes Header(NewSize, 0xFF);
  // The default image has firmware there: the new ranges start erased.
  B.Flash().Load(NewMain, Header.data(), NewSize);
  B.Flash().Load(NewBackup, Header.data(), NewSize);
  AreaWriteHeader(Header.data(), NewSize, AREA_STORED_DELIVERED);
  B.Flash().Load(NewMain, Header.data(), 96);
  const Bytes OldAreas = B.Areas();
  ASSERT_EQ(B.update->MoveStore(sim::flash::LowWindowAddress(NewMain), sim::flash::LowWindowAddress(NewBackup), NewSize),
            EFI_SUCCESS);
  EXPECT_EQ(B.Get(u"Moving"), Text("along"));
  ASSERT_EQ(B.Set(u"AfterMove", Text("here")), EFI_SUCCESS);
  // The store is now in the new ranges (written to the erased one, the other marked superseded);
  // the old areas were left as they were.
  const uint8_t* Main = B.Area(NewMain);
  const uint8_t* Backup = B.Area(NewBackup);
  EXPECT_EQ(AreaState(Backup, NewSize), 0x0F);
  EXPECT_EQ(AreaState(Main, NewSize), 0x1F);
  const char Needle[] = "AfterMove";
  EXPECT_NE(std::search(Backup, Backup + NewSize, Needle, Needle + sizeof Needle), Backup + NewSize);
  EXPECT_EQ(B.Areas(), OldAreas);
  UINT64 Max = 0, Remaining = 0, Largest = 0;
  ASSERT_EQ(B.var->QueryVariableInfo(3, &Max, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Max, NewSize);
  EXPECT_EQ(B.Flash().SetBitAttemptCount(), 0u);
}

// --- Power cuts -------------------------------------------------------------------------------

struct Op {
  enum Kind { kSet, kDelete, kMerge } kind;
  std::u16string name;
  Bytes data;
};

std::vector<Op> Script() {
  std::vector<Op> S;
  S.push_back({Op::kSet, u"Alpha", Text("a1")});
  S.push_back({Op::kSet, u"Beta", Pattern(300, 1)});
  S.push_back({Op::kSet, u"Alpha", Text("a2-longer")});
  S.push_back({Op::kDelete, u"Beta", {}});
  S.push_back({Op::kSet, u"Gamma", Pattern(40, 2)});
  S.push_back({Op::kSet, u"Alpha", Text("a3")});
  // Versions of a large variable until the store reclaims.
  for (int I = 0; I < 16; ++I) S.push_back({Op::kSet, u"Big", Pattern(9000, (uint8_t)(10 + I))});
  S.push_back({Op::kSet, u"Gamma", Pattern(44, 3)});
  S.push_back({Op::kMerge, u"", {}});  // a full CommitImage of the store as it is
  S.push_back({Op::kSet, u"Delta", Text("after the merge")});
  S.push_back({Op::kDelete, u"Alpha", {}});
  return S;
}

// Runs the script; returns the model of what was stored (ops that answered success) and,
// when the power went off during an op, that op's index.
struct RunResult {
  std::map<std::u16string, Bytes> before_cut;  // state when the cut op started
  std::map<std::u16string, Bytes> model;       // after every successful op
  int cut_op = -1;
  std::optional<Bytes> in_flight_new;  // the value the cut op was writing (nullopt: delete)
  std::u16string in_flight_name;
  bool success_after_cut = false;
};

RunResult RunScript(FlashBoard& B, bool& Cut) {
  RunResult R;
  const auto Ops = Script();
  for (size_t I = 0; I < Ops.size(); ++I) {
    const Op& O = Ops[I];
    const bool CutBefore = Cut;
    const auto Snapshot = R.model;
    EFI_STATUS S = EFI_SUCCESS;
    if (O.kind == Op::kSet) S = B.Set(O.name, O.data);
    if (O.kind == Op::kDelete) S = B.Set(O.name, {}, 3);
    if (O.kind == Op::kMerge) {
      Bytes Image(kArea);
      const uint8_t* Main = B.Area(kMain);
      const bool MainActive = AreaStateUsable(AreaState(Main, kArea)) &&
                              SelectArea(AreaState(Main, kArea), AreaState(B.Area(kBackup), kArea)) == 0;
      std::memcpy(Image.data(), MainActive ? Main : B.Area(kBackup), kArea);
      S = B.update->MergeStoreImage(Image.data(), kArea, TRUE);
    }
    if (!CutBefore && Cut) {
      R.cut_op = (int)I;
      R.before_cut = Snapshot;
      R.in_flight_name = O.name;
      if (O.kind == Op::kSet) R.in_flight_new = O.data;
    }
    if (S == EFI_SUCCESS) {
      if (CutBefore && O.kind != Op::kMerge) {
        // After the cut nothing can be stored; success is only right when nothing had to be.
        auto It = R.model.find(O.name);
        const bool NoChange = O.kind == Op::kSet ? (It != R.model.end() && It->second == O.data) : It == R.model.end();
        if (!NoChange) R.success_after_cut = true;
      }
      if (O.kind == Op::kSet) R.model[O.name] = O.data;
      if (O.kind == Op::kDelete) R.model.erase(O.name);
    }
  }
  return R;
}

// The cut leaves the operation it hits with this many bytes done (0: nothing; 1 and 2:
// a partial header, signature, Next link or state byte).
class PowerCut : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PowerCut, AtEveryFlashOperationLeavesOldOrNewAndNothingElse) {
  const uint32_t Done = GetParam();
  // The reference run counts the flash operations of the script.
  uint64_t Operations = 0;
  std::map<std::u16string, Bytes> Final;
  {
    FlashBoard B;
    ASSERT_EQ(B.status, EFI_SUCCESS);
    bool Cut = false;
    const uint64_t Start = B.Flash().Operations();
    RunResult R = RunScript(B, Cut);
    Operations = B.Flash().Operations() - Start;
    Final = R.model;
    EXPECT_EQ(B.VendorVariables(), Final);
    EXPECT_EQ(B.Flash().SetBitAttemptCount(), 0u);
  }
  ASSERT_GT(Operations, 50u);
  unsigned Tried = 0;
  for (uint64_t N = 1; N <= Operations; ++N) {
    {
      FlashBoard B;
      ASSERT_EQ(B.status, EFI_SUCCESS);
      bool Cut = false;
      B.Flash().on_power_cut = [&Cut] { Cut = true; };
      B.Flash().CutPowerAfter(N, Done);
      RunResult R = RunScript(B, Cut);
      ASSERT_TRUE(Cut) << N;
      ++Tried;
      EXPECT_FALSE(R.success_after_cut) << "cut at " << N << "/" << Done << ": success for data not stored";
      const Bytes Areas = B.Areas();
      FlashBoard After(&Areas);
      ASSERT_EQ(After.status, EFI_SUCCESS) << N << "/" << Done;
      auto Seen = After.VendorVariables();
      // Every variable whose write had answered success before the cut reads back;
      // the one being written reads old or new; nothing else exists.
      auto Expected = R.before_cut;
      auto WithNew = R.before_cut;
      if (R.in_flight_new)
        WithNew[R.in_flight_name] = *R.in_flight_new;
      else if (!R.in_flight_name.empty())
        WithNew.erase(R.in_flight_name);
      EXPECT_TRUE(Seen == Expected || Seen == WithNew)
          << "cut at operation " << N << " (" << Done << " bytes) during script op " << R.cut_op;
      EXPECT_EQ(After.Flash().SetBitAttemptCount(), 0u) << N << "/" << Done;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::cout << "power-fail: " << Tried << " cut points tried over " << Operations << " flash operations, "
            << Done << " bytes done at the cut\n";
  ::testing::Test::RecordProperty("cut_points", (int)Tried);
}

INSTANTIATE_TEST_SUITE_P(BytesDone, PowerCut, ::testing::Values(0u, 1u, 2u));

}  // namespace
