// Brevane's secure-boot state guards, the board's boot-flow switch and the
// read overlays, through the communication buffer. Overlays never change
// the stored bytes; refusals leave the store as it was.
#include <cstring>

#include "VariableBoard.h"
#include "sim/machine/ChipsetDevices.h"
#include "sim/oem/SetupItemProvider.h"

namespace var_test {
namespace {

const EFI_GUID kSecureBootSetup = {0x7B59104A, 0xC00D, 0x4158, {0x87, 0xFF, 0xF0, 0x4D, 0x63, 0x96, 0xA9, 0x15}};
const EFI_GUID kSystemAccess = {0xE770BB69, 0xBCB4, 0x4D04, {0x9E, 0x97, 0x23, 0xFF, 0x94, 0x56, 0xFE, 0xAC}};
const EFI_GUID kDeployment = {0x97E8965F, 0xC761, 0x4F48, {0xB6, 0xE4, 0x9F, 0xFA, 0x9C, 0xB2, 0xA2, 0xD6}};
const EFI_GUID kEndOfPreBoot = END_OF_PRE_BOOT_PROTOCOL_GUID;
const EFI_GUID kBootFlow = {0xEF152FB4, 0x7B2F, 0x427D, {0xBD, 0xB4, 0x7E, 0x0A, 0x05, 0x82, 0x6E, 0x64}};
const EFI_GUID kItemControl = {0x00250050, 0x3BC1, 0x436C, {0xBD, 0xDD, 0x2C, 0x92, 0x51, 0x5C, 0x12, 0x85}};
const EFI_GUID kFlagTable = {0x4229A693, 0x587D, 0x45D7, {0xBD, 0xC6, 0x41, 0xAB, 0xBF, 0x49, 0x56, 0xF5}};
// PoliciesTest.cpp has a constant of the same name; both sit in unnamed namespaces, so they do not
// clash at link time.
const EFI_GUID kRecord = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
const EFI_GUID kSavedRecord = {0x7517573A, 0x796D, 0x4856, {0x9E, 0x1C, 0x86, 0xF0, 0x33, 0xB5, 0x06, 0xFA}};
const EFI_GUID kPasswordFlags = {0xD53AB180, 0xEACD, 0x4C2B, {0xBA, 0x2C, 0x7B, 0xDC, 0xA9, 0x7F, 0x51, 0x7B}};

// Neighbouring bytes differ by one and wrap after 0xFF, so a slice taken at a wrong offset shows
// up in a comparison. Counting(363, 0) has 200 at index 200 and starts again from 0 at index 256.
Bytes Counting(size_t Size, uint8_t First) {
  Bytes B(Size);
  for (size_t I = 0; I < Size; ++I) B[I] = static_cast<uint8_t>(First + I);
  return B;
}

// A board whose boot-time side left "SecureBootSetup" (so Brevane follows
// the pre-boot phase).
class Guards : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be in place before Start. The seven zero bytes are also the size that the guarded
    // write accepts later.
    board.boot->Preload(u"SecureBootSetup", kSecureBootSetup, 7, Bytes(7, 0));
    ASSERT_EQ(board.Start(), EFI_SUCCESS);
  }
  // Ends the pre-boot phase by installing the protocol. The null handle asks for a new one, and
  // Marker is static so that the interface pointer stays valid after this function returns.
  void EndPreBoot() {
    EFI_HANDLE Handle = nullptr;
    static int Marker;
    board.core->SmmProtocols().Install(&Handle, &kEndOfPreBoot, &Marker);
  }
  // Capacity is the buffer size offered to the read; the default is larger than any variable used
  // in these tests. A failed read is reported without ending the test.
  Bytes Stored(const std::u16string& Name, const EFI_GUID& Guid, uint32_t* Attributes = nullptr, size_t Capacity = 4096) {
    Bytes D;
    EXPECT_EQ(board.CommGet(Name, Guid, &D, Attributes, Capacity), EFI_SUCCESS) << "reading";
    return D;
  }
  // Static because the default initializer of board calls it while the fixture is still being
  // constructed.
  static sim::oem::BootVariableDriverOptions Merged() {
    sim::oem::BootVariableDriverOptions Options;
    Options.merge = true;
    return Options;
  }
  VariableBoard board{{}, Merged()};
};

