// The platform key from its GUID HOB, copied into pool.
#include "firmware/crypto/module/Service.h"

PlatformKey gPlatformKey;
CONST EFI_GUID gPlatformKeyGuid = PLATFORM_KEY_GUID;

namespace {

// Platform key HOB layout (offsets from the HOB start):
//   0  EFI_HOB_GUID_TYPE (type, 16-bit HOB length, reserved, name = PLATFORM_KEY_GUID)
//   24 algorithm GUID (16 bytes)
//   40 not read (8 bytes)
//   48 key length, 32 bits
//   52 key bytes
// The key must lie inside the HOB; a HOB too short for its length is refused.
constexpr UINTN kAlgorithmOffset = 24;
constexpr UINTN kLengthOffset = 48;
constexpr UINTN kKeyOffset = 52;

}  // namespace

VOID LoadPlatformKey(VOID) {
  gPlatformKey.Present = FALSE;
  VOID* Hob = nullptr;
  if (EFI_ERROR(GetNextGuidHob(&gPlatformKeyGuid, &Hob)) || Hob == nullptr) return;
  CONST UINT8* Bytes = static_cast<CONST UINT8*>(Hob);
  const UINTN HobLength = static_cast<CONST EFI_HOB_GENERIC_HEADER*>(Hob)->HobLength;
  if (HobLength < kKeyOffset) return;
  UINT32 Length;
  CopyMem(&Length, Bytes + kLengthOffset, sizeof(Length));
  // A zero-length key would match any key under the byte comparison of VerifyKey.
  if (Length == 0 || Length > HobLength - kKeyOffset) return;
  UINT8* Copy = static_cast<UINT8*>(AllocateCopyPool(Length, Bytes + kKeyOffset));
  if (Copy == nullptr) return;
  CopyMem(&gPlatformKey.Algorithm, Bytes + kAlgorithmOffset, sizeof(EFI_GUID));
  gPlatformKey.Length = Length;
  gPlatformKey.Bytes = Copy;
  gPlatformKey.Present = TRUE;
}
