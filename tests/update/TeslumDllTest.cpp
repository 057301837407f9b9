// The cross-built TeslumX64.dll (x86-64) and TeslumIa32.dll (i386) as Windows
// would load them: exactly the 17 data and 5 function exports, importing
// VEKIO.dll and, from KERNEL32.dll, only LoadLibraryA and GetProcAddress.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/plugin/dll/PeImage.h"

namespace {

// Loads the two built DLLs from disk, parses their PE headers with ReadPeImage and compares
// machine type, exports and imports with fixed expectations. ReadFile returns nullopt when a file
// cannot be opened, which the test turns into a skip, while a file that opens but does not parse
// is a failure.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Compared as a whole set, so an extra export fails the test just as a missing one does.
const std::set<std::string> kExports = {
    "VEKEX_mb", "VEKEX_customer", "VEKEX_major_version", "VEKEX_minor_version",
    "VEKEX_hardware_compatible_version", "VEKEX_flash_size", "VEKEX_date", "VEKEX_caller_id",
    "VEKEX_Model_String", "VEKEX_systemflag", "VEKEX_pmbase", "VEKEX_A_S5_Pkg", "VEKEX_logo",
    "VEKEX_product", "VEKEX_boot_block_version", "VEKEX_block_count", "VEKEX_message",
    "VEKEX_check_bios_sw_version", "VEKEX_get_bios_image", "VEKEX_check_bios_image",
    "VEKEX_update_bios_firmware", "VEKEX_platform_specific_update_pre_check"};

TEST(TeslumDll, BothImagesExportExactlyTheLibrarysNamesAndImportLittle) {
  struct Case {
    const char* path;
    uint16_t machine;
  } cases[] = {
      {BOARD_MINGW_X64_DIR "/update/TeslumX64.dll", 0x8664},
      {BOARD_MINGW_I686_DIR "/update/TeslumIa32.dll", 0x14C},
  };
  for (const Case& c : cases) {
    auto file = ReadFile(c.path);
    // A skip leaves the whole test, so when the first DLL is absent the second is not checked
    // either.
    if (!file) GTEST_SKIP() << "no " << c.path << " (build the mingw presets)";
    std::string error;
    auto image = ReadPeImage(*file, &error);
    ASSERT_TRUE(image.has_value()) << c.path << ": " << error;
    EXPECT_EQ(image->machine, c.machine) << c.path;
    EXPECT_EQ(image->exports, kExports) << c.path;
    std::set<std::string> dlls;
    for (const auto& [dll, names] : image->imports) {
      std::string upper;
      // Import tables may spell a DLL name in any case, so names are compared in upper case. The
      // cast matters because toupper is undefined for negative char values.
      for (char ch : dll) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      dlls.insert(upper);
      if (upper == "KERNEL32.DLL") EXPECT_EQ(names, (std::set<std::string>{"LoadLibraryA", "GetProcAddress"})) << c.path;
    }
    EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.DLL", "VEKIO.DLL"})) << c.path;
  }
}

}  // namespace