TEST_F(Guards, StateVariablesAreCreatedOnceAndNotAfterThePreBootPhase) {
  // This variable is absent during the pre-boot phase and reads as 0 once EndPreBoot has run, so
  // its presence marks the change.
  EXPECT_EQ(board.CommGet(u"AuthVarPreBootPhase", kSecureBootSetup, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(board.CommSet(u"SetupMode", kGlobal, 6, {1}), EFI_SUCCESS);
  // The first write created the variable; a second one is refused even though the pre-boot phase
  // is still going on.
  EXPECT_EQ(board.CommSet(u"SetupMode", kGlobal, 6, {0}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Stored(u"SetupMode", kGlobal), (Bytes{1}));
  EndPreBoot();
  EXPECT_EQ(Stored(u"AuthVarPreBootPhase", kSecureBootSetup), (Bytes{0}));
  struct Case {
    const char16_t* name;
    const EFI_GUID* guid;
    uint32_t attributes;
  } const Cases[] = {{u"SecureBoot", &kGlobal, 6},
                     {u"dbDefault", &kGlobal, 6},
                     {u"DeploymentModeNv", &kDeployment, 7},
                     {u"SetupMode", &kGlobal, 6}};
  for (const Case& C : Cases) {
    EXPECT_EQ(board.CommSet(C.name, *C.guid, C.attributes, {1}), EFI_WRITE_PROTECTED) << (&C - Cases);
    // "SetupMode" exists from the first write above, so it can still be read. The other three were
    // not created earlier, and the refused writes must not have created them.
    EXPECT_EQ(board.CommGet(C.name, *C.guid, nullptr), std::u16string(C.name) == u"SetupMode" ? EFI_SUCCESS : EFI_NOT_FOUND);
  }
}

TEST_F(Guards, SecureBootSetupNeedsAdminAccessOrTheCmosSwitch) {
  // Still in the pre-boot phase and with the right size, so the missing administrator access is
  // what refuses this write.
  EXPECT_EQ(board.CommSet(u"SecureBootSetup", kSecureBootSetup, 7, Bytes(7, 1)), EFI_WRITE_PROTECTED);
  // "SystemAccess" with attributes other than 2 grants nothing.
  ASSERT_EQ(board.CommSet(u"SystemAccess", kSystemAccess, 3, {0}), EFI_SUCCESS);
  EXPECT_EQ(board.CommSet(u"SecureBootSetup", kSecureBootSetup, 7, Bytes(7, 1)), EFI_WRITE_PROTECTED);
  // Attributes 0 with no data delete the variable. This has to come first, because an existing
  // variable cannot be rewritten with different attributes.
  ASSERT_EQ(board.CommSet(u"SystemAccess", kSystemAccess, 0, {}), EFI_SUCCESS);
  ASSERT_EQ(board.CommSet(u"SystemAccess", kSystemAccess, 2, {0}), EFI_SUCCESS);
  // With access granted the size still has to match: 6 bytes are refused and 7 are accepted on the
  // next line.
  EXPECT_EQ(board.CommSet(u"SecureBootSetup", kSecureBootSetup, 7, Bytes(6, 1)), EFI_WRITE_PROTECTED);
  EXPECT_EQ(board.CommSet(u"SecureBootSetup", kSecureBootSetup, 7, Bytes(7, 1)), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"SecureBootSetup", kSecureBootSetup), Bytes(7, 1));
  EndPreBoot();
  // "SystemAccess" is unchanged, but after the pre-boot phase it no longer helps.
  EXPECT_EQ(board.CommSet(u"SecureBootSetup", kSecureBootSetup, 7, Bytes(7, 2)), EFI_WRITE_PROTECTED);
  // Sets bit 2 of CMOS byte 0x78 and leaves the other bits alone. With it set, the write passes
  // after the pre-boot phase, and the 7-byte rule does not apply either: 6 bytes are stored.
  board.machine.Chip().cmos[0x78] |= 0x04;
  EXPECT_EQ(board.CommSet(u"SecureBootSetup", kSecureBootSetup, 7, Bytes(6, 3)), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"SecureBootSetup", kSecureBootSetup), Bytes(6, 3));
}

TEST_F(Guards, BootFlowSixIsSwallowedOnlyWithTheBoardSwitch) {
  const Bytes Six = {6, 0, 0, 0}, Five = {5, 0, 0, 0};
  // Without "SIBoardItemControl" in the store the value 6 is kept like any other.
  EXPECT_EQ(board.CommSet(u"BootFlow", kBootFlow, 7, Six), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"BootFlow", kBootFlow), Six);
  Bytes Control(31, 0);
  // Byte 0 set and byte 1 clear is the combination that drops a 6. Setting byte 1 as well, further
  // down, lets it through again.
  Control[0] = 1;
  ASSERT_EQ(board.CommSet(u"SIBoardItemControl", kItemControl, 7, Control), EFI_SUCCESS);
  EXPECT_EQ(board.CommSet(u"BootFlow", kBootFlow, 7, Five), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"BootFlow", kBootFlow), Five);
  // The caller gets EFI_SUCCESS for a write that is dropped, so the read that follows is the only
  // way to notice it.
  EXPECT_EQ(board.CommSet(u"BootFlow", kBootFlow, 7, Six), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"BootFlow", kBootFlow), Five);  // not stored
  Control[1] = 1;
  ASSERT_EQ(board.CommSet(u"SIBoardItemControl", kItemControl, 7, Control), EFI_SUCCESS);
  EXPECT_EQ(board.CommSet(u"BootFlow", kBootFlow, 7, Six), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"BootFlow", kBootFlow), Six);
}

