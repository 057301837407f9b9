// The runtime-services table of the system table, and the SMM copy that the
// SMST configuration table publishes (GUID 395C33FE-...). Until the variable
// driver fills in its functions, the variable services report that no
// variable store is there.
#include "sim/smm/CoreInternal.h"

namespace sim::smm {

namespace {

// Splits the uptime into calendar fields. An uptime of 90061 seconds reads as 2 January, 01:01:01.
// The day runs from 1 to 28 and then starts again while month and year stay fixed, so the result
// is a valid date at any uptime.
EFI_STATUS EFIAPI GetTime(EFI_TIME* time, EFI_TIME_CAPABILITIES* capabilities) {
  if (!time) return EFI_INVALID_PARAMETER;
  // 2026-01-01 00:00:00 plus the machine's uptime.
  const uint64_t seconds = Core().machine().Clock().Nanoseconds() / 1000000000ull;
  *time = EFI_TIME{};
  time->Year = 2026;
  time->Month = 1;
  time->Day = static_cast<UINT8>(1 + (seconds / 86400) % 28);
  time->Hour = static_cast<UINT8>((seconds / 3600) % 24);
  time->Minute = static_cast<UINT8>((seconds / 60) % 60);
  time->Second = static_cast<UINT8>(seconds % 60);
  time->TimeZone = 0x07FF;  // EFI_UNSPECIFIED_TIMEZONE
  // The capabilities are optional. A resolution of 1 per second fits the whole seconds reported
  // above.
  if (capabilities) *capabilities = EFI_TIME_CAPABILITIES{1, 50000000, FALSE};
  return EFI_SUCCESS;
}

// The services that only return a status touch none of their arguments. They exist so that a
// caller gets an error code and not a jump through an empty table slot.
EFI_STATUS EFIAPI SetTime(EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN*, BOOLEAN*, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetVariable(CONST CHAR16*, CONST EFI_GUID*, UINT32*, UINTN*, VOID*) { return EFI_NOT_FOUND; }
// EFI_NOT_FOUND is also how an enumeration ends, so a loop over the variable names stops at its
// first call.
EFI_STATUS EFIAPI GetNextVariableName(UINTN*, CHAR16*, EFI_GUID*) { return EFI_NOT_FOUND; }
// An error, so that a caller does not take the value as stored.
EFI_STATUS EFIAPI SetVariable(CONST CHAR16*, CONST EFI_GUID*, UINT32, UINTN, VOID*) { return EFI_NOT_READY; }
// Keeps no state: the answer is 1 at each call.
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32* count) {
  if (!count) return EFI_INVALID_PARAMETER;
  *count = 1;
  return EFI_SUCCESS;
}

// Resets go to the reset control register as the platform's reset does.
VOID EFIAPI ResetSystem(EFI_RESET_TYPE type, EFI_STATUS, UINTN, VOID*) {
  // Bit 2 of the register requests the reset. The first write leaves it clear and sets up bit 1;
  // the second sets it. A cold reset also sets bit 3 (0x0E), and all other types, shutdown
  // included, use 0x06.
  Core().machine().PortOut(0xCF9, 0x02, 1);
  Core().machine().PortOut(0xCF9, type == EfiResetCold ? 0x0E : 0x06, 1);
}

EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER**, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER**, UINTN, UINT64*, EFI_RESET_TYPE*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI QueryVariableInfo(UINT32, UINT64*, UINT64*, UINT64*) { return EFI_UNSUPPORTED; }

}  // namespace

// Called once for each of the core's two runtime tables. Both start with the same functions, but
// they are separate structures, so replacing a pointer in one leaves the other as it was.
void FillRuntimeServices(EFI_RUNTIME_SERVICES& t) {
  t.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  t.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  // The size covers the whole table, not just its header.
  t.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  t.GetTime = GetTime;
  t.SetTime = SetTime;
  t.GetWakeupTime = GetWakeupTime;
  t.SetWakeupTime = SetWakeupTime;
  t.SetVirtualAddressMap = SetVirtualAddressMap;
  t.ConvertPointer = ConvertPointer;
  t.GetVariable = GetVariable;
  t.GetNextVariableName = GetNextVariableName;
  t.SetVariable = SetVariable;
  t.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  t.ResetSystem = ResetSystem;
  t.UpdateCapsule = UpdateCapsule;
  t.QueryCapsuleCapabilities = QueryCapsuleCapabilities;
  t.QueryVariableInfo = QueryVariableInfo;
}

}  // namespace sim::smm
