// EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL: handlers run by the chipset's SMI
// timer. Times are in 100 ns units.
#pragma once

#include "uefi/SmmSystemTable.h"

// 4CEC368E-8E8E-4D71-8BE1-958C45FC8A53
inline constexpr EFI_GUID gEfiSmmPeriodicTimerDispatch2ProtocolGuid = {0x4CEC368E, 0x8E8E, 0x4D71, {0x8B, 0xE1, 0x95, 0x8C, 0x45, 0xFC, 0x8A, 0x53}};

typedef struct {
  UINT64 Period;           // minimum time between two calls of the handler
  UINT64 SmiTickInterval;  // one of the intervals GetNextShorterInterval lists
} EFI_SMM_PERIODIC_TIMER_REGISTER_CONTEXT;

// Passed to the handler as CommBuffer.
typedef struct {
  UINT64 ElapsedTime;  // since the handler last ran
} EFI_SMM_PERIODIC_TIMER_CONTEXT;

typedef struct _EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL;
typedef EFI_STATUS(EFIAPI* EFI_SMM_PERIODIC_TIMER_REGISTER2)(
    CONST EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL* This, EFI_SMM_HANDLER_ENTRY_POINT2 DispatchFunction,
    CONST EFI_SMM_PERIODIC_TIMER_REGISTER_CONTEXT* RegisterContext, EFI_HANDLE* DispatchHandle);
typedef EFI_STATUS(EFIAPI* EFI_SMM_PERIODIC_TIMER_UNREGISTER2)(
    CONST EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL* This, EFI_HANDLE DispatchHandle);
// *SmiTickInterval null on input: the longest interval; on return null when
// there is no shorter one.
typedef EFI_STATUS(EFIAPI* EFI_SMM_PERIODIC_TIMER_INTERVAL2)(
    CONST EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL* This, UINT64** SmiTickInterval);
struct _EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL {
  EFI_SMM_PERIODIC_TIMER_REGISTER2 Register;
  EFI_SMM_PERIODIC_TIMER_UNREGISTER2 UnRegister;
  EFI_SMM_PERIODIC_TIMER_INTERVAL2 GetNextShorterInterval;
};