TEST_F(Guards, BoardItemControlIsServedFromTheFlagTable) {
  // Starts at 0x10 while the table starts at 0x80, so the data read shows which of the two
  // variables it came from.
  const Bytes Control = Counting(31, 0x10);
  ASSERT_EQ(board.CommSet(u"SIBoardItemControl", kItemControl, 7, Control), EFI_SUCCESS);
  Bytes Table = Counting(33, 0x80);
  // Byte 1 of the table turns the overlay on. The 31 bytes from index 2 are what a read then
  // returns: 33 - 2 = 31, the size of the real variable.
  Table[1] = 0;
  ASSERT_EQ(board.CommSet(u"SIBoardFlagTable", kFlagTable, 3, Table), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"SIBoardItemControl", kItemControl), Control);
  Table[1] = 1;
  ASSERT_EQ(board.CommSet(u"SIBoardFlagTable", kFlagTable, 3, Table), EFI_SUCCESS);
  uint32_t Attributes = 0;
  EXPECT_EQ(Stored(u"SIBoardItemControl", kItemControl, &Attributes), Bytes(Table.begin() + 2, Table.end()));
  // The overlay changes the reported attributes too: 3 here, although the variable was written
  // with 7.
  EXPECT_EQ(Attributes, 3u);
  // One byte less than the 31 that are served, so the overlay keeps to the caller's buffer size.
  EXPECT_EQ(board.CommGet(u"SIBoardItemControl", kItemControl, nullptr, nullptr, 30), EFI_BUFFER_TOO_SMALL);
  // The stored variable was never touched.
  Table[1] = 0;
  ASSERT_EQ(board.CommSet(u"SIBoardFlagTable", kFlagTable, 3, Table), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"SIBoardItemControl", kItemControl, &Attributes), Control);
  EXPECT_EQ(Attributes, 7u);
}

