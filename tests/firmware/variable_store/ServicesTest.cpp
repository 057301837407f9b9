// The variable services through the communication buffer and the SMM
// protocols: start-up, validation tables, size rules of every command,
// the lock list, runtime phases, queries and a full store.
#include <cstdio>
#include <cstring>

#include "VariableBoard.h"

namespace var_test {
namespace {

// The UEFI GUID for hardware error records. The validation table accepts HwErrRec0001 under it and
// refuses the same name under kVendor.
const EFI_GUID kHwErr = {0x414E6BDD, 0xE47B, 0x47CC, {0xB2, 0x44, 0xBB, 0x61, 0x02, 0x0C, 0xF5, 0x16}};
const EFI_GUID kImageSecurity = {0xD719B2CB, 0x3D3A, 0x4596, {0xA3, 0xBC, 0xDA, 0xD0, 0x0E, 0x67, 0x65, 0x6F}};
const EFI_GUID kCallerPhase = CALLER_PHASE_TABLE_GUID;

// Each test gets a board of its own, so what one test stores, locks or seals cannot reach the
// next. The ASSERT in SetUp matters: when Start fails, the test body is not run and the null
// protocol pointers are not used.
class Services : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(board.Start(), EFI_SUCCESS); }
  VariableBoard board;
};

TEST_F(Services, StartUpTakesOverFromTheBootTimeDriver) {
  EXPECT_NE(board.smm, nullptr);
  EXPECT_NE(board.mailbox, nullptr);
  EXPECT_NE(board.update, nullptr);
  EXPECT_EQ(board.boot->ReadyCalls(), 1u);
  // The mailbox variable must be gone once start-up is over; from then on the tests use the
  // pointer held in board.mailbox.
  EXPECT_EQ(board.Get(u"NvramMailBox", kMailbox), EFI_NOT_FOUND);
  Bytes D;
  uint32_t Attributes = 0;
  ASSERT_EQ(board.Get(u"HwErrRecSupport", kGlobal, &D, &Attributes), EFI_SUCCESS);
  EXPECT_EQ(D, (Bytes{1, 0}));
  EXPECT_EQ(Attributes, 7u);
  // The boot-time copies were refreshed: the driver reads the new variable from its copy.
  EXPECT_EQ(board.boot->SyncFlags()[1], SYNC_NV_REFRESHED | SYNC_VOLATILE_REFRESHED);
  EXPECT_EQ(board.boot->ReadCopy(u"HwErrRecSupport", kGlobal), (Bytes{1, 0}));
  // The SMM runtime services now serve variables, with the lock list enforced.
  EFI_RUNTIME_SERVICES* Rt = board.core->SmmRuntimeServices();
  // Size is both input and output: it gives the room in Value, and GetVariable puts the data
  // length there. The byte read into Value is then the one-byte data written as FromRt, and
  // board.Get finds it, which shows that both paths reach the same store.
  UINTN Size = 2;
  uint8_t Value[2];
  EXPECT_EQ(Rt->GetVariable(u"HwErrRecSupport", &kGlobal, nullptr, &Size, Value), EFI_SUCCESS);
  EXPECT_EQ(Rt->SetVariable(u"FromRt", &kVendor, 3, 1, Value), EFI_SUCCESS);
  EXPECT_EQ(board.Get(u"FromRt", kVendor), EFI_SUCCESS);
  EXPECT_NE(board.core->FindSmmConfigurationTable(kCallerPhase), nullptr);
}

// A plain TEST, because the fixture would already stop at its own successful start. This board
// needs options set before Start, and the SMM protocol pointer must stay null after the failed
// load.
TEST(ServicesStart, ModuleFailsWithoutTheMailbox) {
  sim::oem::BootVariableDriverOptions Boot;
  Boot.publish_mailbox = false;
  VariableBoard Board({}, Boot);
  EXPECT_TRUE(EFI_ERROR(Board.Start()));
  EXPECT_EQ(Board.smm, nullptr);
}

