// Authenticated-write payloads over arbitrary bytes: the time-based and the
// counter-based descriptor, the EFI_TIME conversion, signature-list checks,
// the entry walk and the append merge must stay inside the bytes given.
// Byte 0 picks the path; the rest is the request data (an exact-size copy,
// so a read past it is caught).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "firmware/variable_store/policies/AuthPayload.h"

static volatile uintptr_t g_sink;

// Stands in for the certificate parser: looks at every byte it is given.
static BOOLEAN TouchCertificate(CONST UINT8* Der, UINTN Size, VOID*) {
  uintptr_t Sum = 0;
  for (UINTN I = 0; I < Size; ++I) Sum += Der[I];
  g_sink = Sum;
  return Size > 0 && Der[0] == 0x30;
}

static void Walk(const uint8_t* data, size_t size) {
  SIGNATURE_WALK walk;
  SIGNATURE_ENTRY entry;
  SignatureWalkStart(&walk, data, size);
  size_t entries = 0;
  while (SignatureWalkNext(&walk, &entry)) {
    if (entry.Whole < data || entry.Whole + entry.WholeSize > data + size) __builtin_trap();
    g_sink = entry.Signature[entry.SignatureSize - 1] + entry.Type[15];
    if (++entries > size) __builtin_trap();  // the walk ends
  }
}

static void Lists(const uint8_t* data, size_t size) {
  UINTN lists = 0;
  if (!EFI_ERROR(CheckSignatureLists(data, size, &lists, TouchCertificate, nullptr)) && size != 0 && lists == 0)
    __builtin_trap();
  Walk(data, size);
  // The stored half and the new half of an append (the new half must be checked lists).
  const size_t half = size / 2;
  if (!EFI_ERROR(CheckSignatureLists(data + half, size - half, nullptr, nullptr, nullptr))) {
    std::vector<uint8_t> out(size + 64);
    const UINTN written =
        SignatureListsWithoutDuplicates(data, half, data + half, size - half, out.data(), out.size());
    if (written != AUTH_LISTS_TOO_LARGE) {
      if (written > out.size()) __builtin_trap();
      if (written != 0 && EFI_ERROR(CheckSignatureLists(out.data(), written, nullptr, nullptr, nullptr)))
        __builtin_trap();  // what the merge writes is lists again
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t input_size) {
  if (input_size < 1 || input_size > 0x20000) return 0;
  const size_t size = input_size - 1;
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  std::memcpy(data, input + 1, size);
  switch (input[0] % 3) {
    case 0: {
      AUTH2_VIEW view;
      if (!EFI_ERROR(ParseTimeAuth(data, size, &view))) {
        if (view.Payload + view.PayloadSize != data + size || view.Cert + view.CertSize != view.Payload)
          __builtin_trap();
        UINT64 count = 0;
        g_sink = AuthTimeToCount(view.Time, &count) + AuthTimeIsZero(view.Time) + AuthTimeExtrasZero(view.Time);
        Lists(view.Payload, view.PayloadSize);
      }
      break;
    }
    case 1: {
      AUTH1_VIEW view;
      if (!EFI_ERROR(ParseCounterAuth(data, size, &view))) {
        if (view.Payload + view.PayloadSize != data + size) __builtin_trap();
        g_sink = view.Count + view.PublicKey[AUTH_RSA_SIZE - 1] + view.Signature[AUTH_RSA_SIZE - 1];
      }
      break;
    }
    default:
      Lists(data, size);
      break;
  }
  std::free(data);
  return 0;
}