TEST_F(Guards, PasswordRecordIsServedFromTheSavedCopy) {
  // The saved copy is 163 bytes, and the record it stands for is its 81 bytes from index 1,
  // starting with 0x41.
  const Bytes Record = Counting(81, 1), Saved = Counting(163, 0x40);
  ASSERT_EQ(board.CommSet(u"ULXVORSetup", kRecord, 3, Record), EFI_SUCCESS);
  ASSERT_EQ(board.CommSet(u"SaveULXVORSetup", kSavedRecord, 3, Saved), EFI_SUCCESS);
  ASSERT_EQ(board.CommSet(u"ZELKPSWFlagTable", kPasswordFlags, 3, {0, 0}), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"ULXVORSetup", kRecord), Record);
  // The first byte of this variable turns the overlay on; with {0, 0} above, the stored record was
  // returned.
  ASSERT_EQ(board.CommSet(u"ZELKPSWFlagTable", kPasswordFlags, 3, {1, 0}), EFI_SUCCESS);
  uint32_t Attributes = 0;
  EXPECT_EQ(Stored(u"ULXVORSetup", kRecord, &Attributes), Bytes(Saved.begin() + 1, Saved.begin() + 82));
  // Neither variable was written with 7: both the record and its saved copy have attributes 3.
  EXPECT_EQ(Attributes, 7u);
  EXPECT_EQ(board.CommGet(u"ULXVORSetup", kRecord, nullptr, nullptr, 80), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(board.CommSet(u"ZELKPSWFlagTable", kPasswordFlags, 3, {0, 0}), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"ULXVORSetup", kRecord, &Attributes), Record);
  EXPECT_EQ(Attributes, 3u);
}

TEST_F(Guards, SetupItemsComeFromAndGoToTheProvider) {
  const EFI_GUID Setup = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
  const Bytes Stored363 = Counting(363, 0);
  ASSERT_EQ(board.CommSet(u"Setup", Setup, 7, Stored363), EFI_SUCCESS);  // no provider yet
  // Attached to the board's core after the first write, so that write reached the store without a
  // provider.
  sim::oem::SetupItemProvider Provider(*board.core);
  Provider.items = {{0x8000000000007001ull, 0xA1}, {0x8000000000007002ull, 0xA2}, {0x8000000100007003ull, 0xA3},
                    {0x8000000000007004ull, 0xA4}};
  Bytes Expected = Stored363;
  // Four single bytes are replaced on a read; the rest comes from the store. The offsets do not
  // follow the order of the item numbers: the third item belongs to index 188.
  Expected[200] = 0xA1, Expected[201] = 0xA2, Expected[188] = 0xA3, Expected[205] = 0xA4;
  EXPECT_EQ(Stored(u"Setup", Setup), Expected);
  EXPECT_EQ(board.boot->ReadCopy(u"Setup", Setup), Stored363);  // the stored bytes are as written
  // A write passes the four bytes on.
  Bytes Written = Counting(363, 1);
  ASSERT_EQ(board.CommSet(u"Setup", Setup, 7, Written), EFI_SUCCESS);
  // The provider now holds 201, since Written starts at 1 and index 200 gives 1 + 200.
  EXPECT_EQ(Provider.items[0x8000000000007001ull], Written[200]);
  EXPECT_EQ(Provider.items[0x8000000000007002ull], Written[201]);
  EXPECT_EQ(Provider.items[0x8000000100007003ull], Written[188]);
  EXPECT_EQ(Provider.items[0x8000000000007004ull], Written[205]);
  // A provider that keeps its values: the write still succeeds and reads show the provider's.
  Provider.write_protected = true;
  const auto Kept = Provider.items;
  const unsigned Gets = Provider.get_calls;
  ASSERT_EQ(board.CommSet(u"Setup", Setup, 7, Counting(363, 2)), EFI_SUCCESS);
  EXPECT_EQ(Provider.items, Kept);
  // No read of "Setup" lies between the two counts, so the write itself asked the provider for its
  // four items.
  EXPECT_EQ(Provider.get_calls, Gets + 4);
  EXPECT_EQ(board.boot->ReadCopy(u"Setup", Setup), Counting(363, 2));
  // The read gives the provider's 201, while the store holds 202 at this index.
  EXPECT_EQ(Stored(u"Setup", Setup)[200], Written[200]);
}

}  // namespace
}  // namespace var_test
