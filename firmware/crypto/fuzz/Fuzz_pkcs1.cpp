// PKCS#1 v1.5 and PSS checks of a decrypted 256-byte block against a digest.
// Input layout: 1 byte digest-size selector, 256 bytes block, then the digest bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware/crypto/Pkcs1.h"
#include "firmware/crypto/fuzz/FuzzArena.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const UINTN kDigestSizes[] = {20, 32, 48, 64, 16, 0};
  if (size < 1 + 256) {
    return 0;
  }
  FuzzArenaInit();
  UINTN digestSize = kDigestSizes[data[0] % 6];
  std::vector<uint8_t> block(data + 1, data + 1 + 256);
  std::vector<uint8_t> digest(data + 257, data + size);
  digest.resize(digestSize);
  Pkcs1v15CheckBlock(block.data(), block.size(), digest.data(), digest.size());
  PssCheckBlock(block.data(), block.size(), 2048, digest.data(), digest.size(), 8);
  PssCheckBlock(block.data(), block.size(), 2047, digest.data(), digest.size(), 8);
  // Shorter blocks: the checks must refuse, not read past them.
  UINTN shortSize = data[0] % 256;
  std::vector<uint8_t> shortBlock(block.begin(), block.begin() + shortSize);
  Pkcs1v15CheckBlock(shortBlock.data(), shortBlock.size(), digest.data(), digest.size());
  PssCheckBlock(shortBlock.data(), shortBlock.size(), shortSize * 8, digest.data(), digest.size(), 8);
  FuzzArenaCheckEmpty();
  return 0;
}
