// Where the running layout comes from: the header file in a firmware volume the boot phase
// publishes wins over the layout HOB; the HOB counts only when no volume holds the file; a file
// whose header is not valid leaves no running layout at all (the HOB is not asked then).
// Seen through the guard: a write no running area covers is refused, an unsigned area's write
// passes, a signed area's write is refused before any verification.
#include <cstring>

#include "OstrelBoard.h"
#include "sim/board/DefaultFlashImage.h"
#include "tools/capsule/image/CapsuleFormat.h"
#include "uefi/PlatformFlash.h"

namespace ostrel_test {
namespace {

constexpr uint64_t kWindow = 0xFE000000;
constexpr uint32_t kFvMain = 0x1000000;        // signed in the flash's own layout
constexpr uint32_t kEventLog = 0x1B60000;      // unsigned there
constexpr uint32_t kHeaderFile = 0x1C00048;    // the header file in SECOND_FV_BB_AMD_FEATURE_FV

// The HOB's layout differs from the flash's: FV_MAIN alone, unsigned.
std::vector<capsule::RomArea> HobLayout() { return {{kWindow + kFvMain, kFvMain, 0xB50000, 0, 0}}; }

enum class Flash { kAsBuilt, kNoHeaderFile, kInvalidHeader };

struct Case {
  const char* name;
  bool volumes;
  Flash flash;
  EFI_STATUS event_log_write;  // the area only the flash's layout has
  EFI_STATUS fv_main_write;    // signed in the flash's layout, unsigned in the HOB's
};

const Case kCases[] = {
    {"the volume's header file wins over the HOB", true, Flash::kAsBuilt, EFI_SUCCESS, EFI_WRITE_PROTECTED},
    {"no volumes published: the HOB", false, Flash::kAsBuilt, EFI_WRITE_PROTECTED, EFI_SUCCESS},
    {"no volume holds the file: the HOB", true, Flash::kNoHeaderFile, EFI_WRITE_PROTECTED, EFI_SUCCESS},
    // Found but not valid: no running layout, so nothing is covered and unsigned writes pass.
    {"a file with an invalid header: no layout", true, Flash::kInvalidHeader, EFI_SUCCESS, EFI_SUCCESS},
};

TEST(RunningLayout, TheFirmwareVolumeWinsOverTheHob) {
  for (const Case& c : kCases) {
    OstrelBoard board;
    if (c.flash != Flash::kAsBuilt) {
      const Flash change = c.flash;
      board.machine.Flash().Build([change](uint8_t* image, size_t size) {
        sim::BuildDefaultFlashImage(image, size);
        if (change == Flash::kNoHeaderFile) std::memset(image + kHeaderFile, 0xFF, capsule::kHeaderFileSize);
        if (change == Flash::kInvalidHeader) image[kHeaderFile + capsule::kHeaderFileOverhead + 38] ^= 0xFF;  // type
      });
    }
    BoardSetup setup{RsaKeyPayload(TestKeys().platform), HobLayout()};
    setup.firmware_volumes = c.volumes;
    ASSERT_EQ(board.Start(setup), EFI_SUCCESS) << c.name;
    void* interface = nullptr;
    ASSERT_EQ(board.core.SmmProtocols().Locate(&gPlatformFlashProtocolGuid, nullptr, &interface), EFI_SUCCESS);
    auto* flash = static_cast<PLATFORM_FLASH_PROTOCOL*>(interface);
    flash->DeviceWriteEnable();
    Bytes data(0x1000, 0x3C);
    EXPECT_EQ(flash->Update(kWindow + kEventLog + 0x2000, data.size(), data.data()), c.event_log_write) << c.name;
    EXPECT_EQ(flash->Update(kWindow + kFvMain + 0x8000, data.size(), data.data()), c.fv_main_write) << c.name;
  }
}

}  // namespace
}  // namespace ostrel_test
