/*
 * Reads, writes and enumerates UEFI variables through the runtime services table in gModule, and
 * passes a whole variable area to the store's update protocol. The plain read and write return
 * EFI_NOT_READY while the table or its entry is null, and the whole-variable read and
 * attribute-keeping write are built on them. No state is kept here between calls.
 */
#include "firmware/boot_config/Variables.h"

#include "firmware/variable_store/VariableInterfaces.h"

#include "firmware/runtime/base/BaseString.h"

EFI_STATUS ReadVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* Size, VOID* Data) {
  if (gModule.RuntimeServices == nullptr || gModule.RuntimeServices->GetVariable == nullptr) return EFI_NOT_READY;
  return gModule.RuntimeServices->GetVariable(Name, Guid, Attributes, Size, Data);
}

EFI_STATUS WriteVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN Size, VOID* Data) {
  if (gModule.RuntimeServices == nullptr || gModule.RuntimeServices->SetVariable == nullptr) return EFI_NOT_READY;
  return gModule.RuntimeServices->SetVariable(Name, Guid, Attributes, Size, Data);
}

namespace {

BOOLEAN SameName(CONST CHAR16* A, CONST CHAR16* B) {
  for (;; ++A, ++B) {
    if (*A != *B) return FALSE;
    if (*A == 0) return TRUE;
  }
}

// Counted in CHAR16 units with the terminator: 128 units are 256 bytes, so a name has at most 127
// characters.
constexpr UINTN kNameUnits = 128;

}  // namespace

EFI_STATUS FindVariableGuidByName(CONST CHAR16* Name, EFI_GUID* Guid) {
  if (gModule.RuntimeServices == nullptr || gModule.RuntimeServices->GetNextVariableName == nullptr)
    return EFI_NOT_READY;
  CHAR16 Current[kNameUnits];
  EFI_GUID CurrentGuid;
  // An empty name asks GetNextVariableName for the first variable; each later call continues from
  // the name and GUID left in these two buffers.
  ZeroMem(Current, sizeof Current);
  ZeroMem(&CurrentGuid, sizeof CurrentGuid);
  for (;;) {
    // Set again on every pass, because the call overwrites it with the size of the name it
    // returned.
    UINTN Size = sizeof Current;
    const EFI_STATUS Status = gModule.RuntimeServices->GetNextVariableName(&Size, Current, &CurrentGuid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // A name longer than any we look for cannot match; nothing after it
      // can be reached without it, so the walk ends here.
      return EFI_NOT_FOUND;
    }
    if (EFI_ERROR(Status)) return EFI_NOT_FOUND;
    // Guarantees SameName a terminator to stop at.
    Current[kNameUnits - 1] = 0;
    if (SameName(Current, Name)) {
      CopyMem(Guid, &CurrentGuid, sizeof *Guid);
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS ReadWholeVariable(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32* Attributes, UINTN* Size, UINT8** Data) {
  *Data = nullptr;
  UINTN Needed = 0;
  // A size probe: with zero bytes offered, an existing variable with data answers
  // EFI_BUFFER_TOO_SMALL and puts its size in Needed.
  EFI_STATUS Status = ReadVariable(Name, Guid, Attributes, &Needed, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  UINT8* Buffer = static_cast<UINT8*>(AllocatePool(Needed == 0 ? 1 : Needed));
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  *Size = Needed;
  Status = ReadVariable(Name, Guid, Attributes, Size, Buffer);
  // *Data is still null here, so a caller has nothing to free after a failure.
  if (EFI_ERROR(Status)) {
    FreePool(Buffer);
    return Status;
  }
  *Data = Buffer;
  return EFI_SUCCESS;
}

// A variable that exists with other attributes than the ones asked for (a
// boot order written with NV|BS|RT over a default with NV|BS) would refuse
// the write: it takes the data under the attributes it has now.
EFI_STATUS WriteVariableKeepingAttributes(CONST CHAR16* Name, CONST EFI_GUID* Guid, UINT32 Attributes, UINTN Size, VOID* Data) {
  UINT32 Current = 0;
  UINTN CurrentSize = 0;
  UINT8* Existing = nullptr;
  // Only the attributes matter; the data is freed unused. If this read fails, the caller's
  // Attributes stand.
  if (!EFI_ERROR(ReadWholeVariable(Name, Guid, &Current, &CurrentSize, &Existing))) {
    FreePool(Existing);
    if (Current != 0) Attributes = Current;
  }
  return WriteVariable(Name, Guid, Attributes, Size, Data);
}

EFI_STATUS CommitVariableArea(VOID* Image, UINTN Size) {
  constexpr EFI_GUID kStoreUpdateGuid = STORE_UPDATE_PROTOCOL_GUID;
  VOID* Interface = nullptr;
  if (EFI_ERROR(gModule.Smst->SmmLocateProtocol(&kStoreUpdateGuid, nullptr, &Interface)) || Interface == nullptr)
    return EFI_NOT_FOUND;
  return static_cast<STORE_UPDATE_PROTOCOL*>(Interface)->MergeStoreImage(Image, Size, TRUE);
}