// All rows run against one board in table order, so a variable accepted by one row is still stored
// when the later rows run. The expected status is the one in the reply, so even refused rows must
// have well-formed sizes.
TEST_F(Services, SetRequestValidationTable) {
  struct Case {
    const char16_t* name;
    const EFI_GUID* guid;
    uint32_t attributes;
    EFI_STATUS expected;
  } cases[] = {
      {u"Boot000a", &kGlobal, 7, EFI_SUCCESS},
      {u"Boot00G1", &kGlobal, 7, EFI_INVALID_PARAMETER},
      {u"Boot0001", &kGlobal, 3, EFI_INVALID_PARAMETER},
      {u"Boot00011", &kGlobal, 7, EFI_INVALID_PARAMETER},
      {u"PlatformRecovery0001", &kGlobal, 6, EFI_SUCCESS},
      {u"BootOrder", &kGlobal, 7 | EFI_VARIABLE_APPEND_WRITE, EFI_SUCCESS},  // append ignored for the table
      {u"BootOrder", &kGlobal, 6, EFI_INVALID_PARAMETER},
      {u"NotAGlobalName", &kGlobal, 7, EFI_INVALID_PARAMETER},
      {u"HwErrRec0001", &kHwErr, 0x0F, EFI_SUCCESS},
      {u"HwErrRec0001", &kVendor, 0x0F, EFI_INVALID_PARAMETER},
      {u"HwErrRecX001", &kHwErr, 0x0F, EFI_INVALID_PARAMETER},
      {u"db", &kImageSecurity, 0x07, EFI_INVALID_PARAMETER},
      {u"other", &kImageSecurity, 0x27, EFI_INVALID_PARAMETER},
      {u"db", &kImageSecurity, 0x27, EFI_UNSUPPORTED},  // authenticated writes need the policies
      {u"Plain", &kVendor, 0x04, EFI_INVALID_PARAMETER},  // runtime without boot-service access
      {u"Plain", &kVendor, 0x80, EFI_INVALID_PARAMETER},
      {u"", &kVendor, 3, EFI_INVALID_PARAMETER},
      {u"Plain", &kVendor, 0x07, EFI_SUCCESS},
  };
  for (const Case& C : cases) {
    // The name is a bare pointer, so its length comes from char_traits. Copying each 16-bit unit
    // into a char is enough for the message because the names in the table are ASCII.
    EXPECT_EQ(board.CommSet(C.name, *C.guid, C.attributes, Text("x")), C.expected)
        << std::string(C.name, C.name + std::char_traits<char16_t>::length(C.name)) << " " << C.attributes;
  }
  // Accepted names are stored; refused ones are not.
  EXPECT_EQ(board.Get(u"Boot000a", kGlobal), EFI_SUCCESS);
  EXPECT_EQ(board.Get(u"Boot00G1", kGlobal), EFI_NOT_FOUND);
  // HwErrRec0001 was accepted under kHwErr, so this lookup also shows that the GUID is part of a
  // variable's identity.
  EXPECT_EQ(board.Get(u"HwErrRec0001", kVendor), EFI_NOT_FOUND);
}

TEST_F(Services, GetWithNoDataRoomReportsTheNeededSize) {
  ASSERT_EQ(board.CommSet(u"Data", kVendor, 3, Text("twelve bytes")), EFI_SUCCESS);
  // Empty data makes DataSize 0, so the request offers no room for the value. In the reply the
  // status replaces the command at offset 0, the attributes are at 24 and DataSize is at 40.
  // Attributes are returned even though the data did not fit.
  Bytes Reply = board.Comm(VariableBoard::VariableRequest(VAR_COMM_GET_VARIABLE, u"Data", kVendor, 0, {}));
  EXPECT_EQ(Read64(Reply, 0), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Read64(Reply, 40), 12u);
  uint32_t Attributes;
  std::memcpy(&Attributes, Reply.data() + 24, 4);
  EXPECT_EQ(Attributes, 3u);
  Bytes D;
  // Room of exactly 12 bytes is enough; the limit is inclusive.
  ASSERT_EQ(board.CommGet(u"Data", kVendor, &D, &Attributes, 12), EFI_SUCCESS);
  EXPECT_EQ(D, Text("twelve bytes"));
  EXPECT_EQ(board.CommGet(u"Missing", kVendor, &D), EFI_NOT_FOUND);
}

