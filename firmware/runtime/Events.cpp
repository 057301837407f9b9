#include "firmware/runtime/ModuleRuntime.h"

// A signal event at TPL_CALLBACK, registered for installations of Guid.
EFI_STATUS CreateProtocolNotifyEvent(CONST EFI_GUID* Guid, EFI_EVENT_NOTIFY NotifyFunction, VOID* Context,
                                     EFI_EVENT* Event) {
  EFI_STATUS Status =
      gModule.BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFunction, Context, Event);
  if (EFI_ERROR(Status)) return Status;
  VOID* Registration = nullptr;
  return gModule.BootServices->RegisterProtocolNotify(Guid, *Event, &Registration);
}
