// Test harness of the PKCS#7 layer: the crypto arena over a 64 KiB buffer, fixture loading and a
// Pkcs7Verify wrapper that checks the arena is empty again after every call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/crypto/CryptoArena.h"
#include "firmware/crypto/Pkcs7.h"

using Bytes = std::vector<uint8_t>;

// A file of the openssl-made fixtures (fails the test when it is missing).
Bytes Fixture(const std::string& name);
std::string FixtureText(const std::string& name);
// A file below shared/testdata; empty when the folder is not there.
Bytes SharedTestData(const std::string& relative);
bool HaveSharedTestData();
Bytes HexToBytes(const std::string& hex);

class ArenaTest : public ::testing::Test {
 public:
  // Boot-pool blocks handed out since SetUp (freed in TearDown).
  static std::vector<void*>& PoolBlocks();

 protected:
  void SetUp() override;
  void TearDown() override;
  // Pkcs7Verify with the data buffer handled by the wrapper; checks the arena afterwards.
  EFI_STATUS Verify(const Bytes& p7, const Bytes& anchor, uint8_t op, UINT8** data, UINTN* size);
  EFI_STATUS VerifyWithData(const Bytes& p7, const Bytes& anchor, uint8_t op, const Bytes& content);
  EFI_STATUS VerifyNoData(const Bytes& p7, const Bytes& anchor, uint8_t op);
  static void CheckArenaEmpty();

  alignas(16) static uint8_t arena_[CRYPTO_ARENA_SIZE];
};
