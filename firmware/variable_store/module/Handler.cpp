// The communication handler: requests of the boot-time and runtime side in a
// buffer outside SMRAM (layouts in VariableInterfaces.h). The buffer belongs
// to the caller and may change under us: it is validated first, its fixed
// header is copied out once, the sizes are checked on the copy, the name and
// data are copied into SMM pool, and only results go back.
//
// The SMM core hands the handler its own SMRAM copy of the caller's buffer
// (it refuses buffers that touch SMRAM before any handler runs); a buffer
// passed directly must lie wholly outside SMRAM. Either way the validation
// service decides: a buffer that is neither wholly outside nor wholly inside
// SMRAM straddles its edge and is ignored.
//
// A buffer that fails validation, is shorter than 8 bytes or than its
// command's header, or whose sizes do not add up to its length is ignored:
// nothing is written and nothing changes. Other violated rules (odd or
// tiny NameSize, unterminated name, unknown command) answer
// EFI_INVALID_PARAMETER in the command word.
#include "firmware/variable_store/module/Brevane.h"
#include "firmware/variable_store/store/StoreBytes.h"

namespace {

constexpr UINTN kIgnore = ~(UINTN)0;

// TRUE when Name (NameSize bytes) holds a terminator.
BOOLEAN Terminated(CONST CHAR16* Name, UINT64 NameSize) { return StrnLenS(Name, (UINTN)(NameSize / 2)) < NameSize / 2; }

VOID PutStatus(UINT8* Buffer, EFI_STATUS Status) { StoreWrite64(Buffer, Status); }

// Get or set variable.
VOID Variable(UINT8* Buffer, UINTN Total, BOOLEAN Set) {
  if (Total <= VAR_COMM_VARIABLE_HEADER) return;
  UINT8 Header[VAR_COMM_VARIABLE_HEADER];
  CopyMem(Header, Buffer, sizeof Header);
  const UINT64 NameSize = StoreRead64(Header + 32), DataSize = StoreRead64(Header + 40);
  const UINT64 Room = Total - VAR_COMM_VARIABLE_HEADER;
  if (NameSize > Room || DataSize != Room - NameSize) return;  // sizes disagree
  if ((NameSize & 1) != 0 || NameSize <= 1) {
    PutStatus(Buffer, EFI_INVALID_PARAMETER);
    return;
  }
  UINT8* Copy = static_cast<UINT8*>(AllocatePool((UINTN)Room));
  if (Copy == nullptr) {
    PutStatus(Buffer, EFI_OUT_OF_RESOURCES);
    return;
  }
  CopyMem(Copy, Buffer + VAR_COMM_VARIABLE_HEADER, (UINTN)(Set ? Room : NameSize));
  CHAR16* Name = reinterpret_cast<CHAR16*>(Copy);
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (Terminated(Name, NameSize)) {
    EFI_GUID Guid;
    CopyMem(&Guid, Header + 8, sizeof Guid);
    UINT8* Data = Copy + NameSize;
    if (Set) {
      Status = VarSetVariable(Name, &Guid, StoreRead32(Header + 24), (UINTN)DataSize, Data, TRUE);
    } else {
      UINT32 Attributes = 0;
      UINTN Size = (UINTN)DataSize;
      Status = VarGetVariable(Name, &Guid, &Attributes, &Size, Size != 0 ? Data : nullptr);
      if (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) {
        StoreWrite32(Buffer + 24, Attributes);
        StoreWrite64(Buffer + 40, Size);
      }
      if (Status == EFI_SUCCESS) CopyMem(Buffer + VAR_COMM_VARIABLE_HEADER + NameSize, Data, Size);
    }
  }
  FreePool(Copy);
  PutStatus(Buffer, Status);
}

VOID NextName(UINT8* Buffer, UINTN Total) {
  if (Total <= VAR_COMM_NAME_HEADER) return;
  UINT8 Header[VAR_COMM_NAME_HEADER];
  CopyMem(Header, Buffer, sizeof Header);
  const UINT64 NameSize = StoreRead64(Header + 8);
  if (NameSize != Total - VAR_COMM_NAME_HEADER) return;  // sizes disagree
  if (NameSize <= 1) {
    PutStatus(Buffer, EFI_INVALID_PARAMETER);
    return;
  }
  CHAR16* Name = static_cast<CHAR16*>(AllocatePool((UINTN)NameSize));
  if (Name == nullptr) {
    PutStatus(Buffer, EFI_OUT_OF_RESOURCES);
    return;
  }
  CopyMem(Name, Buffer + VAR_COMM_NAME_HEADER, (UINTN)NameSize);
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  if (Terminated(Name, NameSize)) {
    EFI_GUID Guid;
    CopyMem(&Guid, Header + 16, sizeof Guid);
    UINTN Size = (UINTN)NameSize;
    Status = VarGetNextVariableName(&Size, Name, &Guid);
    if (Status == EFI_SUCCESS || Status == EFI_BUFFER_TOO_SMALL) StoreWrite64(Buffer + 8, Size);
    if (Status == EFI_SUCCESS) {
      CopyMem(Buffer + 16, &Guid, sizeof Guid);
      CopyMem(Buffer + VAR_COMM_NAME_HEADER, Name, Size);
    } else if (Status == EFI_NOT_FOUND) {
      StoreWrite16(Buffer + VAR_COMM_NAME_HEADER, 0);
    }
  }
  FreePool(Name);
  PutStatus(Buffer, Status);
}

VOID Query(UINT8* Buffer, UINTN Total) {
  if (Total != VAR_COMM_QUERY_SIZE) return;
  const UINT32 Attributes = StoreRead32(Buffer + 8);
  UINT64 Max = 0, Remaining = 0, MaxVar = 0;
  const EFI_STATUS Status = VarQueryVariableInfo(Attributes, &Max, &Remaining, &MaxVar);
  if (!EFI_ERROR(Status)) {
    StoreWrite64(Buffer + 16, Max);
    StoreWrite64(Buffer + 24, Remaining);
    StoreWrite64(Buffer + 32, MaxVar);
  }
  PutStatus(Buffer, Status);
}

VOID Lock(UINT8* Buffer, UINTN Total) {
  if (Total <= VAR_COMM_NAME_HEADER) return;
  UINT8 Header[VAR_COMM_NAME_HEADER];
  CopyMem(Header, Buffer, sizeof Header);
  const UINT64 NameSize = StoreRead64(Header + 8);
  if (NameSize != Total - VAR_COMM_NAME_HEADER) return;  // sizes disagree
  if ((NameSize & 1) != 0 || NameSize <= 1) {
    PutStatus(Buffer, EFI_INVALID_PARAMETER);
    return;
  }
  CHAR16* Name = static_cast<CHAR16*>(AllocatePool((UINTN)NameSize));
  if (Name == nullptr) {
    PutStatus(Buffer, EFI_OUT_OF_RESOURCES);
    return;
  }
  CopyMem(Name, Buffer + VAR_COMM_NAME_HEADER, (UINTN)NameSize);
  EFI_GUID Guid;
  CopyMem(&Guid, Header + 16, sizeof Guid);
  const EFI_STATUS Status = Terminated(Name, NameSize) ? RequestToLock(Name, &Guid) : EFI_INVALID_PARAMETER;
  FreePool(Name);
  PutStatus(Buffer, Status);
}

}  // namespace

