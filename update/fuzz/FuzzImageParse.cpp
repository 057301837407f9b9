// libFuzzer target of the update library's readers of flash contents: any
// bytes as the running firmware's and the new image's record areas, a
// firmware volume header, a region searched for BSA_ and an identity
// window. Nothing may read outside its buffer (ASan), and the merged area
// keeps the running area's head.
#include <cstdint>
#include <cstring>
#include <vector>

#include "update/ImageParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace teslum;
  // Each reader gets its own exactly sized copy, so ASan sees every overrun.
  std::vector<u8> running(kRecordAreaBytes, 0xFF), image(kRecordAreaBytes, 0xFF), scratch(kRecordAreaBytes);
  const size_t half = size / 2;
  std::memcpy(running.data(), data, half < kRecordAreaBytes ? half : kRecordAreaBytes);
  std::memcpy(image.data(), data + half, size - half < kRecordAreaBytes ? size - half : kRecordAreaBytes);
  if (MergeRecords(running.data(), image.data(), scratch.data()) && std::memcmp(image.data(), running.data(), 8) != 0)
    __builtin_trap();

  const std::vector<u8> bytes(data, data + size);
  const u32 n = static_cast<u32>(size);
  const u32 skip = FvHeaderLength(bytes.data(), n);
  if (skip > n) __builtin_trap();
  const u8* bsa = FindBsa(bytes.data(), n);
  if (bsa != nullptr && (bsa < bytes.data() || bsa + 8 > bytes.data() + n)) __builtin_trap();
  u8 identity[kIdentityBlockSize];
  if (FindIdentityBlock(bytes.data(), n, identity) && std::memcmp(identity, "$BOOTEFI$", 9) != 0) __builtin_trap();
  return 0;
}
