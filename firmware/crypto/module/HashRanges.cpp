// Hash: the digest of a list of ranges taken as one message.
#include "firmware/crypto/Hash.h"
#include "firmware/crypto/module/Service.h"

namespace {

// Turns an algorithm GUID and a list of ranges into one digest, optionally digesting equal-sized
// blocks in the same call. ServiceHash is the case without blocks and goes through
// ServiceHashBlocks, which has CheckRanges validate the range arguments and translate the GUID
// before any hashing starts.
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

// The checks of Hash: the algorithm named, the ranges given.
EFI_STATUS CheckRanges(CONST EFI_GUID* Algorithm, UINTN RangeCount, CONST VOID* CONST* RangeAddresses,
                       CONST UINTN* RangeLengths, UINT8* Digest, HASH_ALGORITHM* Id) {
  // Null lists are accepted only when RangeCount is zero.
  if (Algorithm == nullptr || Digest == nullptr ||
      (RangeCount != 0 && (RangeAddresses == nullptr || RangeLengths == nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  const HashGuid* Found = nullptr;
  for (const HashGuid& Entry : kHashGuids) {
    if (CompareGuid(&Entry.Guid, Algorithm)) Found = &Entry;
  }
  // Decided before the single ranges are looked at, so an unknown algorithm is reported even if a
  // range is bad too.
  if (Found == nullptr) return EFI_UNSUPPORTED;
  for (UINTN I = 0; I < RangeCount; ++I) {
    // A null address is allowed for a range of length zero.
    if (RangeAddresses[I] == nullptr && RangeLengths[I] != 0) return EFI_INVALID_PARAMETER;
  }
  *Id = Found->Algorithm;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI ServiceHash(SignatureService* This, CONST EFI_GUID* Algorithm, UINTN RangeCount,
                              CONST VOID* CONST* RangeAddresses, CONST UINTN* RangeLengths, UINT8* Digest) {
  // With a BlockCount of zero the block arguments go unchecked and Digest stays mandatory.
  return ServiceHashBlocks(This, Algorithm, RangeCount, RangeAddresses, RangeLengths, Digest, nullptr, 64, 0, nullptr);
}

EFI_STATUS EFIAPI ServiceHashBlocks(SignatureService* This, CONST EFI_GUID* Algorithm, UINTN RangeCount,
                                    CONST VOID* CONST* RangeAddresses, CONST UINTN* RangeLengths, UINT8* Digest,
                                    CONST VOID* Blocks, UINTN BlockSize, UINTN BlockCount, UINT8* BlockDigests) {
  // The explicit zero test is needed because 0 % 64 is 0 as well; 128 passes, 100 leaves 36 and is
  // refused.
  if (BlockCount != 0 && (Blocks == nullptr || BlockDigests == nullptr || BlockSize == 0 || BlockSize % 64 != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // Blocks alone: no digest of ranges is asked for.
  BOOLEAN Ranges = !(BlockCount != 0 && RangeCount == 0 && Digest == nullptr);
  // Keeps HashInit supplied with a valid algorithm when only blocks are given and Algorithm is
  // never examined.
  HASH_ALGORITHM Id = HashSha256;
  if (Ranges) {
    EFI_STATUS Status = CheckRanges(Algorithm, RangeCount, RangeAddresses, RangeLengths, Digest, &Id);
    if (EFI_ERROR(Status)) return Status;
  }
  HASH_CONTEXT Context;
  HashInit(&Context, Id);
  // A null context stands for blocks alone; on failure the function returns before HashFinal.
  if (!HashUpdateWithBlockDigests(Ranges ? &Context : nullptr, RangeCount, RangeAddresses, RangeLengths,
                                  static_cast<CONST UINT8*>(Blocks), BlockSize, BlockCount, BlockDigests)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Ranges) HashFinal(&Context, Digest);
  return EFI_SUCCESS;
}
