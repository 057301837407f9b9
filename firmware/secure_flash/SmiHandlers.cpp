// Software SMIs 0x1D (LoadImage), 0x1E (GetPolicy) and 0x1F (SetMethod). The request block's
// physical address arrives in the saved RBX (low half) and RCX (high half).
//
// Caution: this file handles external input. Every block and data range is checked to lie
// wholly outside SMRAM before use, and blocks are copied into SMRAM before they are examined.
#include "firmware/secure_flash/Ostrel.h"
#include "uefi/SmmCpu.h"
#include "uefi/SmmSwDispatch2.h"

// Serves flash requests through one software SMI callback shared by three command bytes.
// RegisterSmiHandlers finds the CPU protocol and registers the callback, which rebuilds the block
// address from the registers of the CPU that raised the SMI and passes it on by command byte.
// LoadImage, GetPolicy and SetMethod then check the block at its full size and work on the state
// in gOstrel. They answer through the block's Status byte, but a request refused by a range check
// leaves the block unwritten.
static EFI_SMM_CPU_PROTOCOL* mSmmCpu;

EFI_STATUS EFIAPI LoadImage(FLASH_LOAD_BLOCK* Block) {
  if (gOstrel.ImageBuffer == NULL || Block == NULL || !RangeOutsideSmram(Block, 24)) {
    return EFI_DEVICE_ERROR;
  }
  FLASH_LOAD_BLOCK Copy;
  CopyMem(&Copy, Block, 24);
  // The sum is taken in 64 bits, so a large Offset cannot wrap back into range. Offset 0x2000000
  // with Count 0x1000 gives 0x2001000 and just fits; one byte more is refused.
  if (!AddressRangeOutsideSmram(Copy.DataAddress, Copy.Count) ||
      (UINT64)Copy.Offset + Copy.Count > SECURE_FLASH_IMAGE_BUFFER_SIZE) {
    return EFI_DEVICE_ERROR;
  }
  CONST UINT8* Source = (CONST UINT8*)PhysicalToPointer(Copy.DataAddress);
  CopyMem(gOstrel.ImageBuffer + Copy.Offset, Source, Copy.Count);
  // Runs before the compare, so it is done even when the read-back fails: the buffer has been
  // written by then either way.
  ClearVerificationState();
  if (CompareMem(gOstrel.ImageBuffer + Copy.Offset, Source, Copy.Count) != 0) {
    Block->Status = 1;
    return EFI_DEVICE_ERROR;
  }
  Block->Status = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetPolicy(FLASH_POLICY_BLOCK* Block) {
  if (Block == NULL || !RangeOutsideSmram(Block, sizeof(FLASH_POLICY_BLOCK))) {
    return EFI_DEVICE_ERROR;
  }
  Block->Policy[0] = gOstrel.Policy[0];
  Block->Policy[1] = gOstrel.Policy[1];
  SetMem(Block->Key, sizeof(Block->Key), 0xFF);
  // A 32-byte key leaves 224 bytes at 0xFF, and a key longer than 256 bytes is cut. With no key
  // all 256 bytes stay 0xFF and Status is still 0.
  UINTN Length = gOstrel.PlatformKey.Length < sizeof(Block->Key) ? gOstrel.PlatformKey.Length : sizeof(Block->Key);
  if (gOstrel.PlatformKey.Bytes != NULL) {
    CopyMem(Block->Key, gOstrel.PlatformKey.Bytes, Length);
  }
  Block->Status = 0;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetMethod(FLASH_METHOD_BLOCK* Block) {
  if (Block == NULL || !RangeOutsideSmram(Block, sizeof(FLASH_METHOD_BLOCK))) {
    return EFI_DEVICE_ERROR;
  }
  FLASH_UPDATE_BLOCK Copy;
  CopyMem(&Copy, &Block->Update, sizeof(Copy));
  // RunMethod works on the copy, so whatever it changes there stays out of the caller's block;
  // just Handle and Status go back.
  if (EFI_ERROR(RunMethod(&Copy))) {
    Block->Handle = 0;
    Block->Status = 1;
    return EFI_DEVICE_ERROR;
  }
  Block->Handle = gOstrel.Interface.Handle;
  Block->Status = 0;
  return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI SecureFlashSmiHandler(EFI_HANDLE DispatchHandle, CONST VOID* Context, VOID* CommBuffer,
                                               UINTN* CommBufferSize) {
  // The software-SMI context: CPU index (8 bytes), then the command byte.
  if (CommBuffer == NULL || CommBufferSize == NULL || *CommBufferSize < 16 || !RangeInsideSmram(CommBuffer, 16) ||
      mSmmCpu == NULL) {
    return EFI_SUCCESS;
  }
  CONST EFI_SMM_SW_CONTEXT* SwContext = (CONST EFI_SMM_SW_CONTEXT*)CommBuffer;
  UINTN Cpu = SwContext->SwSmiCpuIndex;
  // An index of -1 means that no CPU was identified as the source of the SMI, so there is no save
  // state to read.
  if (Cpu == (UINTN)-1) {
    return EFI_SUCCESS;
  }
  UINT32 Low = 0, High = 0;
  if (EFI_ERROR(mSmmCpu->ReadSaveState(mSmmCpu, 4, EFI_SMM_SAVE_STATE_REGISTER_RBX, Cpu, &Low)) ||
      EFI_ERROR(mSmmCpu->ReadSaveState(mSmmCpu, 4, EFI_SMM_SAVE_STATE_REGISTER_RCX, Cpu, &High))) {
    return EFI_SUCCESS;
  }
  EFI_PHYSICAL_ADDRESS Address = ((UINT64)High << 32) | Low;
  // The block's size depends on the command, so just 8 bytes are checked here; the routines below
  // check their own 24, 259 or 36 bytes.
  if (!AddressRangeOutsideSmram(Address, 8)) {
    return EFI_SUCCESS;
  }
  VOID* Block = PhysicalToPointer(Address);
  switch (SwContext->CommandPort) {
    case SECURE_FLASH_SMI_LOAD_IMAGE:
      return LoadImage((FLASH_LOAD_BLOCK*)Block);
    case SECURE_FLASH_SMI_GET_POLICY:
      return GetPolicy((FLASH_POLICY_BLOCK*)Block);
    case SECURE_FLASH_SMI_SET_METHOD:
      return SetMethod((FLASH_METHOD_BLOCK*)Block);
    default:
      return EFI_SUCCESS;
  }
}

EFI_STATUS RegisterSmiHandlers(VOID) {
  EFI_SMM_SW_DISPATCH2_PROTOCOL* SwDispatch = NULL;
  EFI_STATUS Status = gModule.Smst->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, NULL, (VOID**)&SwDispatch);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Must be in place before the first Register call, because the callback drops requests while
  // mSmmCpu is NULL.
  Status = gModule.Smst->SmmLocateProtocol(&gEfiSmmCpuProtocolGuid, NULL, (VOID**)&mSmmCpu);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  static CONST UINTN kValues[] = {SECURE_FLASH_SMI_LOAD_IMAGE, SECURE_FLASH_SMI_GET_POLICY, SECURE_FLASH_SMI_SET_METHOD};
  for (UINTN I = 0; I < sizeof(kValues) / sizeof(kValues[0]); I++) {
    EFI_SMM_SW_REGISTER_CONTEXT Context = {kValues[I]};
    EFI_HANDLE Handle = NULL;
    Status = SwDispatch->Register(SwDispatch, SecureFlashSmiHandler, &Context, &Handle);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}
