// Boot services as SMM drivers use them at entry: pool and pages in the
// boot-services range of RAM, the boot-time protocol database, events and
// protocol notifications, configuration tables, and a few helpers. Services
// no module of this board calls answer EFI_UNSUPPORTED.
#include <cstdarg>
#include <cstring>

#include "sim/smm/CoreInternal.h"
#include "sim/smm/PoolServices.h"

namespace sim::smm {

namespace {

// The level is only recorded. SignalEvent does not look at it, so a raised level holds back no
// notification.
EFI_TPL EFIAPI RaiseTpl(EFI_TPL new_tpl) {
  const EFI_TPL old = Core().events().tpl;
  Core().events().tpl = new_tpl;
  return old;
}

VOID EFIAPI RestoreTpl(EFI_TPL old_tpl) { Core().events().tpl = old_tpl; }

// Reserved memory comes from the machine's reserved range, the rest from
// the boot-services range.
RegionAllocator& PoolFor(EFI_MEMORY_TYPE type) {
  return type == EfiReservedMemoryType ? Core().ReservedPool() : Core().BootPool();
}

// Freeing passes no memory type, so the address decides the pool. Any address outside the reserved
// range gets the boot pool, whether or not that pool holds it.
RegionAllocator& PoolHolding(EFI_PHYSICAL_ADDRESS pa) {
  return Core().ReservedPool().Contains(pa) ? Core().ReservedPool() : Core().BootPool();
}

EFI_STATUS EFIAPI AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                EFI_PHYSICAL_ADDRESS* memory) {
  if (memory_type >= EfiMaxMemoryType) return EFI_INVALID_PARAMETER;
  // For AllocateAddress the requested address picks the pool and the memory type has no say; for
  // the other allocation types the memory type picks it.
  RegionAllocator& pool =
      type == AllocateAddress && memory != nullptr ? PoolHolding(*memory) : PoolFor(memory_type);
  return PagesAllocate(pool, type, pages, memory);
}

EFI_STATUS EFIAPI FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return PagesFree(PoolHolding(memory), memory, pages);
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (type >= EfiMaxMemoryType) {
    // The caller's pointer is cleared on this failure, so it does not keep a stale value that
    // might be freed later.
    if (buffer) *buffer = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  return PoolAllocate(PoolFor(type), size, buffer);
}

EFI_STATUS EFIAPI FreePool(VOID* buffer) {
  // A null buffer is not translated to a physical address; it goes to PoolFree with the boot pool,
  // and PoolFree decides the status.
  return PoolFree(buffer ? PoolHolding(Core().PhysicalAddress(buffer)) : Core().BootPool(), buffer);
}

EFI_STATUS EFIAPI CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function, VOID* context, EFI_EVENT* event) {
  if (!event) return EFI_INVALID_PARAMETER;
  // Only events with a notification need a function and a valid level. A plain event may have a
  // null function and is polled through CheckEvent.
  if ((type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) && (!function || tpl > TPL_HIGH_LEVEL)) return EFI_INVALID_PARAMETER;
  auto& events = Core().events();
  // The address of the Event is the handle the caller keeps. Each one is allocated separately, so
  // the handle stays valid while the list grows or other events are closed.
  events.list.push_back(std::make_unique<SmmCore::Events::Event>(SmmCore::Events::Event{type, tpl, function, context, false, {}}));
  *event = events.list.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY function, CONST VOID* context,
                                CONST EFI_GUID* group, EFI_EVENT* event) {
  return CreateEvent(type, tpl, function, const_cast<VOID*>(context), event);
}

