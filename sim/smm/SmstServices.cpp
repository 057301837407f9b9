// The services of the SMST: SMM pool and pages in SMRAM, the SMM protocol
// database with its notifications, the SMM configuration table, CPU I/O,
// and the GUID'd SMI handlers that SmiManage runs.
#include <cstring>

#include "sim/smm/CoreInternal.h"
#include "sim/smm/PoolServices.h"

namespace sim::smm {

namespace {

// Both SMRAM allocators ask this first: only the two runtime types pass, and each other memory
// type is refused before the pool is touched.
bool SmmPoolType(EFI_MEMORY_TYPE type) { return type == EfiRuntimeServicesCode || type == EfiRuntimeServicesData; }

// The system table pointer and the size argument are ignored. The GUID is checked because it is
// dereferenced to pass it on by reference.
EFI_STATUS EFIAPI SmmInstallConfigurationTable(CONST EFI_SMM_SYSTEM_TABLE2*, CONST EFI_GUID* guid, VOID* table,
                                               UINTN) {
  if (!guid) return EFI_INVALID_PARAMETER;
  return Core().InstallSmmConfigurationTable(*guid, table);
}

// Serves all four CPU I/O entry points. The width enum is the base-2 logarithm of the element
// size, so width 2 with count 3 at 0x1000 makes three 4-byte accesses, at 0x1000, 0x1004 and
// 0x1008, while the buffer advances in step. A count of zero succeeds without any access, but a
// null buffer is refused even then.
EFI_STATUS CpuIo(bool memory, bool write, EFI_SMM_IO_WIDTH width, UINT64 address, UINTN count, VOID* buffer) {
  // Widths past SMM_IO_UINT64 must be refused before the shift below, since an element has to fit
  // the 8-byte value it passes through. Ports have no 8-byte form on x86, so that width is valid
  // for memory only.
  if (!buffer || width > SMM_IO_UINT64 || (!memory && width == SMM_IO_UINT64)) return EFI_INVALID_PARAMETER;
  const unsigned size = 1u << width;
  auto* bytes = static_cast<uint8_t*>(buffer);
  Machine& machine = Core().machine();
  for (UINTN i = 0; i < count; ++i, address += size, bytes += size) {
    // Cleared for each element because a narrow write fills only the low bytes (the host is
    // little-endian); the upper ones must not carry data over from the element before.
    uint64_t value = 0;
    if (write) std::memcpy(&value, bytes, size);
    if (memory) {
      if (write)
        machine.MmioWrite(address, value, size);
      else
        value = machine.MmioRead(address, size);
    } else {
      // Tested for each element because the address grows with the loop, and the casts below would
      // otherwise wrap it into the 16-bit port range.
      if (address > 0xFFFF) return EFI_INVALID_PARAMETER;
      if (write)
        machine.PortOut(static_cast<uint16_t>(address), static_cast<uint32_t>(value), size);
      else
        value = machine.PortIn(static_cast<uint16_t>(address), size);
    }
    if (!write) std::memcpy(bytes, &value, size);
  }
  return EFI_SUCCESS;
}

// The four wrappers differ only in the two flags: the first selects memory over ports, the second
// write over read. The protocol pointer is not used.
EFI_STATUS EFIAPI MemRead(CONST EFI_SMM_CPU_IO2_PROTOCOL*, EFI_SMM_IO_WIDTH w, UINT64 a, UINTN n, VOID* b) {
  return CpuIo(true, false, w, a, n, b);
}
EFI_STATUS EFIAPI MemWrite(CONST EFI_SMM_CPU_IO2_PROTOCOL*, EFI_SMM_IO_WIDTH w, UINT64 a, UINTN n, VOID* b) {
  return CpuIo(true, true, w, a, n, b);
}
EFI_STATUS EFIAPI IoRead(CONST EFI_SMM_CPU_IO2_PROTOCOL*, EFI_SMM_IO_WIDTH w, UINT64 a, UINTN n, VOID* b) {
  return CpuIo(false, false, w, a, n, b);
}
EFI_STATUS EFIAPI IoWrite(CONST EFI_SMM_CPU_IO2_PROTOCOL*, EFI_SMM_IO_WIDTH w, UINT64 a, UINTN n, VOID* b) {
  return CpuIo(false, true, w, a, n, b);
}

// A refused type also clears *buffer, so the caller does not keep a stale pointer; the null test
// is needed because this path runs before PoolAllocate sees the argument.
EFI_STATUS EFIAPI SmmAllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (!SmmPoolType(type)) {
    if (buffer) *buffer = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  return PoolAllocate(Core().SmramPool(), size, buffer);
}

EFI_STATUS EFIAPI SmmFreePool(VOID* buffer) { return PoolFree(Core().SmramPool(), buffer); }

// Unlike SmmAllocatePool, a refused type leaves *memory as the caller set it.
EFI_STATUS EFIAPI SmmAllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                   EFI_PHYSICAL_ADDRESS* memory) {
  if (!SmmPoolType(memory_type)) return EFI_INVALID_PARAMETER;
  return PagesAllocate(Core().SmramPool(), type, pages, memory);
}

EFI_STATUS EFIAPI SmmFreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  return PagesFree(Core().SmramPool(), memory, pages);
}

