// Brevane's variable policies through the communication buffer: the
// memory-overwrite request variables after ready-to-lock, the setup
// passwords and the lock mailbox. Every refusal leaves the store as it was.
#include <cstring>
#include <tuple>

#include "VariableBoard.h"
#include "firmware/boot_config/PasswordScramble.h"

namespace var_test {
namespace {

const EFI_GUID kMorControl = {0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};
const EFI_GUID kMorLock = {0xBB983CCF, 0x151D, 0x40E1, {0xA0, 0x7B, 0x4A, 0x17, 0xBE, 0x16, 0x82, 0x92}};
const EFI_GUID kPassword = {0x5855CE1B, 0xFB8E, 0x47E4, {0xBC, 0x1A, 0x39, 0xEC, 0xAA, 0x0C, 0x96, 0xCF}};
const EFI_GUID kRecord = {0xC811FA38, 0x42C8, 0x4579, {0xA9, 0xBB, 0x60, 0xE9, 0x4E, 0xDD, 0xFB, 0x34}};
const EFI_GUID kLockMailbox = {0x504AF431, 0x3025, 0x4D32, {0x9F, 0xBF, 0xE9, 0xF3, 0x18, 0x55, 0x55, 0x1D}};
const EFI_GUID kSetup = {0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
// This GUID and the next name entries of the SMM configuration table, not variables: tests look
// them up with FindSmmConfigurationTable and use the address they get back directly.
const EFI_GUID kLockBypassTable = {0x1BD378D6, 0xD2D6, 0x417F, {0x87, 0xF6, 0x9E, 0x52, 0xF2, 0x8D, 0xCB, 0x2F}};
const EFI_GUID kProtectedLockTable = {0x2441822E, 0x7E0C, 0x4D66, {0x8F, 0x32, 0xC9, 0xB2, 0xEA, 0xCE, 0x40, 0x03}};
// The top bit is set, so this value counts as an EFI error, yet it is what an accepted password
// returns, both for a check and for storing a new one. Tests of the password names must therefore
// compare with this value and not with EFI_SUCCESS.
const EFI_STATUS kPasswordTaken = 0x800000000000005FULL;
const std::u16string kLockName = u"MemoryOverwriteRequestControlLock";
const std::u16string kControlName = u"MemoryOverwriteRequestControl";

// Every variable with its attributes and data, read through the protocol.
using StoreState = std::vector<std::tuple<std::u16string, Bytes, uint32_t, Bytes>>;
// Entries follow the order in which Names() lists them, and comparing two snapshots is sensitive
// to that order. The status of Get is not looked at, so a failed read does not stop the listing.
StoreState Snapshot(VariableBoard& Board) {
  StoreState State;
  for (const auto& [Name, Guid] : Board.Names()) {
    Bytes Data;
    uint32_t Attributes = 0;
    Board.Get(Name, Guid, &Data, &Attributes);
    // The GUID goes in as its 16 raw bytes because EFI_GUID is a plain C struct without
    // operator==, which the tuple comparison would need.
    State.emplace_back(Name, Bytes(reinterpret_cast<const uint8_t*>(&Guid), reinterpret_cast<const uint8_t*>(&Guid) + 16),
                       Attributes, Data);
  }
  return State;
}

// Two bytes per character in host order and no terminator: u"usr" gives 6 bytes. A test that wants
// a terminating zero has to append u'\0' itself.
Bytes Ucs2(const std::u16string& S) {
  Bytes B(S.size() * 2);
  std::memcpy(B.data(), S.data(), B.size());
  return B;
}

// The stored form of a password, worked out here from the record's rule:
// upper-case, zero-pad to 20 characters, XOR character i with i x K.
Bytes Scrambled(const std::u16string& S) {
  Bytes B(40, 0);
  for (size_t I = 0; I < 20; ++I) {
    // Positions past the end count as zero but still go through the XOR below, so the padding of a
    // short password is stored as multiples of the constant, not as zeros. Characters after the
    // twentieth are ignored.
    uint16_t C = I < S.size() ? S[I] : 0;
    // Just a to z are folded, for example 0x75 'u' to 0x55 'U'. This is why a check in other
    // letter case still matches the stored record.
    if (C >= u'a' && C <= u'z') C = static_cast<uint16_t>(C - 0x20);
    // Positions count from one here, so the first character is changed too. The cast keeps the low
    // 16 bits of the product.
    C ^= static_cast<uint16_t>((I + 1) * PASSWORD_SCRAMBLE_K);
    std::memcpy(B.data() + 2 * I, &C, 2);
  }
  return B;
}

// Gives each test a board that has already passed ready-to-lock, the point from which requests to
// the two memory-overwrite variables are checked. The control variable takes one request byte; the
// lock variable takes one byte, or eight bytes as a key, and reads back as a state: 0 unlocked, 1
// locked without a key, 2 locked with a key.
class MemoryOverwrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The board has to be running before ready-to-lock is signalled. A fatal failure here makes
    // the framework skip the test body, so no test runs on a board that did not start.
    ASSERT_EQ(board.Start(), EFI_SUCCESS);
    board.SignalReadyToLock();
  }
  // A failed read is reported but does not end the test; the caller then compares with whatever D
  // holds, normally an empty vector.
  Bytes Stored(const std::u16string& Name, const EFI_GUID& Guid) {
    Bytes D;
    EXPECT_EQ(board.CommGet(Name, Guid, &D), EFI_SUCCESS);
    return D;
  }
  VariableBoard board;
};

// Builds its own board because the fixture would already have signalled ready-to-lock. Control
// value 0x10 is accepted here, while the next test expects the same request to fail with
// EFI_INVALID_PARAMETER.
TEST(MemoryOverwriteBeforeReadyToLock, RequestsGoOn) {
  VariableBoard Board;
  ASSERT_EQ(Board.Start(), EFI_SUCCESS);
  EXPECT_EQ(Board.CommSet(kControlName, kMorControl, 7, {0x10}), EFI_SUCCESS);
  EXPECT_EQ(Board.CommSet(kLockName, kMorLock, 7, {5}), EFI_SUCCESS);
}

TEST_F(MemoryOverwrite, ReadyToLockStoresTheVariablesAndRequestsAreChecked) {
  // Nothing in the test has written either variable yet, so these two zero bytes come from the
  // ready-to-lock step itself.
  EXPECT_EQ(Stored(kLockName, kMorLock), (Bytes{0}));
  EXPECT_EQ(Stored(kControlName, kMorControl), (Bytes{0}));
  struct Case {
    const char* what;
    const std::u16string* name;
    const EFI_GUID* guid;
    uint32_t attributes;
    Bytes data;
    EFI_STATUS expected;
  };
  // The rows run in order on one board. Attributes 7 are non-volatile, boot-service and runtime
  // access; 3 lacks runtime access. For the lock variable, the two forms that would delete it,
  // attributes 0 and empty data, give EFI_WRITE_PROTECTED, while a wrong size, value or attribute
  // set gives EFI_INVALID_PARAMETER. The accepted lock row writes 0, which leaves the variables
  // unlocked.
  const Case Cases[] = {
      {"control 0x11", &kControlName, &kMorControl, 7, {0x11}, EFI_SUCCESS},
      {"control 0x01", &kControlName, &kMorControl, 7, {0x01}, EFI_SUCCESS},
      {"control 0x10", &kControlName, &kMorControl, 7, {0x10}, EFI_INVALID_PARAMETER},
      {"control 0x02", &kControlName, &kMorControl, 7, {0x02}, EFI_INVALID_PARAMETER},
      {"control attributes 3", &kControlName, &kMorControl, 3, {0x01}, EFI_INVALID_PARAMETER},
      {"control two bytes", &kControlName, &kMorControl, 7, {0x01, 0}, EFI_INVALID_PARAMETER},
      {"lock attributes 0", &kLockName, &kMorLock, 0, {1}, EFI_WRITE_PROTECTED},
      {"lock no data", &kLockName, &kMorLock, 7, {}, EFI_WRITE_PROTECTED},
      {"lock attributes 3", &kLockName, &kMorLock, 3, {1}, EFI_INVALID_PARAMETER},
      {"lock two bytes", &kLockName, &kMorLock, 7, {1, 0}, EFI_INVALID_PARAMETER},
      {"lock value 2", &kLockName, &kMorLock, 7, {2}, EFI_INVALID_PARAMETER},
      {"lock value 0", &kLockName, &kMorLock, 7, {0}, EFI_SUCCESS},
  };
  for (const Case& C : Cases) {
    // Taken anew for each row, since accepted rows change the store and a single snapshot from
    // before the loop would no longer match.
    const StoreState Before = Snapshot(board);
    EXPECT_EQ(board.CommSet(*C.name, *C.guid, C.attributes, C.data), C.expected) << C.what;
    if (C.expected != EFI_SUCCESS) {
      EXPECT_EQ(Snapshot(board), Before) << C.what;
    }
  }
  // 0x01 from the second row is the last accepted control value: it replaced 0x11, and the later
  // control rows were refused.
  EXPECT_EQ(Stored(kControlName, kMorControl), (Bytes{0x01}));
}

TEST_F(MemoryOverwrite, KeyThenWrongKeyThenRightKey) {
  const Bytes Key = {1, 2, 3, 4, 5, 6, 7, 8}, Wrong = {1, 2, 3, 4, 5, 6, 7, 9};
  ASSERT_EQ(board.CommSet(kLockName, kMorLock, 7, Key), EFI_SUCCESS);
  // Eight bytes were written but a single state byte is read back, so the key cannot be learned by
  // reading the variable.
  EXPECT_EQ(Stored(kLockName, kMorLock), (Bytes{2}));
  const StoreState Locked = Snapshot(board);
  EXPECT_EQ(board.CommSet(kControlName, kMorControl, 7, {0x01}), EFI_ACCESS_DENIED);
  EXPECT_EQ(board.CommSet(kLockName, kMorLock, 7, {0}), EFI_ACCESS_DENIED);
  EXPECT_EQ(board.CommSet(kLockName, kMorLock, 7, Wrong), EFI_ACCESS_DENIED);
  // The right key is refused as well once the attempts above have failed. In the next test the
  // same kind of key works because it is the first request after locking, so the order of these
  // lines matters.
  EXPECT_EQ(board.CommSet(kLockName, kMorLock, 7, Key), EFI_ACCESS_DENIED);
  EXPECT_EQ(Snapshot(board), Locked);
}

TEST_F(MemoryOverwrite, RightKeyUnlocksAndAKeylessLockTakesNoKey) {
  const Bytes Key = {9, 8, 7, 6, 5, 4, 3, 2};
  ASSERT_EQ(board.CommSet(kLockName, kMorLock, 7, Key), EFI_SUCCESS);
  // The same eight bytes act by state: sent while unlocked they lock and set the key, sent again
  // while locked they unlock. The state goes from 2 back to 0.
  EXPECT_EQ(board.CommSet(kLockName, kMorLock, 7, Key), EFI_SUCCESS);
  EXPECT_EQ(Stored(kLockName, kMorLock), (Bytes{0}));
  EXPECT_EQ(board.CommSet(kControlName, kMorControl, 7, {0x11}), EFI_SUCCESS);
  // A single byte 1 locks without a key. The state then reads 1, and the key that worked earlier
  // is refused because it does not belong to this lock.
  ASSERT_EQ(board.CommSet(kLockName, kMorLock, 7, {1}), EFI_SUCCESS);
  EXPECT_EQ(Stored(kLockName, kMorLock), (Bytes{1}));
  EXPECT_EQ(board.CommSet(kLockName, kMorLock, 7, Key), EFI_ACCESS_DENIED);
  EXPECT_EQ(board.CommSet(kControlName, kMorControl, 7, {0x00}), EFI_ACCESS_DENIED);
}

// Starts a board without signalling ready-to-lock. Passwords are handled by writing to special
// variable names: the status of the write is the answer, and "NvLockMailbox" shows the resulting
// lock state, 0 for unlocked and 1 for locked. Stored passwords end up scrambled in "ULXVORSetup".
class Passwords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(board.Start(), EFI_SUCCESS); }
  // Checking a password is a write, so it has side effects: a failed check locks, and failures
  // while locked are counted. Adding or removing a call in a test can change the result of later
  // ones.
  EFI_STATUS CheckPassword(const Bytes& Candidate) { return board.CommSet(u"$SETUPPASSWD", kPassword, 7, Candidate); }
  // A missing mailbox or one of the wrong size gives all ones, which matches neither 0 nor 1, so a
  // test cannot mistake a failed read for a lock state.
  uint64_t Mailbox() {
    Bytes D;
    if (board.CommGet(u"NvLockMailbox", kLockMailbox, &D) != EFI_SUCCESS || D.size() != 8) return ~0ull;
    return Read64(D, 0);
  }
  // The status is dropped, so callers should check the size before they slice the result.
  Bytes Record() {
    Bytes D;
    board.CommGet(u"ULXVORSetup", kRecord, &D);
    return D;
  }
  VariableBoard board;
};