EFI_STATUS EFIAPI SignalEvent(EFI_EVENT handle) {
  SmmCore::Events::Event* event = Core().events().Find(handle);
  if (!event) return EFI_INVALID_PARAMETER;
  event->signaled = true;
  if ((event->type & EVT_NOTIFY_SIGNAL) && event->function) {
    // An event with a notify function does not stay signaled: the mark is cleared before the call,
    // so the function may signal the event again.
    event->signaled = false;
    // The function may close its own event, which destroys the Event object. The call therefore
    // works from copies and nothing reads event afterwards.
    EFI_EVENT_NOTIFY function = event->function;
    void* context = event->context;
    Core().CallFirmware(reinterpret_cast<const void*>(function), [function, handle, context] { function(handle, context); });
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT handle) {
  auto& list = Core().events().list;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() != handle) continue;
    // The registrations go first because their callbacks hold this handle. Left in place, they
    // could signal a later event that happens to be allocated at the same address.
    for (void* registration : (*it)->registrations) Core().BootProtocols().UnregisterNotify(registration);
    list.erase(it);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI CheckEvent(EFI_EVENT handle) {
  SmmCore::Events::Event* event = Core().events().Find(handle);
  // Events of the notify-signal kind cannot be polled, as in UEFI; their function is the only sign
  // of a signal.
  if (!event || (event->type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  if (!event->signaled) return EFI_NOT_READY;
  // A successful check uses up the signal, so a second check without a new SignalEvent gives
  // EFI_NOT_READY.
  event->signaled = false;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE* handle, CONST EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                           VOID* interface) {
  if (type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return Core().BootProtocols().Install(handle, protocol, interface);
}

EFI_STATUS EFIAPI ReinstallProtocolInterface(EFI_HANDLE handle, CONST EFI_GUID* protocol, VOID* old_interface,
                                             VOID* new_interface) {
  return Core().BootProtocols().Reinstall(handle, protocol, old_interface, new_interface);
}

EFI_STATUS EFIAPI UninstallProtocolInterface(EFI_HANDLE handle, CONST EFI_GUID* protocol, VOID* interface) {
  return Core().BootProtocols().Uninstall(handle, protocol, interface);
}

EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE handle, CONST EFI_GUID* protocol, VOID** interface) {
  return Core().BootProtocols().HandleProtocol(handle, protocol, interface);
}

EFI_STATUS EFIAPI RegisterProtocolNotify(CONST EFI_GUID* protocol, EFI_EVENT handle, VOID** registration) {
  // The event must exist already. The callback captures the handle rather than this pointer, and
  // SignalEvent looks the handle up anew each time a matching interface is announced.
  SmmCore::Events::Event* event = Core().events().Find(handle);
  if (!protocol || !event || !registration) return EFI_INVALID_PARAMETER;
  *registration = Core().BootProtocols().RegisterNotify(
      *protocol, [handle](const EFI_GUID&, void*, EFI_HANDLE) { SignalEvent(handle); });
  // Remembered on the event so that CloseEvent can undo the registration.
  event->registrations.push_back(*registration);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE type, CONST EFI_GUID* protocol, VOID* key, UINTN* size,
                               EFI_HANDLE* buffer) {
  return Core().BootProtocols().LocateHandle(type, protocol, key, size, buffer);
}

EFI_STATUS EFIAPI InstallConfigurationTable(CONST EFI_GUID* guid, VOID* table) {
  if (!guid) return EFI_INVALID_PARAMETER;
  return Core().InstallSystemConfigurationTable(*guid, table);
}

// Counts up before it hands out the value, so successive calls get rising numbers.
EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* count) {
  if (!count) return EFI_INVALID_PARAMETER;
  *count = ++Core().events().monotonic;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Stall(UINTN microseconds) {
  // No real time passes: the machine's clock jumps ahead. It counts nanoseconds, so Stall(50)
  // moves it on by 50,000.
  Core().machine().Clock().Advance(static_cast<uint64_t>(microseconds) * 1000);
  return EFI_SUCCESS;
}

// Reports success without arming anything, so a driver that sets or disables the watchdog simply
// carries on.
EFI_STATUS EFIAPI SetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16*) { return EFI_SUCCESS; }

// A plain lookup: the agent, controller and attributes are ignored and no record of the open is
// kept, so CloseProtocol has nothing to undo. The interface pointer may be null when the caller
// only wants to know whether the protocol is there.
EFI_STATUS EFIAPI OpenProtocol(EFI_HANDLE handle, CONST EFI_GUID* protocol, VOID** interface, EFI_HANDLE,
                               EFI_HANDLE, UINT32) {
  VOID* found = nullptr;
  const EFI_STATUS status = Core().BootProtocols().HandleProtocol(handle, protocol, &found);
  if (interface) *interface = found;
  return status;
}

EFI_STATUS EFIAPI CloseProtocol(EFI_HANDLE, CONST EFI_GUID*, EFI_HANDLE, EFI_HANDLE) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID*** buffer, UINTN* count) {
  if (!buffer || !count) return EFI_INVALID_PARAMETER;
  const auto protocols = Core().BootProtocols().ProtocolsOn(handle);
  // An unknown handle and a handle without protocols are not told apart; an empty list is an error
  // for both.
  if (protocols.empty()) return EFI_INVALID_PARAMETER;
  VOID* memory = nullptr;
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, protocols.size() * sizeof(EFI_GUID*), &memory)))
    return EFI_OUT_OF_RESOURCES;
  auto** out = static_cast<EFI_GUID**>(memory);
  // The array is pool memory that the caller releases with FreePool. The GUIDs it points to are
  // not copied and must not be freed or changed through it.
  for (size_t i = 0; i < protocols.size(); ++i) out[i] = const_cast<EFI_GUID*>(protocols[i]);
  *buffer = out;
  *count = protocols.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, CONST EFI_GUID* protocol, VOID* key,
                                     UINTN* count, EFI_HANDLE** buffer) {
  if (!count || !buffer) return EFI_INVALID_PARAMETER;
  *count = 0;
  *buffer = nullptr;
  UINTN size = 0;
  // The first call has no room on purpose and should answer EFI_BUFFER_TOO_SMALL with the bytes
  // needed in size. Another error is passed on, and a success would mean nothing to return, so it
  // becomes EFI_NOT_FOUND.
  EFI_STATUS status = LocateHandle(type, protocol, key, &size, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(status) ? status : EFI_NOT_FOUND;
  VOID* memory = nullptr;
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, size, &memory))) return EFI_OUT_OF_RESOURCES;
  // The second call fills the buffer. The handle count comes from the byte size: 24 bytes of
  // 8-byte handles are 3.
  status = LocateHandle(type, protocol, key, &size, static_cast<EFI_HANDLE*>(memory));
  if (EFI_ERROR(status)) {
    // The caller never sees this buffer, so it is released here; *buffer and *count keep the null
    // and 0 set at the start.
    FreePool(memory);
    return status;
  }
  *buffer = static_cast<EFI_HANDLE*>(memory);
  *count = size / sizeof(EFI_HANDLE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(CONST EFI_GUID* protocol, VOID* registration, VOID** interface) {
  return Core().BootProtocols().Locate(protocol, registration, interface);
}

// Arguments are (GUID*, interface) pairs ending with a null GUID pointer;
// each pair goes to `apply` until one fails.
template <typename Apply>
EFI_STATUS ForEachProtocolPair(__builtin_ms_va_list args, Apply apply) {
  for (;;) {
    auto* protocol = __builtin_va_arg(args, const EFI_GUID*);
    // The end is tested before the interface is read, because the closing null GUID has no
    // interface after it.
    if (!protocol) return EFI_SUCCESS;
    auto* interface = __builtin_va_arg(args, void*);
    const EFI_STATUS status = apply(protocol, interface);
    if (EFI_ERROR(status)) return status;
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, ...) {
  if (!handle) return EFI_INVALID_PARAMETER;
  // The ms_ variants read arguments passed by the Microsoft x64 convention, which UEFI callers
  // use. The ordinary va_list of a Linux build follows the System V layout and would fetch the
  // wrong values.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  const EFI_STATUS status = ForEachProtocolPair(args, [&](const EFI_GUID* protocol, void* interface) {
    // The handle goes in by pointer each time, so when it starts as null, the handle made for the
    // first pair also receives the pairs after it.
    return Core().BootProtocols().Install(handle, protocol, interface);
  });
  __builtin_ms_va_end(args);
  return status;
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...) {
  // The pairs must match what was installed, interface pointer included, and the list needs its
  // closing null here too.
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, handle);
  const EFI_STATUS status = ForEachProtocolPair(args, [&](const EFI_GUID* protocol, void* interface) {
    return Core().BootProtocols().Uninstall(handle, protocol, interface);
  });
  __builtin_ms_va_end(args);
  return status;
}

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), as UEFI table headers use.
EFI_STATUS EFIAPI CalculateCrc32(VOID* data, UINTN size, UINT32* crc) {
  if (!data || !crc || size == 0) return EFI_INVALID_PARAMETER;
  // The register starts as all ones and is inverted at the end, as this CRC requires. The nine
  // ASCII bytes "123456789" give 0xCBF43926, a handy check after a change.
  uint32_t value = 0xFFFFFFFFu;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (UINTN i = 0; i < size; ++i) {
    value ^= bytes[i];
    // The subtraction makes a mask without a branch: all ones when the low bit is set, else 0. So
    // a value of 1 becomes 0xEDB88320, while 2 just shifts down to 1.
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
  }
  *crc = ~value;
  return EFI_SUCCESS;
}