// Every processor is in SMM together; the procedure runs at once on the
// asked processor (its MSRs are the ones the primitives then reach).
EFI_STATUS EFIAPI SmmStartupThisAp(EFI_AP_PROCEDURE procedure, UINTN cpu, VOID* arguments) {
  Cpu& processor = Core().machine().Processor();
  if (!procedure || cpu >= processor.LogicalCount()) return EFI_INVALID_PARAMETER;
  // Remembered so that the caller's processor can be made current again. With four logical
  // processors and 0 current, 1 to 3 are accepted, while 0 and 4 are refused.
  const unsigned previous = processor.Current();
  if (cpu == previous) return EFI_INVALID_PARAMETER;  // not an AP of this SMI
  processor.SetCurrent(static_cast<unsigned>(cpu));
  Core().CallFirmware(reinterpret_cast<const void*>(procedure), [procedure, arguments] { procedure(arguments); });
  // Must come after the procedure has returned; otherwise the rest of the caller's handler would
  // go on as the other processor and reach its MSRs.
  processor.SetCurrent(previous);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmmInstallProtocolInterface(EFI_HANDLE* handle, CONST EFI_GUID* protocol,
                                              EFI_INTERFACE_TYPE type, VOID* interface) {
  if (type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return Core().SmmProtocols().Install(handle, protocol, interface);
}

EFI_STATUS EFIAPI SmmUninstallProtocolInterface(EFI_HANDLE handle, CONST EFI_GUID* protocol, VOID* interface) {
  return Core().SmmProtocols().Uninstall(handle, protocol, interface);
}

EFI_STATUS EFIAPI SmmHandleProtocol(EFI_HANDLE handle, CONST EFI_GUID* protocol, VOID** interface) {
  return Core().SmmProtocols().HandleProtocol(handle, protocol, interface);
}

// Function null: *Registration is unregistered.
EFI_STATUS EFIAPI SmmRegisterProtocolNotify(CONST EFI_GUID* protocol, EFI_SMM_NOTIFY_FN function,
                                            VOID** registration) {
  if (!protocol || !registration) return EFI_INVALID_PARAMETER;
  // Here *registration is an input, the token an earlier call stored there; one the database does
  // not know gives EFI_NOT_FOUND.
  if (!function) return Core().SmmProtocols().UnregisterNotify(*registration) ? EFI_SUCCESS : EFI_NOT_FOUND;
  *registration = Core().SmmProtocols().RegisterNotify(
      *protocol,
      [function](const EFI_GUID& guid, void* interface, EFI_HANDLE handle) {
        // The database passes the GUID by reference, but the firmware's notify function takes a
        // pointer.
        const EFI_GUID* notified = &guid;
        Core().CallFirmware(reinterpret_cast<const void*>(function),
                            [function, notified, interface, handle] { function(notified, interface, handle); });
      },
      reinterpret_cast<const void*>(function));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmmLocateHandle(EFI_LOCATE_SEARCH_TYPE type, CONST EFI_GUID* protocol, VOID* key, UINTN* size,
                                  EFI_HANDLE* buffer) {
  return Core().SmmProtocols().LocateHandle(type, protocol, key, size, buffer);
}

EFI_STATUS EFIAPI SmmLocateProtocol(CONST EFI_GUID* protocol, VOID* registration, VOID** interface) {
  return Core().SmmProtocols().Locate(protocol, registration, interface);
}

// HandlerType null: the root handlers. EFI_SUCCESS from a handler ends the
// walk; the quiesced warning from any handler also makes the SMI handled.
EFI_STATUS EFIAPI SmiManage(CONST EFI_GUID* type, CONST VOID* context, VOID* buffer, UINTN* size) {
  bool any = false, handled = false, stopped = false;
  Core().dispatch().smi.Run(
      [&](const Registered<GuidHandlerContext>& r) {
        // The root flag decides, not the GUID: a root handler's type field is only filler, so it
        // must never be compared with the type asked for.
        return type ? (!r.context.root && SameGuid(r.context.type, *type)) : r.context.root;
      },
      [&](Registered<GuidHandlerContext>& r) {
        // Set before the call, so a handler that stops the processor still counts as found and the
        // result is EFI_ABORTED, not EFI_NOT_FOUND.
        any = true;
        EFI_STATUS status = EFI_ABORTED;
        if (!Core().CallFirmware(reinterpret_cast<const void*>(r.function),
                                 [&] { status = r.function(&r, context, buffer, size); }))
          return stopped = true;  // the handler stopped the processor: the walk ends
        // Returning true ends the walk, false goes on to the next handler. Three handlers
        // answering pending, quiesced, pending therefore all run and the result is EFI_SUCCESS;
        // with three times pending it is EFI_INTERRUPT_PENDING.
        if (status == EFI_SUCCESS) return handled = true;
        if (status == EFI_WARN_INTERRUPT_SOURCE_QUIESCED) handled = true;
        return false;
      });
  if (!any) return EFI_NOT_FOUND;
  // Tested before handled, so a stop outranks an earlier quiesced answer.
  if (stopped) return EFI_ABORTED;
  return handled ? EFI_SUCCESS : EFI_INTERRUPT_PENDING;
}

EFI_STATUS EFIAPI SmiHandlerRegister(EFI_SMM_HANDLER_ENTRY_POINT2 handler, CONST EFI_GUID* type,
                                     EFI_HANDLE* dispatch_handle) {
  if (!handler || !dispatch_handle) return EFI_INVALID_PARAMETER;
  // The GUID is copied into the context, so the caller's need not outlive the registration. A null
  // type makes a root handler, which SmiManage runs only when it is itself given a null type.
  GuidHandlerContext context{type == nullptr, type ? *type : EFI_GUID{}};
  *dispatch_handle = Core().dispatch().smi.Add(handler, context);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SmiHandlerUnRegister(EFI_HANDLE dispatch_handle) {
  // An unknown handle gives EFI_INVALID_PARAMETER here, not the EFI_NOT_FOUND of an unknown notify
  // registration.
  return Core().dispatch().smi.Remove(dispatch_handle) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

}  // namespace

// Gives callers outside this namespace block the same walk that drivers reach through the table's
// SmiManage pointer.
EFI_STATUS SmmCoreSmiManage(const EFI_GUID* type, const void* context, void* buffer, UINTN* size) {
  return SmiManage(type, context, buffer, size);
}

// Sets the header and the service pointers only; fields not named here, such as Hdr.CRC32 and the
// configuration table entries, keep what the caller's table held. The services carry no state of
// their own and find it through Core() at each call.
void FillSmst(EFI_SMM_SYSTEM_TABLE2& t) {
  t.Hdr.Signature = SMM_SMST_SIGNATURE;
  t.Hdr.Revision = EFI_SMM_SYSTEM_TABLE2_REVISION;
  t.Hdr.HeaderSize = sizeof(EFI_SMM_SYSTEM_TABLE2);
  // The field is not const but points at a string literal, so nothing may write through it.
  t.SmmFirmwareVendor = const_cast<CHAR16*>(u"Zelk simulated board");
  t.SmmFirmwareRevision = 0x00010000;
  t.SmmInstallConfigurationTable = SmmInstallConfigurationTable;
  t.SmmIo.Mem.Read = MemRead;
  t.SmmIo.Mem.Write = MemWrite;
  t.SmmIo.Io.Read = IoRead;
  t.SmmIo.Io.Write = IoWrite;
  t.SmmAllocatePool = SmmAllocatePool;
  t.SmmFreePool = SmmFreePool;
  t.SmmAllocatePages = SmmAllocatePages;
  t.SmmFreePages = SmmFreePages;
  t.SmmStartupThisAp = SmmStartupThisAp;
  t.SmmInstallProtocolInterface = SmmInstallProtocolInterface;
  t.SmmUninstallProtocolInterface = SmmUninstallProtocolInterface;
  t.SmmHandleProtocol = SmmHandleProtocol;
  t.SmmRegisterProtocolNotify = SmmRegisterProtocolNotify;
  t.SmmLocateHandle = SmmLocateHandle;
  t.SmmLocateProtocol = SmmLocateProtocol;
  t.SmiManage = SmiManage;
  t.SmiHandlerRegister = SmiHandlerRegister;
  t.SmiHandlerUnRegister = SmiHandlerUnRegister;
}

}  // namespace sim::smm
