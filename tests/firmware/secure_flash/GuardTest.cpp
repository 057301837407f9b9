// The write guard on the platform flash protocol: which erases, writes and updates pass, with
// what data, before and after an operation 4, and after the verified state is lost.
#include <cstring>

#include "OstrelBoard.h"
#include "tools/capsule/image/CapsuleFormat.h"
#include "tools/capsule/image/Layout.h"
#include "uefi/PlatformFlash.h"

namespace ostrel_test {
namespace {

constexpr uint64_t kWindow = 0xFE000000;
constexpr uint32_t kFvMain = 0x1000000;         // signed
constexpr uint32_t kUsMain = 0x1B80000;         // unsigned
constexpr uint32_t kSecondBb = 0x1C00000;       // unsigned, holds the embedded header file
constexpr uint32_t kFeatureFvEnd = 0x1FFF000;   // last block, signed

class Guard : public ::testing::Test {
 protected:
  void StartWith(const char* module = "Ostrel", std::vector<capsule::RomArea> layout = capsule::DefaultLayout()) {
    ASSERT_EQ(board.Start({RsaKeyPayload(TestKeys().platform), layout, BOOT_WITH_FULL_CONFIGURATION, module}),
              EFI_SUCCESS);
    void* interface = nullptr;
    ASSERT_EQ(board.core.SmmProtocols().Locate(&gPlatformFlashProtocolGuid, nullptr, &interface), EFI_SUCCESS);
    flash = static_cast<PLATFORM_FLASH_PROTOCOL*>(interface);
    flash->DeviceWriteEnable();
  }
  void SetUp() override { StartWith(); }

  Bytes Read(uint32_t offset, uint32_t size) {
    Bytes out(size);
    EXPECT_EQ(flash->Read(kWindow + offset, size, out.data()), EFI_SUCCESS);
    return out;
  }
  // An update (erase and write) of one block with these bytes.
  EFI_STATUS Update(uint64_t address, Bytes data) { return flash->Update(address, data.size(), data.data()); }
  Bytes Verified(uint32_t offset, uint32_t size) {
    const Bytes& file = DefaultCapsule();
    return Bytes(file.begin() + capsule::kHeaderSize + offset, file.begin() + capsule::kHeaderSize + offset + size);
  }

