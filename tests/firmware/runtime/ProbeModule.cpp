// A firmware module for tests: started through ModuleEntry like every
// module, it installs RUNTIME_PROBE_PROTOCOL in the SMM database.
#include "firmware/runtime/ModuleRuntime.h"
#include "tests/firmware/runtime/ProbeProtocol.h"
#include "uefi/SmmCpu.h"
#include "uefi/SmmSwDispatch2.h"

// Wraps runtime library calls in functions of one protocol table, so that test code outside the
// image can call them. The entry routine reads its settings from a GUID HOB, optionally
// initialises the SMM services, fills the table, registers a software SMI handler if a value was
// given, and only then publishes the table. The handler and the notify callback write to
// file-level records whose addresses the table carries, so a caller sees results without another
// call. The profile picks the start-up steps that prepare gModule, which the wrappers rely on.
const MODULE_PROFILE gModuleProfile = {
    "RuntimeProbe",
    {ModuleStepSmmRuntimeServicesSwitch, ModuleStepCreateWorkingArena, ModuleStepLocateBufferValidation,
     ModuleStepFindDxeServicesTable}};

namespace {

PROBE_SMI_RECORD gLastSmi;
UINT32 gNotifyCount;
RUNTIME_PROBE_PROTOCOL gProbe;

VOID EFIAPI ProbeDeadLoop(UINT32 Code) { DeadLoopWithCode(Code); }
UINT64 EFIAPI ProbeCpuFrequency(VOID) { return GetCpuFrequency(); }
UINTN EFIAPI ProbeDelay(UINTN MicroSeconds) { return MicroSecondDelay(MicroSeconds); }
// Sizes 1 and 2 pick the narrow reads; any other size, 0 and 8 included, becomes a 32-bit read.
UINT32 EFIAPI ProbePciRead(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset, UINTN Size) {
  if (Size == 1) return PciConfigRead8(Bus, Device, Function, Offset);
  if (Size == 2) return PciConfigRead16(Bus, Device, Function, Offset);
  return PciConfigRead32(Bus, Device, Function, Offset);
}
// The value is cut to the access width: 0x12345678 with Size 1 writes 0x78, with Size 2 writes
// 0x5678.
VOID EFIAPI ProbePciWrite(UINT8 Bus, UINT8 Device, UINT8 Function, UINT16 Offset, UINT32 Value, UINTN Size) {
  if (Size == 1)
    PciConfigWrite8(Bus, Device, Function, Offset, static_cast<UINT8>(Value));
  else if (Size == 2)
    PciConfigWrite16(Bus, Device, Function, Offset, static_cast<UINT16>(Value));
  else
    PciConfigWrite32(Bus, Device, Function, Offset, Value);
}
VOID EFIAPI ProbeReset(VOID) { ResetWarm(); }
VOID* EFIAPI ProbeAllocate(UINTN Size) { return AllocatePool(Size); }
VOID EFIAPI ProbeFree(VOID* Buffer) { FreePool(Buffer); }
EFI_STATUS EFIAPI ProbeNextGuidHob(CONST EFI_GUID* Guid, VOID** Hob) { return GetNextGuidHob(Guid, Hob); }
EFI_STATUS EFIAPI ProbeReport(UINT32 Type, UINT32 Value) { return ReportStatusCode(Type, Value); }
EFI_STATUS EFIAPI ProbeInitSmm(VOID) { return InitSmmServices(gModule.ImageHandle, gModule.SystemTable); }
EFI_STATUS EFIAPI ProbeSystemTable(CONST EFI_GUID* Guid, VOID** Table) { return GetSystemConfigurationTable(Guid, Table); }
VOID* EFIAPI ProbeSmmTable(CONST EFI_GUID* Guid) { return SmmConfigurationTableLookup(Guid); }

// Slot 0 asks for outside SMRAM, 1 for allowed MMIO, 2 for inside SMRAM. A missing service is
// reported before the slot is checked, because building the table already reads the service.
EFI_STATUS EFIAPI ProbeValidate(UINTN Slot, EFI_PHYSICAL_ADDRESS Address, UINT64 Length) {
  SMM_BUFFER_VALIDATION_PROTOCOL* Service = gModule.BufferValidation;
  if (Service == nullptr) return EFI_NOT_FOUND;
  SMM_VALIDATE_RANGE Slots[] = {Service->IsOutsideSmram, Service->IsAllowedMmio, Service->IsInsideSmram};
  return Slot < 3 ? Slots[Slot](Address, Length) : EFI_INVALID_PARAMETER;
}

VOID EFIAPI CountNotify(EFI_EVENT, VOID* Context) { ++*static_cast<UINT32*>(Context); }
// All registrations share gNotifyCount, so the count is a total over every GUID passed here.
EFI_STATUS EFIAPI ProbeNotifyOn(CONST EFI_GUID* Guid) {
  EFI_EVENT Event = nullptr;
  return CreateProtocolNotifyEvent(Guid, CountNotify, &gNotifyCount, &Event);
}

// Records what the SMI brought and answers in RAX with RBX + 1.
EFI_STATUS EFIAPI SwSmiHandler(EFI_HANDLE, CONST VOID*, VOID* CommBuffer, UINTN*) {
  const auto* Context = static_cast<const EFI_SMM_SW_CONTEXT*>(CommBuffer);
  EFI_SMM_CPU_PROTOCOL* Cpu = nullptr;
  gLastSmi.ReadStatus = gModule.Smst->SmmLocateProtocol(&gEfiSmmCpuProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Cpu));
  // Counted before the early return below, so an SMI shows up even when the CPU protocol cannot be
  // located.
  ++gLastSmi.Count;
  gLastSmi.CpuIndex = Context->SwSmiCpuIndex;
  gLastSmi.CommandPort = Context->CommandPort;
  gLastSmi.DataPort = Context->DataPort;
  if (EFI_ERROR(gLastSmi.ReadStatus)) return EFI_SUCCESS;
  struct {
    EFI_SMM_SAVE_STATE_REGISTER Register;
    UINT64* Value;
  } const kRegisters[] = {
      {EFI_SMM_SAVE_STATE_REGISTER_RAX, &gLastSmi.Rax}, {EFI_SMM_SAVE_STATE_REGISTER_RBX, &gLastSmi.Rbx},
      {EFI_SMM_SAVE_STATE_REGISTER_RCX, &gLastSmi.Rcx}, {EFI_SMM_SAVE_STATE_REGISTER_RDX, &gLastSmi.Rdx},
      {EFI_SMM_SAVE_STATE_REGISTER_RSI, &gLastSmi.Rsi}, {EFI_SMM_SAVE_STATE_REGISTER_RDI, &gLastSmi.Rdi},
      {EFI_SMM_SAVE_STATE_REGISTER_RBP, &gLastSmi.Rbp},
  };
  for (const auto& Entry : kRegisters) {
    const EFI_STATUS Status = Cpu->ReadSaveState(Cpu, 8, Entry.Register, Context->SwSmiCpuIndex, Entry.Value);
    // A failed read does not end the loop; ReadStatus keeps the last error, and a later success
    // does not clear it.
    if (EFI_ERROR(Status)) gLastSmi.ReadStatus = Status;
  }
  // Checked after the loop, so the record is complete before a halt. If DeadLoopWithCode returns,
  // the SMI is still answered.
  if (gLastSmi.Rbx == PROBE_HALT_REQUEST) DeadLoopWithCode(static_cast<UINT32>(gLastSmi.Rcx));
  const UINT64 Answer = gLastSmi.Rbx + 1;
  // Only the low 4 bytes are written: RBX 0xFFFFFFFF gives 0x100000000, so EAX receives 0.
  Cpu->WriteSaveState(Cpu, 4, EFI_SMM_SAVE_STATE_REGISTER_RAX, Context->SwSmiCpuIndex, &Answer);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // These defaults hold when no configuration HOB is found: success, no SMI handler, no flags.
  PROBE_CONFIG Config = {EFI_SUCCESS, 0, 0};
  VOID* Hob = GetHobList();
  // Hob is both input and output: it enters as the list head and leaves at the match, whose data
  // follows the GUID header.
  if (Hob != nullptr && GetNextGuidHob(&gRuntimeProbeConfigHobGuid, &Hob) == EFI_SUCCESS)
    CopyMem(&Config, static_cast<UINT8*>(Hob) + sizeof(EFI_HOB_GUID_TYPE), sizeof Config);

