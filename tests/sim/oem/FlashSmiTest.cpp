// The firmware's flash SMIs 0x20..0x24 and variable SMI 0xEF, raised the way
// the update library raises them: a request block in physical memory, its
// address in EBX (flash) or ESI (variables), the command byte on port 0xB2
// through VEKIO. The flash is checked from the board side.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os/include/Vekio.h"
#include "sim/board/Board.h"
#include "sim/machine/FlashLayout.h"

namespace {

using sim::oem::FlashSmiHandlers;

// Raises the flash and variable SMIs on a simulated board and compares the flash contents, the
// returned blocks and the handler's request log with what was asked. The fixture loads the SMM
// module and allocates a request page and a data buffer; Flash builds a request block, and Raise
// passes its address in a register. The variable tests derive from the same fixture and place
// three structures in the request page. An erase is accepted only after a begin, so the order of
// calls matters. The last test builds its own boards and searches the DSDT instead.
class FlashSmi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.smm().LoadModule("Brevane"), EFI_SUCCESS);
    request = AllocatePhysMemory(0x1000, &request_handle);
    data = AllocatePhysMemory(0x20000, &data_handle);
    ASSERT_NE(request, 0u);
    ASSERT_NE(data, 0u);
  }
  // The index picks the register that carries the address: 1 for flash requests, 4 for variable
  // requests; the other words stay zero. ASSERT_TRUE leaves just this helper, so after a failed
  // port write the calling test still runs on.
  void Raise(uint8_t command, uint32_t word, int index) {
    VEKIO_REGISTER_BLOCK regs = {};
    regs.Word[index] = word;
    ASSERT_TRUE(SetPortValReg(0xB2, command, 1, regs));
  }
  // Request block: 0 data address (8), 8 offset, 12 count.
  void Flash(uint8_t command, uint32_t offset, uint32_t count) {
    uint8_t block[17] = {};
    // Widened first because the field takes eight bytes, whatever the width of VEKIO_PHYS.
    const uint64_t address = data;
    std::memcpy(block, &address, 8);
    std::memcpy(block + 8, &offset, 4);
    std::memcpy(block + 12, &count, 4);
    board.machine().WritePhys(request, block, sizeof block);
    Raise(command, static_cast<uint32_t>(request), 1);
  }
  // Reads the flash device directly, so the check does not depend on the SMI handlers being
  // tested.
  std::vector<uint8_t> FlashBytes(uint32_t offset, uint32_t count) {
    std::vector<uint8_t> out(count);
    board.machine().Flash().Read(offset, out.data(), count);
    return out;
  }

  sim::Board board;
  HANDLE request_handle = nullptr, data_handle = nullptr;
  VEKIO_PHYS request = 0, data = 0;
};

TEST_F(FlashSmi, EraseAndWriteBetweenBeginAndEndReachTheFlash) {
  const uint32_t offset = sim::flash::FindRegion("FV_MAIN")->offset + 0x3000;
  std::vector<uint8_t> bytes(0x1000);
  // The pattern runs 1, 8, 15 and so on; as 7 is odd, it repeats only after 256 bytes, so erased
  // or slightly shifted data cannot match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  board.machine().WritePhys(data, bytes.data(), bytes.size());
  Flash(FlashSmiHandlers::kBegin, 0, 0);
  Flash(FlashSmiHandlers::kErase, offset, 0x1000);
  Flash(FlashSmiHandlers::kWrite, offset, 0x1000);
  Flash(FlashSmiHandlers::kEnd, 0, 0);
  EXPECT_EQ(FlashBytes(offset, 0x1000), bytes);
  // The log keeps the order of sending: entry 1 is the erase and entry 2 the write.
  const auto& requests = board.flash_smis().Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_EQ(r.status, EFI_SUCCESS) << int(r.command);
  EXPECT_EQ(requests[1].offset, offset);
  EXPECT_EQ(requests[2].count, 0x1000u);
}

