/*
 * Gives the PKCS#7 tests their memory and their input. SetUp starts the crypto arena over one
 * static buffer before each test, and CryptoAllocateBootPool serves pool requests from malloc
 * while recording each block in a shared list that TearDown frees and clears. Fixture bytes go
 * through Verify, which calls Pkcs7Verify and then checks that the arena is empty, whatever status
 * came back.
 */
#include "tests/firmware/crypto_pkcs7/Pkcs7TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

alignas(16) uint8_t ArenaTest::arena_[CRYPTO_ARENA_SIZE];

extern "C" VOID* CryptoAllocateBootPool(UINTN Size) {
  void* block = std::malloc(Size);
  ArenaTest::PoolBlocks().push_back(block);
  return block;
}

std::vector<void*>& ArenaTest::PoolBlocks() {
  static std::vector<void*> blocks;
  return blocks;
}

static Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {};
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Fixture(const std::string& name) {
  Bytes data = ReadFile(std::string(PKCS7_FIXTURE_DIR) + "/" + name);
  EXPECT_FALSE(data.empty()) << "missing fixture " << name;
  return data;
}

std::string FixtureText(const std::string& name) {
  Bytes data = Fixture(name);
  std::string text(data.begin(), data.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

bool HaveSharedTestData() {
  struct stat st;
  return stat(BOARD_SHARED_TESTDATA, &st) == 0;
}

Bytes SharedTestData(const std::string& relative) {
  return ReadFile(std::string(BOARD_SHARED_TESTDATA) + "/" + relative);
}

Bytes HexToBytes(const std::string& hex) {
  Bytes out;
  // Takes two digits per byte, so "0aff" gives 0x0A, 0xFF; an odd last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

void ArenaTest::SetUp() { CryptoArenaInit(arena_, sizeof(arena_)); }

void ArenaTest::TearDown() {
  for (void* block : PoolBlocks()) {
    std::free(block);
  }
  PoolBlocks().clear();
}

void ArenaTest::CheckArenaEmpty() {
  EXPECT_EQ(CryptoArenaInUse(), 0u);
  EXPECT_LE(CryptoArenaHighWater(), (UINTN)CRYPTO_ARENA_SIZE);
}

EFI_STATUS ArenaTest::Verify(const Bytes& p7, const Bytes& anchor, uint8_t op, UINT8** data, UINTN* size) {
  // Empty vectors are passed as null with size 0, which is how a test asks for no anchor.
  EFI_STATUS status = Pkcs7Verify(p7.empty() ? nullptr : p7.data(), p7.size(), anchor.empty() ? nullptr : anchor.data(),
                                  anchor.size(), data, size, op);
  CheckArenaEmpty();
  return status;
}

EFI_STATUS ArenaTest::VerifyWithData(const Bytes& p7, const Bytes& anchor, uint8_t op, const Bytes& content) {
  // Pkcs7Verify takes a writable data pointer, so it gets a copy and the caller's bytes stay
  // untouched.
  Bytes copy = content;
  UINT8* data = copy.empty() ? nullptr : copy.data();
  UINTN size = copy.size();
  return Verify(p7, anchor, op, &data, &size);
}

EFI_STATUS ArenaTest::VerifyNoData(const Bytes& p7, const Bytes& anchor, uint8_t op) {
  return Verify(p7, anchor, op, nullptr, nullptr);
}