EFI_STATUS EFIAPI VarCommunicationHandler(EFI_HANDLE, CONST VOID*, VOID* CommBuffer, UINTN* CommBufferSize) {
  if (CommBuffer == nullptr || CommBufferSize == nullptr || gModule.BufferValidation == nullptr) return EFI_SUCCESS;
  UINTN Total = *CommBufferSize;
  EFI_PHYSICAL_ADDRESS Address = PointerToPhysical(CommBuffer);
  if (Total < 8) return EFI_SUCCESS;
  if (EFI_ERROR(gModule.BufferValidation->IsOutsideSmram(Address, Total)) &&
      EFI_ERROR(gModule.BufferValidation->IsInsideSmram(Address, Total)))
    return EFI_SUCCESS;
  const UINTN Skew = (UINTN)((8 - (Address & 7)) & 7);
  if (Total < Skew + 8) return EFI_SUCCESS;
  Address += Skew;
  Total -= Skew;
  UINT8* Buffer = static_cast<UINT8*>(PhysicalToPointer(Address));
  const UINT64 Command = StoreRead64(Buffer);
  UINTN Exact = kIgnore;  // commands without arguments
  switch (Command) {
    case VAR_COMM_GET_VARIABLE: Variable(Buffer, Total, FALSE); break;
    case VAR_COMM_SET_VARIABLE: Variable(Buffer, Total, TRUE); break;
    case VAR_COMM_GET_NEXT_NAME: NextName(Buffer, Total); break;
    case VAR_COMM_QUERY_INFO: Query(Buffer, Total); break;
    case VAR_COMM_REQUEST_TO_LOCK: Lock(Buffer, Total); break;
    case VAR_COMM_EXIT_BOOT_SERVICES:
    case VAR_COMM_END_OF_PRE_BOOT: Exact = 8; break;
    default: PutStatus(Buffer, EFI_INVALID_PARAMETER); break;
  }
  if (Exact == kIgnore || Total != Exact) return EFI_SUCCESS;
  if (Command == VAR_COMM_EXIT_BOOT_SERVICES) {
    NameIndexSetEnabled(FALSE);
    gVar.BootServicesEnded = TRUE;
    PutStatus(Buffer, EFI_SUCCESS);
  } else if (gVar.EndOfPreBootLocked) {
    PutStatus(Buffer, EFI_ALREADY_STARTED);
  } else {
    gVar.EndOfPreBootLocked = TRUE;  // arms the protected-variable lock of the policies
    PutStatus(Buffer, EFI_SUCCESS);
  }
  return EFI_SUCCESS;
}
