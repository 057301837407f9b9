// Hash: the digest of a list of ranges taken as one message.
#include "firmware/crypto/Hash.h"
#include "firmware/crypto/module/Service.h"

namespace {

struct HashGuid {
  EFI_GUID Guid;
  HASH_ALGORITHM Algorithm;
};

// The no-pad variants name the same digests.
constexpr HashGuid kHashGuids[] = {
    {EFI_HASH_ALGORITHM_SHA1_GUID, HashSha1},     {EFI_HASH_ALGORITHM_SHA1_NOPAD_GUID, HashSha1},
    {EFI_HASH_ALGORITHM_SHA256_GUID, HashSha256}, {EFI_HASH_ALGORITHM_SHA256_NOPAD_GUID, HashSha256},
    {EFI_HASH_ALGORITHM_SHA384_GUID, HashSha384}, {EFI_HASH_ALGORITHM_SHA512_GUID, HashSha512},
};

}  // namespace

EFI_STATUS EFIAPI ServiceHash(SignatureService* This, CONST EFI_GUID* Algorithm, UINTN RangeCount,
                              CONST VOID* CONST* RangeAddresses, CONST UINTN* RangeLengths, UINT8* Digest) {
  if (Algorithm == nullptr || Digest == nullptr ||
      (RangeCount != 0 && (RangeAddresses == nullptr || RangeLengths == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  const HashGuid* Found = nullptr;
  for (const HashGuid& Entry : kHashGuids) {
    if (CompareGuid(&Entry.Guid, Algorithm)) Found = &Entry;
  }
  if (Found == nullptr) return EFI_UNSUPPORTED;
  for (UINTN I = 0; I < RangeCount; ++I) {
    if (RangeAddresses[I] == nullptr && RangeLengths[I] != 0) return EFI_INVALID_PARAMETER;
  }
  HASH_CONTEXT Context;
  HashInit(&Context, Found->Algorithm);
  for (UINTN I = 0; I < RangeCount; ++I) HashUpdate(&Context, RangeAddresses[I], RangeLengths[I]);
  HashFinal(&Context, Digest);
  return EFI_SUCCESS;
}
