// The cross-built CORVANE32.dll as Windows would load it: an i386 DLL with
// exactly the three undecorated exports, importing only NORVEX.dll, VEKIO.dll
// and KERNEL32.dll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "tests/plugin/dll/PeImage.h"

namespace {

// Tries the two places in order and returns the first file that opens. Finding none is a normal
// result, which the callers turn into a skipped test and not a failure.
std::optional<std::vector<uint8_t>> ReadDll() {
  for (const char* relative : {"/plugin/CORVANE32.dll", "/CORVANE32.dll"}) {
    std::ifstream in(std::string(BOARD_MINGW_DLL_DIR) + relative, std::ios::binary);
    if (in) return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  return std::nullopt;
}

// Windows compares DLL names without regard to case, so the tests bring them to one case first.
// The unsigned char parameter matters: toupper is undefined for negative values other than EOF.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// std::includes needs both ranges sorted, which std::set guarantees.
bool Subset(const std::set<std::string>& part, const std::set<std::string>& whole) {
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

class Corvane32Dll : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = ReadDll();
    // GTEST_SKIP returns from SetUp and the body is not run, so the tests can rely on image being
    // filled.
    if (!file) GTEST_SKIP() << "no CORVANE32.dll under " << BOARD_MINGW_DLL_DIR << " (build the mingw-i686 preset)";
    std::string error;
    auto parsed = ReadPeImage(*file, &error);
    ASSERT_TRUE(parsed.has_value()) << error;
    image = *parsed;
  }
  PeImage image;
};

TEST_F(Corvane32Dll, IsAnI386Dll) {
  EXPECT_EQ(image.machine, 0x014C);
  EXPECT_NE(image.characteristics & 0x2000, 0) << "IMAGE_FILE_DLL";
  // Zero would mean the DLL has no entry function, leaving Windows nothing to call at process
  // attach.
  EXPECT_NE(image.entry_point, 0u);
}

TEST_F(Corvane32Dll, ExportsExactlyMainMainAAndMainW) {
  // A stdcall export with four DWORD arguments could appear decorated, as in main@16; comparing
  // the exact set rejects that as well as extra names.
  EXPECT_EQ(image.exports, (std::set<std::string>{"main", "mainA", "mainW"}));
  EXPECT_EQ(Upper(image.export_dll_name), "CORVANE32.DLL");
}

TEST_F(Corvane32Dll, ImportsOnlyTheHostVekioAndKernel32) {
  std::map<std::string, std::set<std::string>> by_dll;
  for (const auto& [dll, names] : image.imports) by_dll[Upper(dll)].insert(names.begin(), names.end());
  std::set<std::string> dlls;
  for (const auto& entry : by_dll) dlls.insert(entry.first);
  EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.DLL", "NORVEX.DLL", "VEKIO.DLL"}));

  EXPECT_EQ(by_dll["NORVEX.DLL"], (std::set<std::string>{"Register"}));
  // The VEKIO operations the plug-in may use, by their undecorated names.
  const std::set<std::string> vekio = {"GetPortVal", "SetPortVal", "MapPhysToLin", "UnmapPhysicalMemory",
                                       "VEKIO_ReadMSR", "VEKIO_WriteMSR"};
  // Two checks frame the list: no name outside the allowed ones, and none of the four required
  // ones missing. The MSR calls may be absent. An import by ordinal fails the first check, since
  // it is recorded as # and a number.
  EXPECT_TRUE(Subset(by_dll["VEKIO.DLL"], vekio));
  EXPECT_TRUE(Subset({"GetPortVal", "SetPortVal", "MapPhysToLin", "UnmapPhysicalMemory"}, by_dll["VEKIO.DLL"]));
  const std::set<std::string> kernel32 = {"LoadLibraryA", "GetProcAddress", "GetTickCount", "Sleep",
                                          "GetCurrentThread", "SetThreadAffinityMask", "OutputDebugStringA"};
  EXPECT_TRUE(Subset(by_dll["KERNEL32.DLL"], kernel32));
  EXPECT_TRUE(Subset({"OutputDebugStringA", "LoadLibraryA", "GetProcAddress"}, by_dll["KERNEL32.DLL"]));
  // GetSystemFirmwareTable is looked up at run time, never imported.
  EXPECT_EQ(by_dll["KERNEL32.DLL"].count("GetSystemFirmwareTable"), 0u);
  for (const auto& [dll, names] : by_dll) {
    for (const std::string& name : names) EXPECT_EQ(name.find('@'), std::string::npos) << dll << " " << name;
  }
}

TEST(PeReader, RefusesTruncatedAndForeignFiles) {
  std::string error;
  EXPECT_FALSE(ReadPeImage({}, &error).has_value());
  EXPECT_FALSE(ReadPeImage({'M', 'Z'}, &error).has_value());
  // At 256 bytes the first header reads succeed, so this is refused for its signature and not its
  // length.
  std::vector<uint8_t> elf = {0x7F, 'E', 'L', 'F'};
  elf.resize(256, 0);
  EXPECT_FALSE(ReadPeImage(elf, &error).has_value());
  // An MZ header whose PE offset points past the end.
  std::vector<uint8_t> dangling(0x40, 0);
  dangling[0] = 'M';
  dangling[1] = 'Z';
  // Stored little-endian, so the offset reads as 0xFFF0 in a 64-byte file.
  dangling[0x3C] = 0xF0;
  dangling[0x3D] = 0xFF;
  // The reader keeps an error that is already there, so the old text must go to show that this
  // call sets its own.
  error.clear();
  EXPECT_FALSE(ReadPeImage(dangling, &error).has_value());
  EXPECT_FALSE(error.empty());
}

TEST(PeReader, ATruncatedCopyOfTheDllIsRefused) {
  auto file = ReadDll();
  if (!file) GTEST_SKIP() << "no CORVANE32.dll";
  // Cuts inside the DOS header, the optional header and the section table.
  for (size_t cut : {size_t{0x40}, size_t{0x100}, size_t{0x180}}) {
    std::vector<uint8_t> part(file->begin(), file->begin() + std::min(cut, file->size()));
    std::string error;
    EXPECT_FALSE(ReadPeImage(part, &error).has_value()) << cut;
  }
}

}  // namespace
