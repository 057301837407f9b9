// The "RAMB" mailbox handler, driven as the plug-in drives it: a 272-byte
// request written into the buffer the DSDT names, then SMI 0x90 on the
// SMI command port through VEKIO.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/include/Vekio.h"
#include "sim/board/Board.h"
#include "sim/oem/BoardVariables.h"
#if BOARD_HAS_SMM
#include "uefi/BufferValidation.h"
#endif

namespace {

using sim::oem::RambMailbox;
using sim::oem::RambOutcome;
using sim::oem::VariableGuid;

// Sends requests through the mailbox and checks the returned bytes, the variable store and the
// outcome the handler logged. Request produces the 272-byte image, and the fixture seeds a single
// 64-byte variable with a known pattern. Send copies an image into the buffer, raises the SMI and
// returns the buffer as the handler left it. The placement tests build their own boards, to move
// the buffer or take away the validation service, and reach memory through the machine instead of
// a mapping.
constexpr uint32_t kGet = 0x80000006;
constexpr uint32_t kSet = 0x80000007;

// RAMB_REQUEST: Offset, Size, Data, Command (32-bit each), VendorGuid at
// 0x10, VariableName (UTF-16LE, NUL-terminated) at 0x20, 272 bytes in all.
struct Request {
  // The defaults form a valid one-byte get at offset 0 of the seeded variable, so a test sets only
  // the fields it is about.
  uint32_t offset = 0, size = 1, data = 0, command = kGet;
  VariableGuid guid = sim::oem::kZelkSetupGuid;
  std::u16string name = sim::oem::kAutoDetectDataName;

  // Starts from zeros, which also supply the name's terminator, and writes the words byte by byte
  // in little-endian order, whatever the host uses.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(0x110, 0);
    const uint32_t words[4] = {offset, size, data, command};
    for (int w = 0; w < 4; ++w)
      for (int i = 0; i < 4; ++i) out[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    std::memcpy(out.data() + 0x10, guid.bytes.data(), 16);
    // The name area is 0x110 - 0x20 = 240 bytes, or 120 units. Unit 119 ends at byte 271 and still
    // fits; unit 120 would need byte 273 and is dropped. A 120-unit name therefore fills the area
    // and leaves no terminator.
    for (size_t i = 0; i < name.size() && 0x20 + 2 * i + 1 < out.size(); ++i) {
      out[0x20 + 2 * i] = static_cast<uint8_t>(name[i]);
      out[0x21 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
    }
    return out;
  }
};

class RambMailboxTest : public ::testing::Test {
 protected:
  RambMailboxTest() {
    // Byte i holds 0xA0 + i, up to 0xDF at offset 0x3F, so each value tells which offset it came
    // from.
    for (size_t i = 0; i < kVariableSize; ++i) pattern_.push_back(static_cast<uint8_t>(0xA0 + i));
    board.variables().Set(sim::oem::kAutoDetectDataName, sim::oem::kZelkSetupGuid, pattern_);
  }

  // As the plug-in does it: map 64 KiB at the DSDT's address, copy the
  // request in, unmap, SMI 0x90, map again and copy the answer out.
  std::vector<uint8_t> Send(const std::vector<uint8_t>& request) {
    // The address is taken from the DSDT, not from a constant, so the board under test must
    // publish one.
    const VEKIO_PHYS at = static_cast<VEKIO_PHYS>(*board.acpi().ramb);
    HANDLE handle;
    PBYTE mailbox = MapPhysToLin(at, 0x10000, &handle);
    // EXPECT with a return, because the ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_NE(mailbox, nullptr);
    if (!mailbox) return {};
    std::memcpy(mailbox, request.data(), request.size());
    // Released before the SMI and mapped again after it, so the answer is read through a new
    // mapping and not the one written through.
    UnmapPhysicalMemory(handle, mailbox);
    EXPECT_TRUE(SetPortVal(0xB2, 0x90, 1));
    mailbox = MapPhysToLin(at, 0x10000, &handle);
    std::vector<uint8_t> out(mailbox, mailbox + request.size());
    UnmapPhysicalMemory(handle, mailbox);
    return out;
  }
  uint32_t Data(const std::vector<uint8_t>& buffer) {
    // Data is the little-endian word at offset 8. The top byte is cast to unsigned first, since
    // shifting it by 24 as an int could reach the sign bit.
    return buffer[8] | (buffer[9] << 8) | (buffer[10] << 16) | (static_cast<uint32_t>(buffer[11]) << 24);
  }
  // Goes to the store directly, so that a faulty get through the mailbox cannot hide a faulty set.
  std::vector<uint8_t> Stored() {
    return *board.variables().Get(sim::oem::kAutoDetectDataName, sim::oem::kZelkSetupGuid);
  }
  // Needs at least one logged request, because back() on an empty list is undefined.
  RambOutcome LastOutcome() { return board.ramb().Requests().back().outcome; }