TEST_F(Passwords, WithNoStoredPasswordOnlySixZeroBytesUnlock) {
  const StoreState Before = Snapshot(board);
  // With no password on record there is nothing to compare with, so the answer is EFI_NOT_READY
  // and not EFI_SECURITY_VIOLATION, but the attempt still locks.
  EXPECT_EQ(CheckPassword(Ucs2(u"secret")), EFI_NOT_READY);
  EXPECT_EQ(Mailbox(), 1u);
  EXPECT_EQ(CheckPassword(Bytes(6, 0)), kPasswordTaken);
  EXPECT_EQ(Mailbox(), 0u);
  // Zero bytes under this second name do not unlock. The mailbox was 0 just before, so the 1 read
  // next shows that this write locked again.
  EXPECT_EQ(board.CommSet(u"$SETUPPASSWDANY", kPassword, 7, Bytes(8, 0)), EFI_NOT_READY);
  EXPECT_EQ(Mailbox(), 1u);
  // Only the mailbox changed.
  StoreState After = Snapshot(board), Expected = Before;
  // The mailbox did not exist in the first snapshot and is listed last. Attributes 2 mean
  // boot-service access without non-volatile storage, and the data is the value 1 as eight
  // little-endian bytes, left by the last refusal.
  Expected.emplace_back(u"NvLockMailbox",
                        Bytes(reinterpret_cast<const uint8_t*>(&kLockMailbox), reinterpret_cast<const uint8_t*>(&kLockMailbox) + 16),
                        2u, Bytes{1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(After, Expected);
}

TEST_F(Passwords, NewPasswordLengthsAndTheStoredForm) {
  struct Case {
    const char* what;
    const char16_t* name;
    Bytes data;
    EFI_STATUS expected;
  };
  // 41 bytes of 'A' have no zero character at the end to drop. The other value is 20 characters
  // plus a zero, 42 bytes, of which 40 count.
  const Bytes FortyOne(41, 'A'), FortyTwoWithZero = Ucs2(std::u16string(20, u'B') + u'\0');
  // The limits apply after a trailing zero character is dropped: 6 to 40 bytes pass. "ab" with its
  // zero is 6 bytes but counts as 4 and is refused, while 42 bytes ending in a zero character
  // count as 40 and are taken.
  const Case Cases[] = {
      {"5 bytes", u"$SETUSERPASSWD", {'a', 0, 'b', 0, 'c'}, EFI_INVALID_PARAMETER},
      {"6 bytes with a trailing zero character", u"$SETUSERPASSWD", Ucs2(std::u16string(u"ab") + u'\0'),
       EFI_INVALID_PARAMETER},
      {"41 bytes", u"$SETADMINPASSWD", FortyOne, EFI_INVALID_PARAMETER},
      {"6 bytes", u"$SETUSERPASSWD", Ucs2(u"usr"), kPasswordTaken},
      {"40 bytes and a zero character", u"$SETADMINPASSWD", FortyTwoWithZero, kPasswordTaken},
  };
  for (const Case& C : Cases) {
    const StoreState Before = Snapshot(board);
    EXPECT_EQ(board.CommSet(C.name, kPassword, 7, C.data), C.expected) << C.what;
    if (C.expected != kPasswordTaken) {
      EXPECT_EQ(Snapshot(board), Before) << C.what;
    }
  }
  const Bytes R = Record();
  // The record is 40 bytes for the user password, 40 for the administrator password and one more
  // byte that this test does not compare. The assertion also keeps the slices below within the
  // vector.
  ASSERT_EQ(R.size(), 81u);
  EXPECT_EQ(Bytes(R.begin(), R.begin() + 40), Scrambled(u"usr"));
  EXPECT_EQ(Bytes(R.begin() + 40, R.begin() + 80), Scrambled(u"BBBBBBBBBBBBBBBBBBBB"));
  // Either stored password, in any case, unlocks.
  EXPECT_EQ(CheckPassword(Ucs2(u"USR")), kPasswordTaken);
  EXPECT_EQ(CheckPassword(Ucs2(u"bbbbbbbbbbbbbbbbbbbb")), kPasswordTaken);
  EXPECT_EQ(Mailbox(), 0u);
}

TEST_F(Passwords, FailuresLockAndThreeCountedFailuresBlockChecks) {
  ASSERT_EQ(board.CommSet(u"$SETADMINPASSWD", kPassword, 7, Ucs2(u"Admin1")), kPasswordTaken);
  // The first failure finds the mailbox unlocked: it locks without counting.
  EXPECT_EQ(CheckPassword(Ucs2(u"nope12")), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Mailbox(), 1u);
  // While locked, a new password is refused.
  const StoreState Locked = Snapshot(board);
  // The name and length would be acceptable on an unlocked board; the lock alone causes the
  // refusal.
  EXPECT_EQ(board.CommSet(u"$SETUSERPASSWD", kPassword, 7, Ucs2(u"user12")), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Snapshot(board), Locked);
  // "admin1" matches the stored "Admin1" because letter case is folded. It also unlocks, which
  // makes the next failure an uncounted one again.
  EXPECT_EQ(CheckPassword(Ucs2(u"admin1")), kPasswordTaken);
  EXPECT_EQ(Mailbox(), 0u);
  EXPECT_EQ(CheckPassword(Ucs2(u"nope12")), EFI_SECURITY_VIOLATION);  // uncounted, locks
  for (int I = 0; I < 3; ++I) EXPECT_EQ(CheckPassword(Ucs2(u"abc")), EFI_SECURITY_VIOLATION) << I;  // counted
  const StoreState Blocked = Snapshot(board);
  // Since the last unlock there was one uncounted failure and three counted ones. From here even
  // the right password gets EFI_ACCESS_DENIED, where a wrong one got EFI_SECURITY_VIOLATION
  // before, and the mailbox stays locked.
  EXPECT_EQ(CheckPassword(Ucs2(u"admin1")), EFI_ACCESS_DENIED);
  EXPECT_EQ(Snapshot(board), Blocked);
  EXPECT_EQ(Mailbox(), 1u);
}

TEST_F(Passwords, MailboxFromOutsideAndTheLockBypassEntry) {
  ASSERT_EQ(board.CommSet(u"$SETADMINPASSWD", kPassword, 7, Ucs2(u"Admin1")), kPasswordTaken);
  EXPECT_EQ(board.CommSet(u"NvLockMailbox", kLockMailbox, 6, Bytes(8, 0)), EFI_ACCESS_DENIED);
  // The table address points to a slot that holds a function pointer, hence the double indirection
  // and the call through (*Bypass). The argument reads backwards: 0 turns the bypass on and 1
  // turns it off.
  auto* Bypass = static_cast<VOID(EFIAPI**)(UINT8)>(board.core->FindSmmConfigurationTable(kLockBypassTable));
  auto* Armed = static_cast<UINT8*>(board.core->FindSmmConfigurationTable(kProtectedLockTable));
  ASSERT_NE(Bypass, nullptr);
  ASSERT_NE(Armed, nullptr);
  EXPECT_EQ(*Armed, 0);
  // Locks while the bypass is still off, so the policy and the mailbox agree before the test makes
  // them differ.
  EXPECT_EQ(CheckPassword(Ucs2(u"wrong1")), EFI_SECURITY_VIOLATION);
  // With the bypass on, the policy keeps its own lock state: clearing the
  // mailbox does not unlock.
  (*Bypass)(0);
  ASSERT_EQ(board.CommSet(u"NvLockMailbox", kLockMailbox, 2, Bytes(8, 0)), EFI_SUCCESS);
  EXPECT_EQ(board.CommSet(u"$SETUSERPASSWD", kPassword, 7, Ucs2(u"user12")), EFI_SECURITY_VIOLATION);
  (*Bypass)(1);
  // With the bypass off the mailbox decides again. It still holds the zero written above, so the
  // new password is taken without any successful check in between.
  EXPECT_EQ(board.CommSet(u"$SETUSERPASSWD", kPassword, 7, Ucs2(u"user12")), kPasswordTaken);
}

// The refusal needs three things together: the armed byte set to 1, a locked password state and
// the end-of-pre-boot command. The test adds them one at a time, then unlocks to show that taking
// one away ends the refusal.
TEST_F(Passwords, ArmedProtectedLockRefusesKeptVariablesAfterTheEndOfPreBootLock) {
  ASSERT_EQ(board.CommSet(u"ConIn", kGlobal, 7, {1, 2}), EFI_SUCCESS);
  auto* Armed = static_cast<UINT8*>(board.core->FindSmmConfigurationTable(kProtectedLockTable));
  ASSERT_NE(Armed, nullptr);
  *Armed = 1;
  // No password is stored, so this check answers EFI_NOT_READY; it is called for its side effect.
  EXPECT_EQ(CheckPassword(Ucs2(u"secret")), EFI_NOT_READY);  // locks
  EXPECT_EQ(board.CommSet(u"ConIn", kGlobal, 7, {3, 4}), EFI_SUCCESS);  // not before the lock command
  ASSERT_EQ(board.CommCommand(VAR_COMM_END_OF_PRE_BOOT), EFI_SUCCESS);
  const StoreState Before = Snapshot(board);
  EXPECT_EQ(board.CommSet(u"ConIn", kGlobal, 7, {5, 6}), EFI_SECURITY_VIOLATION);
  // No step of this test has created this variable, and its data differs from that of "ConIn", so
  // the refusal goes by the variable and not by a change to existing data.
  EXPECT_EQ(board.CommSet(u"SaveULXVORSetup", {0x7517573A, 0x796D, 0x4856, {0x9E, 0x1C, 0x86, 0xF0, 0x33, 0xB5, 0x06, 0xFA}}, 3,
                          Bytes(163, 1)),
            EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Snapshot(board), Before);
  // Variables outside the kept set can still be written under the same lock, including the
  // memory-overwrite control below.
  EXPECT_EQ(board.CommSet(u"Ordinary", kVendor, 3, {1}), EFI_SUCCESS);
  EXPECT_EQ(board.CommSet(kControlName, kMorControl, 7, {1}), EFI_SUCCESS);
  // Unlocked, the lock no longer applies.
  EXPECT_EQ(CheckPassword(Bytes(6, 0)), kPasswordTaken);
  // The armed byte is still 1 and the command has been sent; unlocking alone makes the write that
  // failed above succeed.
  EXPECT_EQ(board.CommSet(u"ConIn", kGlobal, 7, {5, 6}), EFI_SUCCESS);
}

TEST(PasswordsDisabled, SetupSwitchTurnsThePasswordNamesOff) {
  VariableBoard Board;
  // The other bytes are 1, so byte 103 is the one that stands out as switched off.
  Bytes Setup(363, 1);
  Setup[103] = 0;
  // Stored before Start, so the switch is already in place when the board comes up.
  Board.boot->Preload(u"Setup", kSetup, 7, Setup);
  ASSERT_EQ(Board.Start(), EFI_SUCCESS);
  // Six zero bytes would unlock a board with no stored password; here the name is refused before
  // that rule matters.
  EXPECT_EQ(Board.CommSet(u"$SETUPPASSWD", kPassword, 7, Bytes(6, 0)), EFI_NOT_STARTED);
  EXPECT_EQ(Board.CommSet(u"$SETUSERPASSWD", kPassword, 7, Ucs2(u"user12")), EFI_NOT_STARTED);
  // Neither refused write created the mailbox, unlike a failed check with passwords enabled.
  EXPECT_EQ(Board.Get(u"NvLockMailbox", kLockMailbox), EFI_NOT_FOUND);
}

}  // namespace
}  // namespace var_test