  if (Config.Flags & PROBE_INIT_SMM_SERVICES) {
    const EFI_STATUS Status = InitSmmServices(ImageHandle, SystemTable);
    // Leaving here means no protocol is installed, so a caller finds no probe for this image.
    if (EFI_ERROR(Status)) return Status;
  }

  // Must precede the registration, which overwrites RegisterStatus; EFI_NOT_STARTED remains if
  // none is attempted.
  gProbe = RUNTIME_PROBE_PROTOCOL{&gModule,        &gLastSmi,    EFI_NOT_STARTED, ImageHandle,
                                  ProbeDeadLoop,   ProbeCpuFrequency, ProbeReset,  ProbeAllocate,
                                  ProbeFree,       ProbeNextGuidHob,  ProbeReport, ProbeInitSmm,
                                  ProbeValidate,   ProbeSystemTable,  ProbeSmmTable, ProbeNotifyOn,
                                  &gNotifyCount,   ProbeDelay,   ProbePciRead,      ProbePciWrite};
  if (Config.SwSmiValue != 0 && gModule.Smst != nullptr) {
    EFI_SMM_SW_DISPATCH2_PROTOCOL* Sw = nullptr;
    gProbe.RegisterStatus =
        gModule.Smst->SmmLocateProtocol(&gEfiSmmSwDispatch2ProtocolGuid, nullptr, reinterpret_cast<VOID**>(&Sw));
    if (!EFI_ERROR(gProbe.RegisterStatus)) {
      EFI_SMM_SW_REGISTER_CONTEXT Context = {Config.SwSmiValue};
      EFI_HANDLE Handle = nullptr;
      gProbe.RegisterStatus = Sw->Register(Sw, SwSmiHandler, &Context, &Handle);
    }
  }
  if (gModule.Smst != nullptr) {
    EFI_HANDLE Handle = nullptr;
    // Publishes the address of gProbe, not a copy, under a new handle because Handle is null.
    gModule.Smst->SmmInstallProtocolInterface(&Handle, &gRuntimeProbeProtocolGuid, EFI_NATIVE_INTERFACE, &gProbe);
  }
  if (Config.Flags & PROBE_HALT_IN_ENTRY) DeadLoopWithCode(PROBE_ENTRY_HALT_CODE);
  // An error status does not undo the installation above, so the table can still be looked up
  // after a failed start.
  return Config.EntryStatus;
}
