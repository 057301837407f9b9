// The VEKIO interface as Windows binds it: a DLL built against
// os/include/Vekio.h and the import libraries of os/imports links in both
// Windows builds (so the 32-bit stdcall argument sizes, SetPortValReg@40
// with its register block by value among them, agree with the
// declarations) and imports every operation by its undecorated name.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/plugin/dll/PeImage.h"

namespace {

const std::set<std::string> kVekioOperations = {
    "GetPortVal",         "SetPortVal",     "SetPortValReg", "MapPhysToLin",   "UnmapPhysicalMemory",
    "AllocatePhysMemory", "FreePhysMemory", "VEKIO_ReadMSR", "VEKIO_WriteMSR", "SEG32_CALLBACK"};

struct Build {
  const char* dir;
  uint16_t machine;
  uint16_t magic;
};

class VekioImports : public ::testing::TestWithParam<Build> {};

TEST_P(VekioImports, EveryOperationIsImportedUndecorated) {
  const Build& build = GetParam();
  const std::string path = std::string(build.dir) + "/os/VekioImportProbe.dll";
  std::ifstream in(path, std::ios::binary);
  if (!in) GTEST_SKIP() << "no " << path << " (build the mingw presets)";
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  std::string error;
  const auto image = ReadPeImage(file, &error);
  ASSERT_TRUE(image.has_value()) << error;
  EXPECT_EQ(image->machine, build.machine);
  EXPECT_EQ(image->magic, build.magic);
  std::set<std::string> vekio;
  for (const auto& [dll, names] : image->imports)
    if (dll == "VEKIO.dll") vekio = names;
  EXPECT_EQ(vekio, kVekioOperations);
}

INSTANTIATE_TEST_SUITE_P(WindowsBuilds, VekioImports,
                         ::testing::Values(Build{BOARD_MINGW_DLL_DIR, 0x014C, 0x10B},
                                           Build{BOARD_MINGW64_DLL_DIR, 0x8664, 0x20B}),
                         [](const auto& info) { return info.param.machine == 0x014C ? "i686" : "x64"; });

}  // namespace
