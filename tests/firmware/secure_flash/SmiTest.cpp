// The three SMIs as the OS side raises them: block bounds, SMRAM refusals, the policy block,
// permissions and the verification state.
#include <cstring>

#include "OstrelBoard.h"
#include "sim/machine/MemoryMap.h"

namespace ostrel_test {
namespace {

class Smi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(board.Start({RsaKeyPayload(TestKeys().platform), {}, BOOT_WITH_FULL_CONFIGURATION}), EFI_SUCCESS);
    ASSERT_NE(board.secure_flash, nullptr);
  }
  OstrelBoard board;
};

TEST_F(Smi, LoadImageStaysInsideTheImageBuffer) {
  std::memset(board.Os(kOsChunk), 0x3C, 0x1001);
  // Past the end: refused, the status byte left as the caller set it.
  EXPECT_EQ(board.LoadChunk(kOsChunk, 0x2000000, 0x1001), 0xAA);
  EXPECT_EQ(board.LoadChunk(kOsChunk, 0xFFFFFFFF, 2), 0xAA);
  EXPECT_EQ(board.LoadChunk(kOsChunk, 0x2000000, 0x1000), 0);
  EXPECT_EQ(board.image_buffer[0x2000FFF], 0x3C);
  EXPECT_EQ(board.LoadChunk(kOsChunk, 0, 0), 0);
}

TEST_F(Smi, BlocksAndDataTouchingSmramAreRefused) {
  const uint64_t smram = sim::layout::kSmramBase;
  const uint64_t below = smram - 8;  // a block whose tail runs into SMRAM
  // The data range in SMRAM: the chunk is not copied and the status stays.
  EXPECT_EQ(board.LoadChunk(smram + 0x100000, 0, 0x100), 0xAA);
  EXPECT_EQ(board.LoadChunk(smram - 0x80, 0, 0x100), 0xAA);
  // Blocks in or overlapping SMRAM: nothing is read or written there.
  std::vector<uint8_t> before(board.Os(smram), board.Os(smram) + 0x200);
  for (uint64_t block : {smram, smram + 0x40, below}) {
    board.RaiseSmi(SECURE_FLASH_SMI_GET_POLICY, block);
    board.RaiseSmi(SECURE_FLASH_SMI_SET_METHOD, block);
    board.RaiseSmi(SECURE_FLASH_SMI_LOAD_IMAGE, block);
  }
  EXPECT_EQ(std::memcmp(before.data(), board.Os(smram), before.size()), 0);
  std::memset(board.Os(below), 0x77, 8);
  board.RaiseSmi(SECURE_FLASH_SMI_GET_POLICY, below);
  EXPECT_EQ(board.Os(below)[0], 0x77);
  // A block beyond RAM (high half in ECX).
  board.RaiseSmi(SECURE_FLASH_SMI_GET_POLICY, 0x100000000ull + kOsBlock);
  EXPECT_EQ(board.image_buffer[0], 0);
}

TEST(Policy, GetPolicyFillsAfterAShortKey) {
  OstrelBoard digest_board;
  const Bytes digest(32, 0x42);
  ASSERT_EQ(digest_board.Start({capsule::PlatformKeyPayload(capsule::kCertSha256Guid, digest), {},
                                BOOT_WITH_FULL_CONFIGURATION}),
            EFI_SUCCESS);
  const FLASH_POLICY_BLOCK policy = digest_board.GetPolicy();
  EXPECT_EQ(policy.Policy[0], 7);
  EXPECT_EQ(policy.Policy[1], 7);
  EXPECT_EQ(std::memcmp(policy.Key, digest.data(), 32), 0);
  for (int i = 32; i < 256; ++i) ASSERT_EQ(policy.Key[i], 0xFF) << i;
  EXPECT_EQ(policy.Status, 0);
}