  OstrelBoard board;
  PLATFORM_FLASH_PROTOCOL* flash = nullptr;
};

TEST_F(Guard, BeforeVerificationUnsignedAreasPassAndSignedAreasAreRefused) {
  const Bytes data(0x1000, 0x5C);
  EXPECT_EQ(Update(kWindow + kUsMain + 0x3000, data), EFI_SUCCESS);
  EXPECT_EQ(Read(kUsMain + 0x3000, 0x1000), data);
  // The same through a flash offset: both address forms name the same area.
  EXPECT_EQ(Update(kUsMain + 0x4000, data), EFI_SUCCESS);
  const Bytes before = Read(kFvMain + 0x8000, 0x1000);
  EXPECT_EQ(Update(kWindow + kFvMain + 0x8000, data), EFI_WRITE_PROTECTED);
  EXPECT_EQ(flash->Erase(kWindow + kFvMain + 0x8000, 0x1000), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Read(kFvMain + 0x8000, 0x1000), before);
}

TEST_F(Guard, AfterOperation4SignedWritesCarryTheVerifiedBytes) {
  ASSERT_TRUE(board.Verify(DefaultCapsule()));
  const Bytes verified = Verified(kFvMain + 0x8000, 0x2000);
  // The caller's data differs: the verified image's bytes are what reaches the flash.
  EXPECT_EQ(flash->Erase(kWindow + kFvMain + 0x8000, 0x2000), EFI_SUCCESS);
  Bytes other(0x2000, 0x11);
  EXPECT_EQ(flash->Write(kWindow + kFvMain + 0x8000, other.size(), other.data()), EFI_SUCCESS);
  EXPECT_EQ(Read(kFvMain + 0x8000, 0x2000), verified);
  // Unsigned areas still take the caller's data.
  const Bytes data(0x1000, 0x6D);
  EXPECT_EQ(Update(kWindow + kUsMain, data), EFI_SUCCESS);
  EXPECT_EQ(Read(kUsMain, 0x1000), data);
}

TEST_F(Guard, AVerifiedImageChangedAfterwardsIsRefused) {
  ASSERT_TRUE(board.Verify(DefaultCapsule()));
  // The image buffer is memory the OS could reach: one byte changed in a block.
  board.secure_flash->Image[kFvMain + 0x9010] ^= 1;
  EXPECT_EQ(Update(kWindow + kFvMain + 0x9000, Verified(kFvMain + 0x9000, 0x1000)), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Update(kWindow + kFvMain + 0x8000, Verified(kFvMain + 0x8000, 0x2000)), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Update(kWindow + kFvMain + 0xA000, Verified(kFvMain + 0xA000, 0x1000)), EFI_SUCCESS);
}

TEST_F(Guard, ALoadImageAfterOperation4RefusesEveryGuardedWrite) {
  ASSERT_TRUE(board.Verify(DefaultCapsule()));
  std::memcpy(board.Os(kOsChunk), DefaultCapsule().data(), 0x100);
  ASSERT_EQ(board.LoadChunk(kOsChunk, 0, 0x100), 0);
  EXPECT_EQ(Update(kWindow + kFvMain, Verified(kFvMain, 0x1000)), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Update(kWindow + kUsMain, Bytes(0x1000, 1)), EFI_WRITE_PROTECTED);
  // Another operation 4 brings them back.
  ASSERT_EQ(board.SetMethod(SECURE_FLASH_OP_FLASH, 7).Status, 0);
  EXPECT_EQ(Update(kWindow + kUsMain, Bytes(0x1000, 1)), EFI_SUCCESS);
}

TEST_F(Guard, ALoweredCapsuleSizeLeavesNoBlockWritable) {
  ASSERT_TRUE(board.Verify(DefaultCapsule()));
  // The size is not signed without flag bit 1: lower it so the last megabyte, whose content
  // is changed too, would fall outside what gets hashed.
  Bytes lowered = DefaultCapsule();
  const uint32_t size = capsule::kCapsuleSize - 0x100000;
  std::memcpy(&lowered[24], &size, 4);
  std::memset(&lowered[capsule::kHeaderSize + kFeatureFvEnd], 0x99, 0x1000);
  ASSERT_TRUE(board.Upload(lowered));
  EXPECT_EQ(board.SetMethod(SECURE_FLASH_OP_FLASH, 7).Status, 1);
  Bytes changed(0x1000, 0x99);
  EXPECT_EQ(Update(kWindow + kFeatureFvEnd, changed), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Update(kWindow + kFvMain, Verified(kFvMain, 0x1000)), EFI_WRITE_PROTECTED);
  EXPECT_NE(Read(kFeatureFvEnd, 0x1000), changed);
}

TEST_F(Guard, TheAreaHoldingTheEmbeddedHeaderIsGuardedLikeASignedOne) {
  const long file = capsule::FindHeaderFile(capsule::BuildFlashImage());
  ASSERT_EQ(file, long(capsule::kHeaderFileOffset));
  // The board's flash carries the image with its header file: a write over the header's page
  // finds it and marks the area signed.
  const uint32_t header_page = (kSecondBb + 0x48 + 44) & ~0xFFFu;
  const Bytes flash_before = Read(header_page, 0x1000);
  EXPECT_EQ(Update(kWindow + header_page, Bytes(0x1000, 0)), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Read(header_page, 0x1000), flash_before);
  EXPECT_EQ(Update(kWindow + kSecondBb + 0x100000, Bytes(0x1000, 0)), EFI_WRITE_PROTECTED);
  ASSERT_TRUE(board.Verify(DefaultCapsule()));
  EXPECT_EQ(Update(kWindow + header_page, Bytes(0x1000, 0)), EFI_SUCCESS);
  EXPECT_EQ(Read(header_page, 0x1000), Verified(header_page, 0x1000));
}

TEST(GuardLayout, AWriteNoRunningAreaCoversIsRefused) {
  OstrelBoard board;
  auto layout = capsule::DefaultLayout();
  layout.erase(layout.begin() + 9);  // FV_US_MAIN
  ASSERT_EQ(board.Start({RsaKeyPayload(TestKeys().platform), layout, BOOT_WITH_FULL_CONFIGURATION}), EFI_SUCCESS);
  void* interface = nullptr;
  board.core.SmmProtocols().Locate(&gPlatformFlashProtocolGuid, nullptr, &interface);
  auto* flash = static_cast<PLATFORM_FLASH_PROTOCOL*>(interface);
  flash->DeviceWriteEnable();
  Bytes data(0x1000, 0x42);
  EXPECT_EQ(flash->Update(kWindow + kUsMain, data.size(), data.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(flash->Update(kWindow + 0x1B70000, data.size(), data.data()), EFI_SUCCESS);
  EXPECT_EQ(flash->Update(0x2000000, data.size(), data.data()), EFI_WRITE_PROTECTED);
}

TEST(GuardPolicy, APolicyByteWithoutFlashingRefusesRuntimeWritesUnlessUpdating) {
  for (EFI_BOOT_MODE mode : {BOOT_WITH_FULL_CONFIGURATION, BOOT_ON_FLASH_UPDATE}) {
    OstrelBoard board;
    ASSERT_EQ(board.Start({RsaKeyPayload(TestKeys().platform), capsule::DefaultLayout(), mode, "OstrelStrictPolicy"}),
              EFI_SUCCESS);
    void* interface = nullptr;
    board.core.SmmProtocols().Locate(&gPlatformFlashProtocolGuid, nullptr, &interface);
    auto* flash = static_cast<PLATFORM_FLASH_PROTOCOL*>(interface);
    flash->DeviceWriteEnable();
    Bytes data(0x1000, 0x42);
    EXPECT_EQ(flash->Update(kWindow + kUsMain, data.size(), data.data()),
              mode == BOOT_ON_FLASH_UPDATE ? EFI_SUCCESS : EFI_WRITE_PROTECTED);
  }
}

}  // namespace
}  // namespace ostrel_test
