// 0x80000001 (read "BootOrder") and 0x80000003 (a load option's description).
#include "firmware/boot_config/BootConfig.h"
#include "firmware/boot_config/Variables.h"

namespace {

// Ten entries at 8 bytes of hex text each take 80 result bytes, within the 122 of REQ_RESULT_MAX.
// More than 15 entries would run past the request.
constexpr UINTN kMaxBootEntries = 10;
constexpr UINTN kLoadOptionMax = 1280;
// EFI_LOAD_OPTION: 0 Attributes (4)  4 FilePathListLength (2)  6 Description (UCS-2, zero-terminated)
constexpr UINTN kDescriptionOffset = 6;
// Has to stay even: the loop that measures the description grows by 2 and would step one byte past
// an odd limit.
constexpr UINTN kDescriptionMax = 74;

}  // namespace

EFI_STATUS CommandReadBootOrder(BOOT_CONFIG_REQUEST* Request) {
  UINT16 Order[kMaxBootEntries];
  UINTN Size = sizeof Order;
  const EFI_STATUS Status = ReadVariable(u"BootOrder", &gBootConfigGlobalVariableGuid, nullptr, &Size, Order);
  if (EFI_ERROR(Status)) {
    RequestWrite32(Request, REQ_COUNT, 0);
    return Status;
  }
  // Size now holds the bytes read, so 6 bytes mean three entries.
  const UINTN Entries = Size / sizeof Order[0];
  for (UINTN i = 0; i < Entries; ++i) RequestWriteHex4(Request, REQ_RESULT + 8 * i, Order[i]);
  // The length is in bytes while Count is in entries: three entries give 24 and 3.
  RequestSetResultLength(Request, 8 * Entries);
  RequestWrite32(Request, REQ_COUNT, static_cast<UINT32>(Entries));
  return EFI_SUCCESS;
}

EFI_STATUS CommandBootDescription(BOOT_CONFIG_REQUEST* Request) {
  const UINT16 Number = RequestRead16(Request, REQ_PARAMETER);
  // Name[8] stays zero as the terminator; Number 0x001A gives "Boot001A".
  CHAR16 Name[9] = {u'B', u'o', u'o', u't', 0, 0, 0, 0, 0};
  static const CHAR16 kDigits[] = u"0123456789ABCDEF";
  for (UINTN i = 0; i < 4; ++i) Name[4 + i] = kDigits[(Number >> (12 - 4 * i)) & 0xF];
  UINT8* Option = static_cast<UINT8*>(AllocatePool(kLoadOptionMax));
  if (Option == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN Size = kLoadOptionMax;
  const EFI_STATUS Status = ReadVariable(Name, &gBootConfigGlobalVariableGuid, nullptr, &Size, Option);
  if (EFI_ERROR(Status)) {
    FreePool(Option);
    RequestWrite32(Request, REQ_COUNT, 0);
    return Status;
  }
  // The description up to its zero character, within the option and at
  // most 74 bytes.
  UINTN Length = 0;
  // Both bytes of a character must lie below Size, so an option without a zero character ends the
  // loop at its last whole character. With Size 10, two characters at most (bytes 6 to 9) are
  // taken.
  while (kDescriptionOffset + Length + 1 < Size && Length < kDescriptionMax &&
         (Option[kDescriptionOffset + Length] != 0 || Option[kDescriptionOffset + Length + 1] != 0))
    Length += 2;
  CopyMem(Request->Bytes + REQ_RESULT, Option + kDescriptionOffset, Length);
  FreePool(Option);
  RequestSetResultLength(Request, Length);
  RequestWrite32(Request, REQ_COUNT, static_cast<UINT32>(Length));
  return EFI_SUCCESS;
}