  static constexpr size_t kVariableSize = 0x40;
  // A store holding only the variables the test creates.
  static sim::BoardOptions BareStore() {
    sim::BoardOptions options;
    // Without the platform's variables the store holds exactly one entry after the constructor,
    // which the Count() checks rely on.
    options.platform_variables = false;
    return options;
  }
  // BareStore is static, so it can run while the fixture is still being constructed. The board is
  // ready before the constructor body seeds it.
  sim::Board board{BareStore()};
  std::vector<uint8_t> pattern_;
};

TEST_F(RambMailboxTest, GetReadsTheFieldZeroExtended) {
  const struct {
    // Offset 0x37 gives 0xA0 + 0x37 = 0xD7; offset 1 with size 2 reads A1 A2, which is 0xA2A1 in
    // little-endian order. Offset 0x3C with size 4 is the last four-byte field that fits in 0x40
    // bytes.
    uint32_t offset, size, expected;
  } cases[] = {{0x37, 1, 0xD7}, {0x01, 2, 0xA2A1}, {0x2A, 4, 0xCDCCCBCA}, {0x3C, 4, 0xDFDEDDDC}};
  for (const auto& c : cases) {
    Request request;
    request.offset = c.offset;
    request.size = c.size;
    const auto answer = Send(request.Bytes());
    EXPECT_EQ(Data(answer), c.expected) << c.offset;
    EXPECT_EQ(LastOutcome(), RambOutcome::kServed);
    // Only Data changes.
    auto expected = request.Bytes();
    // Data was checked above, so it is copied over and the comparison then covers the other 268
    // bytes.
    std::memcpy(expected.data() + 8, answer.data() + 8, 4);
    EXPECT_EQ(answer, expected);
  }
  // The log grows over the loop, so the front entry belongs to the first case.
  const auto& seen = board.ramb().Requests().front();
  EXPECT_EQ(seen.command, kGet);
  EXPECT_EQ(seen.offset, 0x37u);
  EXPECT_EQ(seen.name, u"AutoDetectData");
  EXPECT_EQ(seen.guid, sim::oem::kZelkSetupGuid);
}

TEST_F(RambMailboxTest, SetStoresTheLowSizeBytes) {
  const struct {
    uint32_t offset, size;
  } cases[] = {{0x10, 1}, {0x20, 2}, {0x3C, 4}};
  // Carried across the cases, so each comparison also proves that earlier writes are still there
  // and the neighbouring bytes untouched.
  std::vector<uint8_t> expected = pattern_;
  for (const auto& c : cases) {
    Request request;
    request.command = kSet;
    request.offset = c.offset;
    request.size = c.size;
    request.data = 0x11223344;
    Send(request.Bytes());
    EXPECT_EQ(LastOutcome(), RambOutcome::kServed);
    // From 0x11223344, size 1 stores 44, size 2 stores 44 33 and size 4 stores 44 33 22 11.
    for (uint32_t i = 0; i < c.size; ++i) expected[c.offset + i] = static_cast<uint8_t>(0x11223344u >> (8 * i));
    EXPECT_EQ(Stored(), expected) << c.offset;
  }
  // And a get sees it.
  Request get;
  get.offset = 0x20;
  get.size = 2;
  EXPECT_EQ(Data(Send(get.Bytes())), 0x3344u);
}

TEST_F(RambMailboxTest, BadRequestsAreRefusedAndStoreNothing) {
  Request unterminated_source;
  // Exactly as many units as the name area holds, so no zero follows them inside the request.
  unterminated_source.name = std::u16string(120, u'X');
  Request empty_name_source;
  empty_name_source.name.clear();
  // 0x3F + 2 is 0x41, one more than the variable's 0x40 bytes. 0xFFFFFFFF + 4 wraps to 3 in 32
  // bits, so a check on the bare sum would accept it.
  const struct {
    const char* what;
    uint32_t offset, size;
    const Request* base;
    RambOutcome outcome;
  } cases[] = {
      {"size 0", 0, 0, nullptr, RambOutcome::kBadSize},
      {"size 3", 0, 3, nullptr, RambOutcome::kBadSize},
      {"size 8", 0, 8, nullptr, RambOutcome::kBadSize},
      {"field past the end", 0x3F, 2, nullptr, RambOutcome::kOutOfRange},
      {"offset past the end", 0x40, 1, nullptr, RambOutcome::kOutOfRange},
      {"offset wraps", 0xFFFFFFFF, 4, nullptr, RambOutcome::kOutOfRange},
      {"unterminated name", 0, 1, &unterminated_source, RambOutcome::kBadName},
      {"empty name", 0, 1, &empty_name_source, RambOutcome::kBadName},
  };
  for (uint32_t command : {kSet, kGet}) {
    for (const auto& c : cases) {
      Request request = c.base ? *c.base : Request();
      request.command = command;
      request.offset = c.offset;
      request.size = c.size;
      request.data = 0x5555AAAA;
      const unsigned sets_before = board.variables().SetCount();
      const auto answer = Send(request.Bytes());
      EXPECT_EQ(LastOutcome(), c.outcome) << c.what;
      EXPECT_EQ(board.variables().SetCount(), sets_before) << c.what;
      EXPECT_EQ(Stored(), pattern_) << c.what;
      // A refused get answers 0, while a refused set leaves Data as it was sent.
      EXPECT_EQ(Data(answer), command == kGet ? 0u : 0x5555AAAAu) << c.what;
    }
  }
  EXPECT_EQ(board.variables().Count(), 1u);
}

TEST_F(RambMailboxTest, MissingVariableGetsZeroAndIsNotCreated) {
  for (const VariableGuid& guid : {sim::oem::kZelkSetupGuid, sim::oem::kOcmrSettingsGuid}) {
    Request request;
    request.guid = guid;
    // The first pass pairs the seeded GUID with another name, the second the seeded name with
    // another GUID, so matching only one of them must not be enough.
    request.name = guid == sim::oem::kZelkSetupGuid ? u"SetupLedData" : u"AutoDetectData";
    const auto answer = Send(request.Bytes());
    EXPECT_EQ(Data(answer), 0u);
    EXPECT_EQ(LastOutcome(), RambOutcome::kMissingVariable);
    request.command = kSet;
    request.data = 1;
    Send(request.Bytes());
    EXPECT_EQ(LastOutcome(), RambOutcome::kMissingVariable);
  }
  EXPECT_EQ(board.variables().Count(), 1u);
}

TEST_F(RambMailboxTest, LongestNameFits) {
  // 119 units and the terminator take up the 240 bytes exactly.
  const std::u16string name(119, u'N');
  board.variables().Set(name, sim::oem::kOcmrSettingsGuid, {0x7E});
  Request request;
  request.name = name;
  request.guid = sim::oem::kOcmrSettingsGuid;
  EXPECT_EQ(Data(Send(request.Bytes())), 0x7Eu);
  EXPECT_EQ(LastOutcome(), RambOutcome::kServed);
}

TEST_F(RambMailboxTest, UnknownCommandLeavesTheBufferAlone) {
  Request request;
  request.command = 0x80000001;
  request.data = 0x1234;
  const auto sent = request.Bytes();
  // Compares the whole buffer, so Data must keep 0x1234 and not be zeroed as it is for a refused
  // get.
  EXPECT_EQ(Send(sent), sent);
  EXPECT_EQ(LastOutcome(), RambOutcome::kUnknownCommand);
}

TEST_F(RambMailboxTest, OtherSmiCommandsAreNotServedByTheMailbox) {
  SetPortVal(0xB2, 0x91, 1);
  SetPortVal(0xB2, 0xA0, 1);
  EXPECT_TRUE(board.ramb().Requests().empty());
  // Both commands must show up among the board's unserved SMIs, in the order raised.
  EXPECT_EQ(board.UnservedSmis(), (std::vector<uint8_t>{0x91, 0xA0}));
}

TEST(RambMailboxPlacement, ServesTheBufferTheDsdtNames) {
  sim::BoardOptions options;
  options.acpi.ramb_address = 0x00200000;
  sim::Board board(options);
  board.variables().Set(u"Setup", sim::oem::kZelkSetupGuid, std::vector<uint8_t>(sim::oem::kSetupSize, 0x3C));
  Request request;
  request.name = u"Setup";
  // The last valid offset. Every byte of the variable is 0x3C, so a one-byte read there gives 0x3C
  // with the upper bytes zero.
  request.offset = sim::oem::kSetupSize - 1;
  const auto bytes = request.Bytes();
  board.machine().WritePhys(0x00200000, bytes.data(), bytes.size());
  SetPortVal(0xB2, 0x90, 1);
  EXPECT_EQ(board.machine().ReadPhys32(0x00200008), 0x3Cu);
}

TEST(RambMailboxPlacement, BufferInSmramIsNotTouched) {
  sim::BoardOptions options;
  options.acpi.ramb_address = static_cast<uint32_t>(sim::layout::kSmramBase);
  sim::Board board(options);
  SetPortVal(0xB2, 0x90, 1);
  // No request was written, yet the SMI is logged, so a refusal over the buffer's address can be
  // told from an SMI that never arrived.
  ASSERT_EQ(board.ramb().Requests().size(), 1u);
  EXPECT_EQ(board.ramb().Requests()[0].outcome, RambOutcome::kBufferUnreachable);
  EXPECT_EQ(board.machine().ReadPhys32(sim::layout::kSmramBase + 8), 0u);
}

#if BOARD_HAS_SMM
// On the SMM core the handler asks the buffer-validation service it looks up
// through the SMST; without the service every request is refused.
TEST(RambMailboxPlacement, WithoutTheValidationServiceNothingIsServed) {
  sim::Board board;
  board.variables().Set(u"Setup", sim::oem::kZelkSetupGuid, std::vector<uint8_t>(sim::oem::kSetupSize, 0x3C));
  auto& smm_db = board.smm().SmmProtocols();
  const auto handles = smm_db.HandlesWith(gSmmBufferValidationProtocolGuid);
  ASSERT_EQ(handles.size(), 1u);
  void* service = nullptr;
  ASSERT_EQ(smm_db.HandleProtocol(handles[0], &gSmmBufferValidationProtocolGuid, &service), EFI_SUCCESS);
  // Uninstalling needs the very interface pointer that was installed, which is why it is looked up
  // first.
  ASSERT_EQ(smm_db.Uninstall(handles[0], &gSmmBufferValidationProtocolGuid, service), EFI_SUCCESS);
  Request request;
  request.name = u"Setup";
  // Neither 0x3C, which a served get would return, nor 0, which a refused one writes, so any store
  // into Data would show.
  request.data = 0x77777777;
  const auto bytes = request.Bytes();
  const uint64_t at = *board.acpi().ramb;
  board.machine().WritePhys(at, bytes.data(), bytes.size());
  SetPortVal(0xB2, 0x90, 1);
  ASSERT_EQ(board.ramb().Requests().size(), 1u);
  EXPECT_EQ(board.ramb().Requests()[0].outcome, RambOutcome::kBufferUnreachable);
  EXPECT_EQ(board.machine().ReadPhys32(at + 8), 0x77777777u);  // Data as it was
}
#endif

}  // namespace
