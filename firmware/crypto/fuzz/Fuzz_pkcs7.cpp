// Pkcs7Verify on the fuzz input: verify with a fixed digest anchor and without one, the signer's
// certificate, the used-certificate list and the subject name text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/crypto/Pkcs7.h"
#include "firmware/crypto/fuzz/FuzzArena.h"

static std::vector<void*> g_pool;

extern "C" VOID* CryptoAllocateBootPool(UINTN Size) {
  void* block = std::malloc(Size);
  g_pool.push_back(block);
  return block;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzArenaInit();
  std::vector<uint8_t> input(data, data + size);
  // SHA-256 anchor form: 32 digest bytes and 16 bytes that are not read.
  static const uint8_t anchor[48] = {0x5A, 0x11, 0xC3, 0x9E, 0x02, 0x7B, 0x44, 0xD0, 0x18, 0x6F, 0xA2, 0x35,
                                     0xE9, 0x80, 0x4D, 0x17, 0xBC, 0x63, 0x0E, 0xF1, 0x29, 0x96, 0x5B, 0xC8,
                                     0x73, 0x0A, 0xDD, 0x41, 0x8E, 0x27, 0xB4, 0x6C};
  struct Call {
    uint8_t op;
    const uint8_t* anchor;
    size_t anchorSize;
  };
  const Call calls[] = {
      {1, anchor, sizeof(anchor)}, {1, nullptr, 0}, {2, nullptr, 0}, {16, anchor, sizeof(anchor)},
      {10, anchor, sizeof(anchor)}, {17, nullptr, 0}, {19, nullptr, 0},
  };
  for (const Call& call : calls) {
    std::vector<uint8_t> buffer(64, 0xA5);
    UINT8* out = buffer.data();
    UINTN outSize = buffer.size();
    EFI_STATUS status = Pkcs7Verify(input.data(), input.size(), call.anchor, call.anchorSize, &out, &outSize, call.op);
    FuzzArenaCheckEmpty();
    if (status == EFI_SUCCESS && call.op == 2) {
      // The certificate handed out lies inside the message.
      if (out < input.data() || out + outSize > input.data() + input.size()) {
        __builtin_trap();
      }
    }
  }
  for (void* block : g_pool) {
    std::free(block);
  }
  g_pool.clear();
  return 0;
}