TEST_F(Smi, GetPolicyGivesTheFirst256BytesOfAnRsaKey) {
  const FLASH_POLICY_BLOCK policy = board.GetPolicy();
  EXPECT_EQ(std::memcmp(policy.Key, capsule::Modulus(TestKeys().platform.get()).data(), 256), 0);
}

TEST_F(Smi, UnknownOperationFailsWithStatusOneAndNoHandle) {
  ASSERT_TRUE(board.Upload(DefaultCapsule()));
  for (uint8_t operation : {0, 3, 5, 8, 0xFF}) {
    const FLASH_METHOD_BLOCK result = board.SetMethod(operation, 7);
    EXPECT_EQ(result.Status, 1) << int(operation);
    EXPECT_EQ(result.Handle, 0u) << int(operation);
  }
}

TEST_F(Smi, LoadImageAfterOperation4ClearsTheVerifiedState) {
  ASSERT_TRUE(board.Verify(DefaultCapsule()));
  EXPECT_NE(board.secure_flash->Handle, 0u);
  EXPECT_NE(board.secure_flash->VerifiedLayout, nullptr);
  EXPECT_EQ(board.secure_flash->Image, board.image_buffer + 0x1000);
  EXPECT_EQ(std::memcmp(&board.secure_flash->Handle, board.secure_flash->DigestTable, 4), 0);
  std::memcpy(board.Os(kOsChunk), DefaultCapsule().data(), 16);
  EXPECT_EQ(board.LoadChunk(kOsChunk, 0, 16), 0);
  EXPECT_EQ(board.secure_flash->Handle, 0u);
  EXPECT_EQ(board.secure_flash->Image, nullptr);
  EXPECT_EQ(board.secure_flash->VerifiedLayout, nullptr);
}

TEST_F(Smi, SetMethodCopiesACapsuleFromOsMemory) {
  const Bytes& file = DefaultCapsule();
  std::memcpy(board.Os(kOsCapsule), file.data(), file.size());
  const FLASH_METHOD_BLOCK result = board.SetMethod(SECURE_FLASH_OP_FLASH, 7, kOsCapsule, file.size());
  EXPECT_EQ(result.Status, 0);
  EXPECT_NE(result.Handle, 0u);
  // A capsule address whose range reaches SMRAM, or a size beyond the buffer, is refused.
  EXPECT_EQ(board.SetMethod(SECURE_FLASH_OP_FLASH, 7, sim::layout::kSmramBase - 0x1000, file.size()).Status, 1);
  EXPECT_EQ(board.SetMethod(SECURE_FLASH_OP_FLASH, 7, kOsCapsule, 0x2001001).Status, 1);
}

// With policy bytes 1 and 3 neither byte permits flashing now; byte 0 permits no capsule.
TEST(StrictPolicy, PermissionFollowsThePolicyByteTheMaskSelects) {
  OstrelBoard board;
  ASSERT_EQ(board.Start({RsaKeyPayload(TestKeys().platform), {}, BOOT_WITH_FULL_CONFIGURATION, "OstrelStrictPolicy"}),
            EFI_SUCCESS);
  ASSERT_TRUE(board.Upload(DefaultCapsule()));
  const FLASH_POLICY_BLOCK policy = board.GetPolicy();
  EXPECT_EQ(policy.Policy[0], 1);
  EXPECT_EQ(policy.Policy[1], 3);
  struct Row {
    uint8_t operation;
    uint32_t mask;
    uint8_t status;
  };
  for (const Row& row : {Row{SECURE_FLASH_OP_FLASH, 0, 1}, Row{SECURE_FLASH_OP_FLASH, 1, 1},
                         Row{SECURE_FLASH_OP_CAPSULE, 0, 1}, Row{SECURE_FLASH_OP_CAPSULE, 1, 0}}) {
    const FLASH_METHOD_BLOCK result = board.SetMethod(row.operation, row.mask);
    EXPECT_EQ(result.Status, row.status) << int(row.operation) << " mask " << row.mask;
    EXPECT_EQ(result.Handle, 0u);
  }
}

}  // namespace
}  // namespace ostrel_test