// UEFI allows the two buffers of CopyMem to overlap, which memmove handles and memcpy does not.
VOID EFIAPI CopyMemService(VOID* destination, VOID* source, UINTN length) { std::memmove(destination, source, length); }
// UEFI passes the size before the value, memset the other way round, so the last two arguments
// swap places.
VOID EFIAPI SetMemService(VOID* buffer, UINTN size, UINT8 value) { std::memset(buffer, value, size); }

// Services that boot-time drivers and applications use, never SMM drivers.
EFI_STATUS EFIAPI GetMemoryMap(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, UINT32*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI WaitForEvent(UINTN, EFI_EVENT*, UINTN*) { return EFI_UNSUPPORTED; }
// The lookups and connections among these stubs answer EFI_NOT_FOUND, the ordinary result when
// nothing matches, so callers can treat it as an absent device.
EFI_STATUS EFIAPI LocateDevicePath(CONST EFI_GUID*, EFI_DEVICE_PATH_PROTOCOL**, EFI_HANDLE*) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI LoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*, VOID*, UINTN, EFI_HANDLE*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI StartImage(EFI_HANDLE, UINTN*, CHAR16**) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI Exit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ExitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ConnectController(EFI_HANDLE, EFI_HANDLE*, EFI_DEVICE_PATH_PROTOCOL*, BOOLEAN) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI OpenProtocolInformation(EFI_HANDLE, CONST EFI_GUID*, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY**, UINTN*) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// Each service gets a function, even the unsupported ones, so a driver that calls one receives a
// status instead of jumping through a null pointer. Assignment by member name keeps this
// independent of the table's layout.
void FillBootServices(EFI_BOOT_SERVICES& t) {
  t.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  t.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  t.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  t.RaiseTPL = RaiseTpl;
  t.RestoreTPL = RestoreTpl;
  t.AllocatePages = AllocatePages;
  t.FreePages = FreePages;
  t.GetMemoryMap = GetMemoryMap;
  t.AllocatePool = AllocatePool;
  t.FreePool = FreePool;
  t.CreateEvent = CreateEvent;
  t.SetTimer = SetTimer;
  t.WaitForEvent = WaitForEvent;
  t.SignalEvent = SignalEvent;
  t.CloseEvent = CloseEvent;
  t.CheckEvent = CheckEvent;
  t.InstallProtocolInterface = InstallProtocolInterface;
  t.ReinstallProtocolInterface = ReinstallProtocolInterface;
  t.UninstallProtocolInterface = UninstallProtocolInterface;
  t.HandleProtocol = HandleProtocol;
  // A reserved data slot in the UEFI table, not a service, so null is its proper content.
  t.Reserved = nullptr;
  t.RegisterProtocolNotify = RegisterProtocolNotify;
  t.LocateHandle = LocateHandle;
  t.LocateDevicePath = LocateDevicePath;
  t.InstallConfigurationTable = InstallConfigurationTable;
  t.LoadImage = LoadImage;
  t.StartImage = StartImage;
  t.Exit = Exit;
  t.UnloadImage = UnloadImage;
  t.ExitBootServices = ExitBootServices;
  t.GetNextMonotonicCount = GetNextMonotonicCount;
  t.Stall = Stall;
  t.SetWatchdogTimer = SetWatchdogTimer;
  t.ConnectController = ConnectController;
  t.DisconnectController = DisconnectController;
  t.OpenProtocol = OpenProtocol;
  t.CloseProtocol = CloseProtocol;
  t.OpenProtocolInformation = OpenProtocolInformation;
  t.ProtocolsPerHandle = ProtocolsPerHandle;
  t.LocateHandleBuffer = LocateHandleBuffer;
  t.LocateProtocol = LocateProtocol;
  t.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  t.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;
  t.CalculateCrc32 = CalculateCrc32;
  t.CopyMem = CopyMemService;
  t.SetMem = SetMemService;
  t.CreateEventEx = CreateEventEx;
}

}  // namespace sim::smm