// Compares two kinds of refusal: here the reply equals the request byte for byte, so not even the
// command word was replaced by a status. The stored value is read again after each row, so a
// failure names the row that caused it.
TEST_F(Services, BuffersThatFailTheRulesGetNoStatusAndChangeNothing) {
  ASSERT_EQ(board.CommSet(u"Kept", kVendor, 3, Text("old")), EFI_SUCCESS);
  // The name takes 10 bytes with its terminator and the data 3, so the request is 48 + 10 + 3 = 61
  // bytes. The rows below cut it or give a wrong size for it.
  Bytes Set = VariableBoard::VariableRequest(VAR_COMM_SET_VARIABLE, u"Kept", kVendor, 3, Text("new"));
  const uint64_t Smram = sim::layout::kSmramBase;
  struct Case {
    const char* what;
    Bytes request;
    uint64_t address;
    size_t size;
  } cases[] = {
      {"overlaps SMRAM", Set, Smram - 40, SIZE_MAX},
      {"shorter than the header", Bytes(Set.begin(), Set.begin() + 40), VariableBoard::kCommBuffer, SIZE_MAX},
      {"exactly the header", Bytes(Set.begin(), Set.begin() + 48), VariableBoard::kCommBuffer, SIZE_MAX},
      {"shorter than 8 bytes", Set, VariableBoard::kCommBuffer, 7},
      {"size one byte short", Set, VariableBoard::kCommBuffer, Set.size() - 1},
      {"size one byte long", Set, VariableBoard::kCommBuffer, Set.size() + 1},
  };
  for (const Case& C : cases) {
    Bytes Reply = board.Comm(C.request, C.address, C.size);
    // True for the SMRAM row only: 24 header bytes and 61 request bytes placed 40 below SMRAM end
    // 45 bytes inside it. The reply is not compared there; the memory in front of SMRAM is read
    // directly instead.
    if (C.address + 24 + C.request.size() > Smram && C.address < Smram) {
      // The part outside SMRAM stays as placed: the path refuses the buffer.
      Bytes Placed(24 + C.request.size());
      // Rebuilds the communicate header that precedes the request: a 16-byte GUID, then the 8-byte
      // message length.
      std::memcpy(Placed.data(), &kMailbox, 16);
      const uint64_t Length = C.request.size();
      std::memcpy(Placed.data() + 16, &Length, 8);
      std::memcpy(Placed.data() + 24, C.request.data(), C.request.size());
      // Keeps the 40 bytes in front of SMRAM, which are the 24 header bytes and the first 16 of
      // the request.
      Placed.resize(Smram - C.address);
      Bytes After(Placed.size());
      board.machine.ReadPhys(C.address, After.data(), After.size());
      EXPECT_EQ(After, Placed) << C.what;
    } else {
      EXPECT_EQ(Reply, C.request) << C.what;
    }
    Bytes D;
    ASSERT_EQ(board.Get(u"Kept", kVendor, &D), EFI_SUCCESS) << C.what;
    EXPECT_EQ(D, Text("old")) << C.what;
  }
}