TEST_F(FlashSmi, RefusedRequestsLeaveTheFlashAlone) {
  const uint32_t offset = sim::flash::FindRegion("FV_MAIN")->offset;
  // Covers twice the 0x1000 bytes that the first and third cases name, so damage just behind the
  // requested range shows too.
  const auto before = FlashBytes(offset, 0x2000);
  struct Case {
    const char* what;
    bool begin;
    uint32_t count;
    // 0 stands for the fixture's own request page, filled by Flash; any other value is passed to
    // the SMI as it is.
    uint64_t block;  // where the request block is
    EFI_STATUS status;
  } cases[] = {
      {"erase without begin", false, 0x1000, 0, EFI_ACCESS_DENIED},
      {"count beyond the data buffer", true, 0x20001, 0, EFI_INVALID_PARAMETER},
      {"request block in SMRAM", true, 0x1000, sim::layout::kSmramBase + 0x100, EFI_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the index of the erase below depends only on whether this
    // case sent a begin.
    board.flash_smis().ClearRequests();
    if (c.begin) Flash(FlashSmiHandlers::kBegin, 0, 0);
    if (c.block != 0) {
      // Nothing is written at this address beforehand; the request must be refused for where the
      // block lies.
      Raise(FlashSmiHandlers::kErase, static_cast<uint32_t>(c.block), 1);
    } else {
      Flash(FlashSmiHandlers::kErase, offset, c.count);
    }
    // Ends what this case began, so that the next case does not inherit an open sequence.
    if (c.begin) Flash(FlashSmiHandlers::kEnd, 0, 0);
    const auto& requests = board.flash_smis().Requests();
    ASSERT_GE(requests.size(), 1u) << c.what;
    // With a begin, entry 0 is the begin and entry 1 the erase; without one, the erase is entry 0.
    EXPECT_EQ(requests[c.begin ? 1 : 0].status, c.status) << c.what;
    EXPECT_EQ(FlashBytes(offset, 0x2000), before) << c.what;
  }
}

// Variable request block at ESI: 0 command word, 4 info block address,
// 24 status. Info block: 0 GUID, 16 name address, 20 attributes, 24 size,
// 28 data address.
struct VariableCall {
  // Values read back from physical memory after the SMI, not those sent. The tests take bit 0 of
  // status as the error flag.
  uint32_t command_word = 0, status = 0, size = 0, attributes = 0;
  std::vector<uint8_t> data;
};

class VariableSmi : public FlashSmi {
 protected:
  // Puts the request block at the start of the request page, the info block at +0x200 and the name
  // at +0x400, raises the SMI, then reads the same blocks back. The name with its terminator must
  // fit in the remaining 0xC00 bytes, which is 1536 UTF-16 units.
  VariableCall Call(uint8_t operation, const std::u16string& name, const uint8_t guid[16], uint32_t attributes,
                    std::vector<uint8_t> bytes, uint32_t size) {
    const uint64_t info = request + 0x200, name_at = request + 0x400;
    uint8_t block[128] = {};
    // The operation sits in bits 8 to 15: a get (1) gives 0x01EF and a set (3) gives 0x03EF.
    const uint32_t command = static_cast<uint32_t>(operation) << 8 | 0xEF;
    const uint32_t info32 = static_cast<uint32_t>(info);
    std::memcpy(block, &command, 4);
    std::memcpy(block + 4, &info32, 4);
    board.machine().WritePhys(request, block, sizeof block);
    std::vector<char16_t> units(name.begin(), name.end());
    units.push_back(0);
    board.machine().WritePhys(name_at, units.data(), units.size() * 2);
    uint8_t i[128] = {};
    std::memcpy(i, guid, 16);
    const uint32_t words[4] = {static_cast<uint32_t>(name_at), attributes, size, static_cast<uint32_t>(data)};
    std::memcpy(i + 16, words, sizeof words);
    board.machine().WritePhys(info, i, sizeof i);
    // Padded with zeros to the stated size, so a get starts from a cleared buffer and bytes left
    // by an earlier call cannot pass for its answer.
    bytes.resize(size);
    board.machine().WritePhys(data, bytes.data(), bytes.size());
    Raise(FlashSmiHandlers::kVariable, static_cast<uint32_t>(request), 4);
    VariableCall out;
    board.machine().ReadPhys(request, block, sizeof block);
    std::memcpy(&out.command_word, block, 4);
    std::memcpy(&out.status, block + 24, 4);
    board.machine().ReadPhys(info, i, sizeof i);
    std::memcpy(&out.attributes, i + 20, 4);
    std::memcpy(&out.size, i + 24, 4);
    // A reported size above the 0x20000-byte buffer is kept in size, but no data is read for it.
    out.data.resize(out.size <= 0x20000 ? out.size : 0);
    board.machine().ReadPhys(data, out.data.data(), out.data.size());
    return out;
  }
};

constexpr uint8_t kFtmGuid[16] = {0x1C, 0x59, 0x34, 0x40, 0xEA, 0x48, 0xDC, 0x4C,
                                  0x86, 0x4F, 0xE7, 0xCB, 0x61, 0xCF, 0xD0, 0xF2};

TEST_F(VariableSmi, SetThenGetThroughBrevane) {
  const VariableCall set = Call(3, u"FTMActiveFlag", kFtmGuid, 7, {1}, 1);
  EXPECT_EQ(set.status & 1, 0u);
  // A served request has its command byte replaced; a low byte still at 0xEF would mean that
  // nobody answered.
  EXPECT_NE(set.command_word & 0xFF, 0xEFu);
  const VariableCall get = Call(1, u"FTMActiveFlag", kFtmGuid, 0, {}, 16);
  EXPECT_EQ(get.status & 1, 0u);
  EXPECT_EQ(get.size, 1u);
  EXPECT_EQ(get.attributes, 7u);
  ASSERT_EQ(get.data.size(), 1u);
  EXPECT_EQ(get.data[0], 1);
}

TEST_F(VariableSmi, ErrorsCarryTheirCodeInTheCommandWord) {
  // Stores four bytes, so the get below with room for 2 is too small and must report 4, while the
  // lookup of an unknown name leaves its size at 16.
  Call(3, u"FTMActiveFlag", kFtmGuid, 7, {1, 2, 3, 4}, 4);
  struct Case {
    const char* what;
    const char16_t* name;
    uint32_t size;
    uint32_t code;
    uint32_t size_after;
  } cases[] = {
      {"not found", u"NoSuchVariable", 16, 0x8E, 16},
      {"buffer too small reports the size needed", u"FTMActiveFlag", 2, 0x85, 4},
  };
  for (const Case& c : cases) {
    const VariableCall get = Call(1, c.name, kFtmGuid, 0, {}, c.size);
    EXPECT_EQ(get.status & 1, 1u) << c.what;
    EXPECT_EQ((get.command_word >> 8) & 0xFF, c.code) << c.what;
    EXPECT_EQ(get.size, c.size_after) << c.what;
  }
}

TEST_F(VariableSmi, AnUnservedRequestKeepsItsCommandByte) {
  board.flash_smis().SetVariableServiceAnswers(false);
  const VariableCall get = Call(1, u"FTMActiveFlag", kFtmGuid, 0, {}, 1);
  // The word exactly as sent: operation 1 shifted left by 8, plus 0xEF.
  EXPECT_EQ(get.command_word, 0x1EFu);
}

TEST(FlashBufferDescriptors, PublishedOnlyWhenAsked) {
  for (bool publish : {false, true}) {
    sim::BoardOptions options;
    options.asfh = publish;
    options.anvm = publish;
    sim::Board board(options);
    const auto& dsdt = board.acpi();
    // Offset 4 of an ACPI table header holds the length of the whole table, which sizes the copy.
    std::vector<uint8_t> table(board.machine().ReadPhys32(dsdt.dsdt + 4));
    board.machine().ReadPhys(dsdt.dsdt, table.data(), table.size());
    const std::string text(table.begin(), table.end());
    // 0x08 is the AML opcode that introduces a named object. The literal is split because A is a
    // hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(text.find("\x08" "ASFH") != std::string::npos, publish);
    EXPECT_EQ(text.find("\x08" "ANVM") != std::string::npos, publish);
    if (publish) {
      EXPECT_EQ(board.machine().ReadPhys32(sim::oem::AsfhLayout::kDescriptor + 8), sim::oem::AsfhLayout::kDataBuffer);
      EXPECT_EQ(board.machine().ReadPhys32(sim::oem::AnvmLayout::kDescriptor + 20), sim::oem::AnvmLayout::kDataBuffer);
    }
  }
}

}  // namespace
