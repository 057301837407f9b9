// The update library through its exports, as a host update program uses it,
// against the simulated board: the running firmware's identity block and
// firmware volumes are placed in the flash from the board side, the
// variables through the firmware's variable service (Brevane on the 64-bit
// board), and the flash is checked from the board side after each call.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/board/Board.h"
#include "sim/machine/FlashLayout.h"
#include "sim/oem/BoardVariables.h"
#include "sim/vekio/VekioSim.h"
#include "tests/update/TeslumHost.h"

namespace {

using teslum_test::TeslumHost;

constexpr uint32_t kFlashSize = 0x2000000;
constexpr uint32_t kCapsuleSize = 0x2001000;
constexpr uint32_t kCheckOnly = 0x80000000, kSkipIdentity = 0x8, kSelectedOnly = 0x100, kSkipFvCheck = 0x2000;
constexpr uint32_t kIdentityAt = 0x1F00000;  // flash offset of the identity GUID

const uint8_t kIdentityGuid[16] = {0x19, 0x4F, 0xC1, 0x4C, 0x26, 0xC6, 0xB6, 0x4A,
                                   0x9D, 0xEA, 0xCA, 0x6C, 0x01, 0xFD, 0x10, 0xCD};
const uint8_t kCapsuleGuid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                  0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
const sim::oem::VariableGuid kSetupGuid = sim::oem::kZelkSetupGuid;

// The running firmware's identity: "$BOOTEFI$", 11 identity byte, 12/13
// version, 14 model, 74 maker, 106 project tag.
struct Identity {
  uint8_t identity_byte = 1;
  uint8_t major = 18, minor = 7;
  std::string model = "KVN-TARLO-K770Q-Q-VENTIS-DUAL";
  std::string maker = "ZELK";
  std::string tag = "Q4417";
};

void PlaceIdentity(sim::Board& board, const Identity& id) {
  std::vector<uint8_t> block(0x40 + 157, 0);
  std::memcpy(block.data(), kIdentityGuid, 16);
  uint8_t* b = block.data() + 0x40;
  std::memcpy(b, "$BOOTEFI$", 9);
  b[11] = id.identity_byte;
  b[12] = id.major;
  b[13] = id.minor;
  std::memcpy(b + 14, id.model.c_str(), id.model.size() + 1);
  std::memcpy(b + 74, id.maker.c_str(), id.maker.size() + 1);
  std::memcpy(b + 106, id.tag.data(), id.tag.size());
  board.machine().Flash().Load(kIdentityAt, block.data(), static_cast<uint32_t>(block.size()));
}

// A board whose flash is erased: these tests lay out the running firmware's
// identity and volumes themselves, without the default image's.
void EraseFlash(sim::Board& board) {
  const std::vector<uint8_t> erased(kFlashSize, 0xFF);
  board.machine().Flash().Load(0, erased.data(), kFlashSize);
}

// "_FVH" at offset 40 of the regions the presence check reads.
void PlaceVolumes(sim::Board& board, bool with_fv_main) {
  for (const char* name : {"NVRAM", "FV_US_MAIN", "FV_MAIN", "FV_BB_AMD_FEATURE_FV"}) {
    if (!with_fv_main && std::string(name) == "FV_MAIN") continue;
    board.machine().Flash().Load(sim::flash::FindRegion(name)->offset + 40, "_FVH", 4);
  }
}

std::vector<uint8_t> Capsule(uint32_t size_field = kCapsuleSize) {
  std::vector<uint8_t> file(kCapsuleSize, 0xFF);
  std::memcpy(file.data(), kCapsuleGuid, 16);
  const uint32_t header = 0x1000;
  std::memcpy(file.data() + 16, &header, 4);
  std::memcpy(file.data() + 24, &size_field, 4);
  file[28] = 0x00;
  file[29] = 0x10;
  return file;
}

std::vector<uint8_t> FlashContents(sim::Board& board) {
  std::vector<uint8_t> out(kFlashSize);
  board.machine().Flash().Read(0, out.data(), kFlashSize);
  return out;
}

class Teslum : public ::testing::Test {
 protected:
  void SetUp() override {
#if BOARD_HAS_SMM
    ASSERT_EQ(board.smm().LoadModule("Brevane"), EFI_SUCCESS);
#endif
    PlaceIdentity(board, Identity());
    PlaceVolumes(board, true);
    host = std::make_unique<TeslumHost>();
  }
  sim::Board board;
  std::unique_ptr<TeslumHost> host;
};

TEST_F(Teslum, DataExportsCarryTheReleaseIdentity) {
  struct Text {
    const char* name;
    const char* value;
    size_t size;
  } texts[] = {
      {"VEKEX_mb", "KVN-TARLO-K770Q-Q-VENTIS-DUAL", 32}, {"VEKEX_customer", "ZELK", 8},
      {"VEKEX_major_version", "18", 4},                  {"VEKEX_minor_version", "07", 4},
      {"VEKEX_date", "12/14/2023", 12},                  {"VEKEX_Model_String", "KVN TARLO K770Q-Q VENTIS DUAL", 32},
      {"VEKEX_message", "", 128},
  };
  for (const Text& t : texts) {
    const char* at = static_cast<const char*>(host->Symbol(t.name));
    ASSERT_NE(at, nullptr) << t.name;
    std::vector<char> expected(t.size, 0);
    std::memcpy(expected.data(), t.value, std::strlen(t.value));
    EXPECT_EQ(std::memcmp(at, expected.data(), t.size), 0) << t.name;
  }
  struct Word {
    const char* name;
    uint32_t value;
  } words[] = {
      {"VEKEX_hardware_compatible_version", 1}, {"VEKEX_flash_size", 0x02000000}, {"VEKEX_caller_id", 0xFFFFFFFF},
      {"VEKEX_systemflag", 6},                  {"VEKEX_pmbase", 0x800},          {"VEKEX_A_S5_Pkg", 5},
      {"VEKEX_logo", 1},                        {"VEKEX_product", 0},             {"VEKEX_boot_block_version", 0},
      {"VEKEX_block_count", 0},
  };
  for (const Word& w : words) EXPECT_EQ(host->Data<uint32_t>(w.name), w.value) << w.name;
  EXPECT_EQ(host->SwVersion(), 4u);
}

TEST_F(Teslum, BackupCopiesTheWholeFlash) {
  board.machine().Flash().Load(0x123456, "backup", 6);
  std::vector<uint8_t> buffer(kFlashSize + 16, 0xAA);
  uint32_t length = kFlashSize - 1;
  EXPECT_EQ(host->GetImage(buffer.data(), &length), 0x80000021u);
  EXPECT_EQ(host->message(), "Incorrect bios size in DMI.");
  EXPECT_EQ(buffer[0x123456], 0xAA);
  length = kFlashSize;
  ASSERT_EQ(host->GetImage(buffer.data(), &length), 0u);
  EXPECT_EQ(length, kFlashSize);
  EXPECT_EQ(host->message(), "Image read successfully completed.");
  buffer.resize(kFlashSize);
  EXPECT_EQ(buffer, FlashContents(board));
}

TEST_F(Teslum, BackupRefusedWithoutTheBoardsIdentity) {
  struct Case {
    const char* what;
    bool erase_identity;
    std::string tag;
    uint32_t code;
  } cases[] = {
      {"no identity block", true, "Q4417", 0x80000010},
      {"another project", false, "Q4418", 0x80000001},
  };
  for (const Case& c : cases) {
    sim::Board fresh;
    EraseFlash(fresh);
    if (!c.erase_identity) {
      Identity id;
      id.tag = c.tag;
      PlaceIdentity(fresh, id);
    }
    TeslumHost library;
    std::vector<uint8_t> buffer(kFlashSize);
    uint32_t length = kFlashSize;
    EXPECT_EQ(library.GetImage(buffer.data(), &length), c.code) << c.what;
    EXPECT_EQ(library.message(), "Incorrect bios size in DMI.") << c.what;
  }
}

TEST_F(Teslum, CheckRefusesCallersItDoesNotKnow) {
  std::vector<uint8_t> capsule = Capsule();
  const auto before = FlashContents(board);
  for (uint32_t caller : {0xFFFFFFFFu, 0x0000u, 0x0201u, 0x2102u}) {
    host->caller_id() = caller;
    EXPECT_EQ(host->Check(capsule.data(), 0, 0), 0x80000022u) << std::hex << caller;
    EXPECT_EQ(host->block_count(), 0u);
  }
  EXPECT_EQ(FlashContents(board), before);
}

// Identity checks run before anything else; with them passed, the next
// step here is the secure flash question, which fails on a board whose
// secure flash service is not running ("Image integrity check failed.").
TEST_F(Teslum, IdentityChecksOfTheRunningFirmware) {
  struct Case {
    const char* what;
    Identity id;
    bool fv_main;
    uint32_t flags;
    uint32_t code;
  } cases[] = {
      {"identity byte 2", {2}, true, 0, 0x80000005},
      {"identity byte 2, identity skipped", {2}, true, kSkipIdentity, 0x80001002},
      {"other model", {1, 18, 7, "KVN-TARLO-K770Q-Q-VENTIS"}, true, 0, 0x80000002},
      {"other maker", {1, 18, 7, "KVN-TARLO-K770Q-Q-VENTIS-DUAL", "ZELX"}, true, 0, 0x80000004},
      {"other project", {1, 18, 7, "KVN-TARLO-K770Q-Q-VENTIS-DUAL", "ZELK", "Q4400"}, true, 0, 0x80000001},
      {"FV_MAIN missing, selected regions", {}, false, kSelectedOnly, 0x80000009},
      {"FV_MAIN missing, check skipped", {}, false, kSelectedOnly | kSkipFvCheck, 0x80001002},
      {"FV_MAIN missing, whole update", {}, false, 0, 0x80001002},
  };
  for (const Case& c : cases) {
    sim::Board fresh;
    EraseFlash(fresh);
#if BOARD_HAS_SMM
    ASSERT_EQ(fresh.smm().LoadModule("Brevane"), EFI_SUCCESS);
#endif
    PlaceIdentity(fresh, c.id);
    PlaceVolumes(fresh, c.fv_main);
    const auto before = FlashContents(fresh);
    TeslumHost library;
    library.caller_id() = 0x0105;
    std::vector<uint8_t> capsule = Capsule();
    EXPECT_EQ(library.Check(capsule.data(), 0, c.flags), c.code) << c.what;
    if (c.code == 0x80001002) {
      EXPECT_EQ(library.message(), "Image integrity check failed.") << c.what;
    }
    EXPECT_EQ(FlashContents(fresh), before) << c.what;
  }
}

TEST_F(Teslum, NoIdentityBlockIsRefusedEvenWhenSkipped) {
  sim::Board fresh;
  EraseFlash(fresh);
  TeslumHost library;
  library.caller_id() = 0x0105;
  std::vector<uint8_t> capsule = Capsule();
  EXPECT_EQ(library.Check(capsule.data(), 0, kSkipIdentity), 0x80000010u);
}

TEST_F(Teslum, PreCheckThreeReadsTheSetupByte) {
  uint32_t result = 0xAAAA;
  EXPECT_EQ(host->PreCheck(1, &result), 0xFFFFFFFFu);
  EXPECT_EQ(result, 0u);
  result = 0xAAAA;
  EXPECT_EQ(host->PreCheck(3, &result), 0u);
  EXPECT_TRUE(result == 2 || result == 3) << result;
#if BOARD_HAS_SMM
  for (uint8_t byte : {uint8_t{0}, uint8_t{1}}) {
    std::vector<uint8_t> setup(363, 0x5A);
    setup[202] = byte;
    ASSERT_TRUE(board.firmware_variables().Set(sim::oem::kSetupName, kSetupGuid, setup));
    EXPECT_EQ(host->PreCheck(3, &result), 0u);
    EXPECT_EQ(result, byte == 0 ? 3u : 2u);
  }
#endif
}

#if BOARD_HAS_SMM
// Rollback: "ImageRollbackSetting" 2 refuses a running release above 18.07
// ("Security verification failed."); otherwise the check goes on to the
// secure flash question.
TEST_F(Teslum, RollbackRule) {
  struct Case {
    const char* what;
    int setting;  // -1: variable absent
    uint8_t major, minor;
    const char* message;
  } cases[] = {
      {"setting 2, running 18.08", 2, 18, 8, "Security verification failed."},
      {"setting 2, running 18.07", 2, 18, 7, "Image integrity check failed."},
      {"setting 1, running 19.00", 1, 19, 0, "Image integrity check failed."},
      {"no setting, running 19.00", -1, 19, 0, "Image integrity check failed."},
  };
  for (const Case& c : cases) {
    sim::Board fresh;
    EraseFlash(fresh);
    ASSERT_EQ(fresh.smm().LoadModule("Brevane"), EFI_SUCCESS);
    Identity id;
    id.major = c.major;
    id.minor = c.minor;
    PlaceIdentity(fresh, id);
    PlaceVolumes(fresh, true);
    if (c.setting >= 0) {
      ASSERT_TRUE(fresh.firmware_variables().Set(u"ImageRollbackSetting", kSetupGuid,
                                                 {static_cast<uint8_t>(c.setting)}));
    }
    TeslumHost library;
    library.caller_id() = 0x0105;
    std::vector<uint8_t> capsule = Capsule();
    EXPECT_EQ(library.Check(capsule.data(), 0, 0), 0x80001002u) << c.what;
    EXPECT_EQ(library.message(), c.message) << c.what;
  }
}

// Without the secure flash service nothing is uploaded and no flash command
// is raised.
TEST_F(Teslum, NoSecureFlashServiceNoFlashCommands) {
  host->caller_id() = 0x0105;
  std::vector<uint8_t> capsule = Capsule();
  const auto before = FlashContents(board);
  board.flash_smis().ClearRequests();
  EXPECT_EQ(host->Check(capsule.data(), 0, 0x10), 0x80001002u);
  EXPECT_EQ(host->Update(capsule.data(), 0, 0x10), 0x80001002u);
  EXPECT_TRUE(board.flash_smis().Requests().empty());
  EXPECT_EQ(FlashContents(board), before);
}
#endif


#if BOARD_HAS_SMM
// Where the shared buffers come from: the firmware's descriptors ("ASFH",
// "ANVM") when the DSDT names them (mapped, never freed), else the
// library's own allocations in the descriptor sizes (the flash ones freed
// after each use, the secure-flash ones kept for the process).
bool Mapped(uint64_t address, uint32_t length) {
  for (const auto& m : sim::vekio::MapLog())
    if (m.mapped && m.address == address && m.length == length) return true;
  return false;
}
TEST(TeslumBuffers, DescriptorsWhenPublishedOwnBuffersOtherwise) {
  using sim::oem::AnvmLayout;
  using sim::oem::AsfhLayout;
  for (bool published : {false, true}) {
    sim::BoardOptions options;
    options.asfh = published;
    options.anvm = published;
    sim::Board board(options);
    ASSERT_EQ(board.smm().LoadModule("Brevane"), EFI_SUCCESS);
    PlaceIdentity(board, Identity());
    TeslumHost library;
    uint32_t result = 0;
    ASSERT_EQ(library.PreCheck(3, &result), 0u);
    const bool anvm_used = Mapped(AnvmLayout::kRequestBlock, 128) && Mapped(AnvmLayout::kInfoBlock, 128) &&
                           Mapped(AnvmLayout::kNameBuffer, 512) && Mapped(AnvmLayout::kDataBuffer, 0x20000);
    EXPECT_EQ(anvm_used, published);
    // Only the ACPI look-up's page is allocated beside the variable
    // buffers; everything is freed after the call.
    EXPECT_EQ(sim::vekio::Counters().allocations_made, published ? 1u : 5u);
    EXPECT_EQ(sim::vekio::Counters().live_allocations, 0u);
    EXPECT_EQ(sim::vekio::Counters().live_mappings, 0u);

    std::vector<uint8_t> buffer(kFlashSize);
    uint32_t length = kFlashSize;
    const unsigned before = sim::vekio::Counters().allocations_made;
    ASSERT_EQ(library.GetImage(buffer.data(), &length), 0u);
    const bool asfh_used = Mapped(AsfhLayout::kDataBuffer, 0x20000) && Mapped(AsfhLayout::kRequestBlock, 17) &&
                           Mapped(AsfhLayout::kPolicy, 512) && Mapped(AsfhLayout::kLoadRequest, 256) &&
                           Mapped(AsfhLayout::kChunk, 0x10000) && Mapped(AsfhLayout::kMethod, 256);
    EXPECT_EQ(asfh_used, published);
    // Own buffers: four secure-flash buffers kept, data buffer and request
    // block freed; the descriptors' buffers are never freed (nor allocated).
    EXPECT_EQ(sim::vekio::Counters().allocations_made - before, published ? 1u : 7u);
    EXPECT_EQ(sim::vekio::Counters().live_allocations, published ? 0u : 4u);
  }
}

TEST(TeslumBuffers, AnUnmappableFlashWindowIsADriverShellError) {
  sim::Board board;
  PlaceIdentity(board, Identity());
  TeslumHost library;
  sim::vekio::FailMappings(0xFD00000000ull, 0x2000000);  // the 64-bit whole-flash window
  std::vector<uint8_t> buffer(kFlashSize);
  uint32_t length = kFlashSize;
  EXPECT_EQ(library.GetImage(buffer.data(), &length), 0x80000020u);
  EXPECT_EQ(library.message(), "Driver shell error.");
}

TEST(TeslumBuffers, AVariableServiceThatDoesNotAnswerFailsEveryRead) {
  sim::Board board;
  ASSERT_EQ(board.smm().LoadModule("Brevane"), EFI_SUCCESS);
  std::vector<uint8_t> setup(363, 0);
  ASSERT_TRUE(board.firmware_variables().Set(sim::oem::kSetupName, kSetupGuid, setup));
  board.flash_smis().SetVariableServiceAnswers(false);
  TeslumHost library;
  uint32_t result = 0;
  EXPECT_EQ(library.PreCheck(3, &result), 0u);
  EXPECT_EQ(result, 2u);  // byte 202 is 0, but the read failed
  EXPECT_GE(board.flash_smis().VariableRequests(), 1u);
}
#endif

}  // namespace