TEST_F(Services, OverflowingSizesAreRefusedBeforeAnythingIsCopied) {
  ASSERT_EQ(board.CommSet(u"Kept", kVendor, 3, Text("old")), EFI_SUCCESS);
  Bytes Base = VariableBoard::VariableRequest(VAR_COMM_SET_VARIABLE, u"Kept", kVendor, 3, Text("new"));
  // Room is 61 - 48 = 13, the bytes that name and data share. In the first row 48 + (2^64 - 8) +
  // 21 wraps to 61, the true length, so a check of the plain 64-bit sum would let it through. Each
  // size has to be tested against the buffer before they are added.
  const uint64_t Room = Base.size() - 48;
  struct Case {
    uint64_t name_size, data_size;
  } cases[] = {
      {~0ull - 7, Room + 8},       // 48 + NameSize + DataSize wraps to the buffer length
      {Room + 2, ~0ull - 1},       // name beyond the buffer, sum wraps
      {~0ull, 1},                  // odd and huge
      {0x8000000000000000ull, 0x8000000000000000ull + Room},
      {Room + 64, 0},              // name past the end
  };
  for (const Case& C : cases) {
    Bytes R = Base;
    Put64(R, 32, C.name_size);
    Put64(R, 40, C.data_size);
    EXPECT_EQ(board.Comm(R), R) << std::hex << C.name_size << " " << C.data_size;
    // Get uses the same header as Set, so the same sizes must be refused for it as well.
    for (uint64_t Command : {VAR_COMM_GET_VARIABLE}) {
      Put64(R, 0, Command);
      EXPECT_EQ(board.Comm(R), R);
      Put64(R, 0, VAR_COMM_SET_VARIABLE);
    }
  }
  // Name requests have a shorter header: NameSize at offset 8 and the name at 32. Their size sum
  // can wrap in the same way.
  Bytes Next = VariableBoard::NameRequest(VAR_COMM_GET_NEXT_NAME, u"", kVendor, 16);
  Put64(Next, 8, ~0ull - 15);  // 32 + NameSize wraps to 16
  EXPECT_EQ(board.Comm(Next), Next);
  Bytes D;
  ASSERT_EQ(board.Get(u"Kept", kVendor, &D), EFI_SUCCESS);
  EXPECT_EQ(D, Text("old"));
}

