// Four single bytes of "Setup" that the setup-item provider owns: reads are
// served with the provider's values over the stored data, writes are passed
// on to the provider after they were stored.
#include "firmware/variable_store/policies/Policies.h"
#include "firmware/variable_store/policies/SetupItemProvider.h"

namespace {

const EFI_GUID kProviderGuid = SETUP_ITEM_PROVIDER_GUID;

struct PROVIDED_ITEM {
  UINTN Offset;
  UINT64 Key;
};
// ZelkPT21SataClass, NvmeRaid, CsmSupport, PcieX16_1Setting.
const PROVIDED_ITEM kItems[] = {
    {200, 0x8000000000007001ull}, {201, 0x8000000000007002ull}, {188, 0x8000000100007003ull}, {205, 0x8000000000007004ull}};

BOOLEAN gServing;  // the overlay's own read of the stored data

SETUP_ITEM_PROVIDER* Provider(VOID) { return static_cast<SETUP_ITEM_PROVIDER*>(SmmConfigurationTableLookup(&kProviderGuid)); }

}  // namespace

EFI_STATUS SetupItemOverlay(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* DataSize, VOID* Data) {
  if (gServing || !PolicyIs(Name, Guid, u"Setup", &gPolicySetupGuid)) return EFI_UNSUPPORTED;
  SETUP_ITEM_PROVIDER* P = Provider();
  if (P == nullptr) return EFI_UNSUPPORTED;
  gServing = TRUE;
  const EFI_STATUS Status = VarGetVariable(Name, Guid, Attributes, DataSize, Data);
  gServing = FALSE;
  if (EFI_ERROR(Status)) return Status;
  for (const PROVIDED_ITEM& Item : kItems)
    if (Item.Offset < *DataSize) P->GetItem(Item.Key, static_cast<UINT8*>(Data) + Item.Offset, 1);
  return Status;
}

VOID SetupItemSync(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32, UINTN DataSize, VOID* Data, EFI_STATUS* Status) {
  if (EFI_ERROR(*Status) || Data == nullptr || !PolicyIs(Name, Guid, u"Setup", &gPolicySetupGuid)) return;
  SETUP_ITEM_PROVIDER* P = Provider();
  if (P == nullptr) return;
  for (const PROVIDED_ITEM& Item : kItems) {
    if (Item.Offset >= DataSize) continue;
    if (P->SetItem(Item.Key, static_cast<CONST UINT8*>(Data) + Item.Offset, 1) == EFI_WRITE_PROTECTED) {
      // The provider keeps its value; asking for it lets it settle (the
      // caller's buffer is not touched).
      *Status = EFI_SUCCESS;
      UINT8 Kept = 0;
      P->GetItem(Item.Key, &Kept, 1);
    }
  }
}