// These requests have consistent sizes, so they pass the buffer rules and get as far as a status.
// That separates them from the requests above, which come back unchanged.
TEST_F(Services, NameRulesAndUnknownCommandsAnswerInvalidParameter) {
  Bytes Odd = VariableBoard::VariableRequest(VAR_COMM_SET_VARIABLE, u"Name", kVendor, 3, Text("d"));
  // NameSize 9 (odd) with one more data byte so that the sizes still add up.
  Put64(Odd, 32, 9);
  // The buffer has 59 bytes, so DataSize becomes 59 - 48 - 9 = 2, and 9 + 2 still equals the
  // original 10 + 1.
  Put64(Odd, 40, Odd.size() - 48 - 9);
  EXPECT_EQ(Read64(board.Comm(Odd), 0), EFI_INVALID_PARAMETER);
  Bytes Unterminated = VariableBoard::VariableRequest(VAR_COMM_SET_VARIABLE, u"Name", kVendor, 3, Text("d"));
  Unterminated[48 + 8] = 'X';  // overwrite the terminator
  EXPECT_EQ(Read64(board.Comm(Unterminated), 0), EFI_INVALID_PARAMETER);
  Bytes Unknown(16, 0);
  Put64(Unknown, 0, 0xC000000000000007ull);
  EXPECT_EQ(Read64(board.Comm(Unknown), 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(board.Get(u"Name", kVendor), EFI_NOT_FOUND);
  // Commands without arguments take exactly 8 bytes.
  Bytes Long(16, 0xAB);
  // The 0xAB filler and the command word must both come back as sent; a status written at offset 0
  // would show in the comparison.
  Put64(Long, 0, VAR_COMM_END_OF_PRE_BOOT);
  EXPECT_EQ(board.Comm(Long), Long);
}

TEST_F(Services, EndOfPreBootLockAnswersOnceAndExitBootServicesNarrowsWrites) {
  EXPECT_EQ(board.CommCommand(VAR_COMM_END_OF_PRE_BOOT), EFI_SUCCESS);
  EXPECT_EQ(board.CommCommand(VAR_COMM_END_OF_PRE_BOOT), EFI_ALREADY_STARTED);
  // One variable of each kind is stored before ExitBootServices, because the checks below depend
  // on which of them can still be changed or seen afterwards. 3 is non-volatile without runtime
  // access, 7 adds runtime access, and 6 is volatile with runtime access.
  ASSERT_EQ(board.CommSet(u"BootOnly", kVendor, 3, Text("b")), EFI_SUCCESS);
  ASSERT_EQ(board.CommSet(u"Runtime", kVendor, 7, Text("r")), EFI_SUCCESS);
  ASSERT_EQ(board.CommSet(u"Volatile", kVendor, 6, Text("v")), EFI_SUCCESS);
  EXPECT_EQ(board.CommCommand(VAR_COMM_EXIT_BOOT_SERVICES), EFI_SUCCESS);
  EXPECT_EQ(board.CommSet(u"Volatile2", kVendor, 6, Text("v")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(board.CommSet(u"Volatile", kVendor, 0, {}), EFI_INVALID_PARAMETER);  // no deletes from the volatile store
  EXPECT_EQ(board.CommSet(u"Runtime", kVendor, 7, Text("r2")), EFI_SUCCESS);
  // The operating system as caller: boot-service-only variables vanish from its view.
  auto* Phase = static_cast<SET_CALLER_PHASE*>(board.core->FindSmmConfigurationTable(kCallerPhase));
  ASSERT_NE(Phase, nullptr);
  (*Phase)(0);
  Bytes D;
  EXPECT_EQ(board.CommGet(u"BootOnly", kVendor, &D), EFI_NOT_FOUND);
  EXPECT_EQ(board.CommGet(u"Runtime", kVendor, &D), EFI_SUCCESS);
  EXPECT_EQ(D, Text("r2"));
  // Without the runtime attribute a new variable is refused in this phase, although it is
  // non-volatile.
  EXPECT_EQ(board.CommSet(u"NvNoRuntime", kVendor, 3, Text("x")), EFI_INVALID_PARAMETER);
  for (auto& [Name, Guid] : board.Names()) EXPECT_NE(Name, u"BootOnly");
  (*Phase)(1);
  // The variable was hidden and not deleted: with the phase set back to 1 it can be read again.
  EXPECT_EQ(board.CommGet(u"BootOnly", kVendor, &D), EFI_SUCCESS);
}

TEST_F(Services, QueryFiguresForTheStores) {
  Bytes Q(40, 0);
  Put64(Q, 0, VAR_COMM_QUERY_INFO);
  // Evaluates to 2, boot-service access without the non-volatile bit, which selects the volatile
  // store.
  uint32_t Volatile = 0x03 & ~1u;  // boot-service access, volatile
  std::memcpy(Q.data() + 8, &Volatile, 4);
  Bytes R = board.Comm(Q);
  ASSERT_EQ(Read64(R, 0), EFI_SUCCESS);
  EXPECT_EQ(Read64(R, 16), 65536u);
  EXPECT_EQ(Read64(R, 24), 65520u);
  // Both stores fit min(remaining, 0xFFFF) - 26 for the largest variable: 65520 - 26 = 65494 here,
  // and 65535 - 26 = 65509 for the non-volatile store, whose remaining space is above 0xFFFF.
  EXPECT_EQ(Read64(R, 32), 65494u);
  uint32_t Nv = 3;
  std::memcpy(Q.data() + 8, &Nv, 4);
  R = board.Comm(Q);
  ASSERT_EQ(Read64(R, 0), EFI_SUCCESS);
  EXPECT_EQ(Read64(R, 16), 0x20000u);
  // Only a lower bound, since start-up has already written variables to this store. The bound is
  // what makes 0xFFFF, and not the remaining space, the limit for the next figure.
  EXPECT_GT(Read64(R, 24), 0xFFFFu);
  EXPECT_EQ(Read64(R, 32), 65509u);
  for (uint32_t Bad : {0u, 0x80u, 0x04u}) {
    std::memcpy(Q.data() + 8, &Bad, 4);
    EXPECT_EQ(Read64(board.Comm(Q), 0), EFI_INVALID_PARAMETER) << Bad;
  }
  // The full request is 40 bytes because the reply puts three 8-byte figures at 16, 24 and 32.
  // With 32 bytes the last has no room, so the buffer is returned unchanged.
  Bytes Short(32, 0);
  Put64(Short, 0, VAR_COMM_QUERY_INFO);
  EXPECT_EQ(board.Comm(Short), Short);
}

TEST_F(Services, LockListIsEnforcedThroughTheBufferOnceSealed) {
  // A lock request is only recorded at first. It takes effect at SignalReadyToLock, so the order
  // of the calls below is the point of the test.
  Bytes Lock = VariableBoard::NameRequest(VAR_COMM_REQUEST_TO_LOCK, u"Locked", kVendor);
  ASSERT_EQ(board.CommSet(u"Locked", kVendor, 3, Text("v1")), EFI_SUCCESS);
  EXPECT_EQ(Read64(board.Comm(Lock), 0), EFI_SUCCESS);
  EXPECT_EQ(board.CommSet(u"Locked", kVendor, 3, Text("v2")), EFI_SUCCESS);  // not sealed yet
  board.SignalReadyToLock();
  EXPECT_EQ(board.CommSet(u"Locked", kVendor, 3, Text("v3")), EFI_WRITE_PROTECTED);
  EXPECT_EQ(board.CommSet(u"Locked", kVendor, 0, {}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(board.mailbox->SetVariable(u"Locked", &kVendor, 3, 2, (void*)"v4"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(board.Set(u"Locked", kVendor, 3, Text("v5")), EFI_SUCCESS);  // the SMM protocol is not bound by it
  // This test never asked for this lock; start-up put the name on the list.
  EXPECT_EQ(board.CommSet(u"HwErrRecSupport", kGlobal, 7, Bytes{2, 0}), EFI_WRITE_PROTECTED);
  Bytes D;
  ASSERT_EQ(board.Get(u"Locked", kVendor, &D), EFI_SUCCESS);
  EXPECT_EQ(D, Text("v5"));
  Bytes Late = VariableBoard::NameRequest(VAR_COMM_REQUEST_TO_LOCK, u"Other", kVendor);
  EXPECT_EQ(Read64(board.Comm(Late), 0), EFI_ACCESS_DENIED);
  // Two bytes hold just the terminator. The list is already sealed, yet the answer is not
  // EFI_ACCESS_DENIED, so the name is checked before the sealed state.
  Bytes Empty = VariableBoard::NameRequest(VAR_COMM_REQUEST_TO_LOCK, u"", kVendor, 2);
  EXPECT_EQ(Read64(board.Comm(Empty), 0), EFI_INVALID_PARAMETER);
}

TEST_F(Services, EnumerationWidensNarrowNamesAndEndsWithAnEmptyName) {
  ASSERT_EQ(board.Set(u"Alpha", kVendor, 3, Text("a")), EFI_SUCCESS);
  // U+0101 does not fit in 8 bits, so this name is stored as UCS-2 while Alpha is stored narrow.
  // Vol is in the volatile store, so the listing has to cover both stores and both encodings.
  ASSERT_EQ(board.Set(u"\u0101wide", kVendor, 3, Text("w")), EFI_SUCCESS);
  ASSERT_EQ(board.Set(u"Vol", kVendor, 2, Text("v")), EFI_SUCCESS);
  auto Names = board.Names();
  auto Has = [&](const std::u16string& N) {
    for (auto& [Name, Guid] : Names)
      if (Name == N && std::memcmp(&Guid, &kVendor, 16) == 0) return true;
    return false;
  };
  EXPECT_TRUE(Has(u"Alpha"));
  EXPECT_TRUE(Has(u"\u0101wide"));
  EXPECT_TRUE(Has(u"Vol"));
  // Through the buffer: too small, then the name, then the end.
  Bytes Small = VariableBoard::NameRequest(VAR_COMM_GET_NEXT_NAME, u"", kVendor, 2);
  Bytes R = board.Comm(Small);
  EXPECT_EQ(Read64(R, 0), EFI_BUFFER_TOO_SMALL);
  // The reply puts the size needed for the first name at offset 8, so a caller can repeat the
  // request with enough room.
  EXPECT_GT(Read64(R, 8), 2u);
  // A name that does not exist cannot be continued from.
  Bytes Unknown = VariableBoard::NameRequest(VAR_COMM_GET_NEXT_NAME, u"Nope", kVendor, 64);
  EXPECT_EQ(Read64(board.Comm(Unknown), 0), EFI_INVALID_PARAMETER);
  // After the last name.
  const auto& Last = Names.back();
  Bytes End = VariableBoard::NameRequest(VAR_COMM_GET_NEXT_NAME, Last.first, Last.second, 128);
  R = board.Comm(End);
  EXPECT_EQ(Read64(R, 0), EFI_NOT_FOUND);
  // The first UCS-2 unit of the name, at offset 32, is zeroed at the end of the list.
  EXPECT_EQ(R[32] | R[33], 0);
}

TEST_F(Services, WriteThatDoesNotFitAnswersOutOfResourcesAndKeepsEveryVariable) {
  std::vector<std::pair<std::u16string, Bytes>> Written;
  for (int I = 0;; ++I) {
    // Two letters make each name unique: 0 gives FillAa and 27 gives FillBb.
    std::u16string Name = u"Fill" + std::u16string(1, char16_t(u'A' + I / 26)) + std::u16string(1, char16_t(u'a' + I % 26));
    Bytes Data(4000, (uint8_t)I);
    EFI_STATUS S = board.CommSet(Name, kVendor, 3, Data);
    if (S == EFI_OUT_OF_RESOURCES) break;
    ASSERT_EQ(S, EFI_SUCCESS) << I;
    Written.emplace_back(Name, Data);
    // Stops a loop that would otherwise never end if the store failed to report that it is full.
    // At 4,000 data bytes each, at most 32 variables fit in 0x20000 bytes.
    ASSERT_LT(I, 100);
  }
  ASSERT_GT(Written.size(), 20u);
  // An update that grows too much fails too, and leaves the old value.
  EXPECT_EQ(board.CommSet(Written[3].first, kVendor, 3, Bytes(9000, 1)), EFI_OUT_OF_RESOURCES);
  for (auto& [Name, Data] : Written) {
    Bytes D;
    ASSERT_EQ(board.Get(Name, kVendor, &D), EFI_SUCCESS);
    EXPECT_EQ(D, Data);
  }
  // Data of 64 KiB or more is refused at once.
  EXPECT_EQ(board.Set(u"Huge", kVendor, 3, Bytes(0x10000, 1)), EFI_OUT_OF_RESOURCES);
}

TEST_F(Services, MoreVariablesThanIndexNodesAreAllStillFound) {
  // The 64 KiB pool holds 1,170 nodes; past that the lookups walk the stores.
  std::vector<std::u16string> Names;
  for (int I = 0; I < 1300; ++I) {
    char Text[16];
    std::snprintf(Text, sizeof Text, "N%04d", I);
    Names.emplace_back(Text, Text + std::strlen(Text));
    ASSERT_EQ(board.Set(Names.back(), kVendor, 3, Bytes{(uint8_t)I, (uint8_t)(I >> 8)}), EFI_SUCCESS) << I;
  }
  // Steps of 97 reach 1164 and 1261, so the sample has variables from both sides of the 1,170-node
  // limit.
  for (int I = 0; I < 1300; I += 97) {
    Bytes D;
    ASSERT_EQ(board.Get(Names[I], kVendor, &D), EFI_SUCCESS) << I;
    EXPECT_EQ(D, (Bytes{(uint8_t)I, (uint8_t)(I >> 8)}));
  }
  EXPECT_EQ(board.Get(u"N9999", kVendor), EFI_NOT_FOUND);
  size_t Mine = 0;
  // Counts by GUID to leave out the variables written at start-up. The exact total also fails if
  // the listing repeats or skips a name.
  for (auto& [Name, Guid] : board.Names()) Mine += std::memcmp(&Guid, &kVendor, 16) == 0;
  EXPECT_EQ(Mine, 1300u);
}

TEST_F(Services, FullLockListAnswersOutOfResources) {
  // Long names fill the list quickly: with two more letters and the terminator each takes 203 * 2
  // = 406 bytes. The two letters keep all 400 possible names different, so no request repeats an
  // earlier one.
  std::u16string Long(200, u'L');
  EFI_STATUS Last = EFI_SUCCESS;
  int Taken = 0;
  for (int I = 0; I < 400 && Last == EFI_SUCCESS; ++I) {
    std::u16string Name = Long + char16_t(u'A' + I % 26) + char16_t(u'A' + I / 26);
    Last = Read64(board.Comm(VariableBoard::NameRequest(VAR_COMM_REQUEST_TO_LOCK, Name, kVendor)), 0);
    Taken += Last == EFI_SUCCESS;
  }
  EXPECT_EQ(Last, EFI_OUT_OF_RESOURCES);
  EXPECT_GT(Taken, 100);
}

}  // namespace
}  // namespace var_test
