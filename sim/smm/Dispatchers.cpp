// The child dispatchers and the SMM CPU protocol. A write to port 0xB2 (the
// machine's SMI sink) loads the writing processor's save state from the
// registers the OS side set, runs the root SMI handlers, then the software
// SMI handler registered for the command byte, and writes the save state's
// general registers back to the OS side when the SMI returns. The other
// dispatchers run when a test raises their event.
#include <cstring>

#include "sim/machine/PhysRange.h"
#include "sim/smm/CoreInternal.h"
#include "uefi/SmmCommunication.h"

namespace sim::smm {

namespace {

// The command byte of a software SMI is a uint8_t, so a handler with a larger value could never
// match. FillDispatchProtocols publishes the same limit to callers.
constexpr UINTN kMaximumSwiValue = 0xFF;
// A count, so valid GPI numbers run from 0 to 63.
constexpr UINTN kSupportedGpis = 64;
constexpr uint64_t kLma64Bit = 64;  // EFI_SMM_SAVE_STATE_REGISTER_LMA value for long mode

// Registers our save state keeps (all 64-bit); anything else is EFI_NOT_FOUND.
constexpr uint32_t kSaveStateRegisters[] = {
    EFI_SMM_SAVE_STATE_REGISTER_GDTBASE, EFI_SMM_SAVE_STATE_REGISTER_IDTBASE, EFI_SMM_SAVE_STATE_REGISTER_LDTBASE,
    EFI_SMM_SAVE_STATE_REGISTER_GDTLIMIT, EFI_SMM_SAVE_STATE_REGISTER_IDTLIMIT, EFI_SMM_SAVE_STATE_REGISTER_LDTLIMIT,
    EFI_SMM_SAVE_STATE_REGISTER_LDTINFO, EFI_SMM_SAVE_STATE_REGISTER_ES, EFI_SMM_SAVE_STATE_REGISTER_CS,
    EFI_SMM_SAVE_STATE_REGISTER_SS, EFI_SMM_SAVE_STATE_REGISTER_DS, EFI_SMM_SAVE_STATE_REGISTER_FS,
    EFI_SMM_SAVE_STATE_REGISTER_GS, EFI_SMM_SAVE_STATE_REGISTER_LDTR_SEL, EFI_SMM_SAVE_STATE_REGISTER_TR_SEL,
    EFI_SMM_SAVE_STATE_REGISTER_DR7, EFI_SMM_SAVE_STATE_REGISTER_DR6, EFI_SMM_SAVE_STATE_REGISTER_R8,
    EFI_SMM_SAVE_STATE_REGISTER_R9, EFI_SMM_SAVE_STATE_REGISTER_R10, EFI_SMM_SAVE_STATE_REGISTER_R11,
    EFI_SMM_SAVE_STATE_REGISTER_R12, EFI_SMM_SAVE_STATE_REGISTER_R13, EFI_SMM_SAVE_STATE_REGISTER_R14,
    EFI_SMM_SAVE_STATE_REGISTER_R15, EFI_SMM_SAVE_STATE_REGISTER_RAX, EFI_SMM_SAVE_STATE_REGISTER_RBX,
    EFI_SMM_SAVE_STATE_REGISTER_RCX, EFI_SMM_SAVE_STATE_REGISTER_RDX, EFI_SMM_SAVE_STATE_REGISTER_RSP,
    EFI_SMM_SAVE_STATE_REGISTER_RBP, EFI_SMM_SAVE_STATE_REGISTER_RSI, EFI_SMM_SAVE_STATE_REGISTER_RDI,
    EFI_SMM_SAVE_STATE_REGISTER_RIP, EFI_SMM_SAVE_STATE_REGISTER_RFLAGS, EFI_SMM_SAVE_STATE_REGISTER_CR0,
    EFI_SMM_SAVE_STATE_REGISTER_CR3, EFI_SMM_SAVE_STATE_REGISTER_CR4, EFI_SMM_SAVE_STATE_REGISTER_LMA,
};

// SetPortValReg order of the OS side's register block.
struct GeneralRegister {
  // Must also be in kSaveStateRegisters, or handlers could not read or write it through the CPU
  // protocol.
  uint32_t id;
  // A pointer to member, so that one table drives both the load into the save state and the write
  // back.
  uint32_t SmiRegisters::*field;
};
// The OS side's fields are 32 bits wide and the save state's are 64: loading clears the upper
// half, and writing back drops it.
constexpr GeneralRegister kGeneralRegisters[] = {
    {EFI_SMM_SAVE_STATE_REGISTER_RAX, &SmiRegisters::eax}, {EFI_SMM_SAVE_STATE_REGISTER_RBX, &SmiRegisters::ebx},
    {EFI_SMM_SAVE_STATE_REGISTER_RCX, &SmiRegisters::ecx}, {EFI_SMM_SAVE_STATE_REGISTER_RDX, &SmiRegisters::edx},
    {EFI_SMM_SAVE_STATE_REGISTER_RSI, &SmiRegisters::esi}, {EFI_SMM_SAVE_STATE_REGISTER_RDI, &SmiRegisters::edi},
    {EFI_SMM_SAVE_STATE_REGISTER_RBP, &SmiRegisters::ebp},
};

// Guards the lookups in SaveState::registers. The I/O and processor ID registers are not in the
// table, so callers must deal with those before asking here.
bool Kept(uint32_t id) {
  for (uint32_t r : kSaveStateRegisters)
    if (r == id) return true;
  return false;
}

// At most 8 bytes, so a copy of this width stays inside the uint64_t that holds a register.
bool ValidWidth(UINTN width) { return width == 1 || width == 2 || width == 4 || width == 8; }

// Registers that are computed or have their own layout are answered first, the rest from the
// stored 64-bit values. A known register with a bad width gives EFI_INVALID_PARAMETER, an unknown
// one EFI_NOT_FOUND whatever the width.
EFI_STATUS EFIAPI ReadSaveState(CONST EFI_SMM_CPU_PROTOCOL*, UINTN width, EFI_SMM_SAVE_STATE_REGISTER reg,
                                UINTN cpu, VOID* buffer) {
  if (!buffer || cpu >= Core().Smst()->NumberOfCpus) return EFI_INVALID_PARAMETER;
  SaveState& state = Core().CpuSaveState(static_cast<unsigned>(cpu));
  if (reg == EFI_SMM_SAVE_STATE_REGISTER_IO) {
    // OnSoftwareSmi sets has_io just for the processor that wrote the command port, so a handler
    // can search the processors for the one that caused the SMI.
    if (!state.has_io) return EFI_NOT_FOUND;
    // A larger width is accepted, but no more than the structure's size is copied.
    if (width < sizeof(EFI_SMM_SAVE_STATE_IO_INFO)) return EFI_INVALID_PARAMETER;
    std::memcpy(buffer, &state.io, sizeof state.io);
    return EFI_SUCCESS;
  }
  if (reg == EFI_SMM_SAVE_STATE_REGISTER_PROCESSOR_ID) {
    if (width != 8) return EFI_INVALID_PARAMETER;
    // The processor's index serves as its ID.
    const uint64_t id = cpu;
    std::memcpy(buffer, &id, 8);
    return EFI_SUCCESS;
  }
  if (!Kept(reg)) return EFI_NOT_FOUND;
  if (!ValidWidth(width)) return EFI_INVALID_PARAMETER;
  // The copy takes the low-order bytes: a width of 4 on 0x1122334455667788 yields 0x55667788.
  const uint64_t value = state.registers[reg];
  std::memcpy(buffer, &value, width);
  return EFI_SUCCESS;
}

// During a software SMI, what a handler writes here to a general register of the calling processor
// reaches the OS side when OnSoftwareSmi copies the registers back.
EFI_STATUS EFIAPI WriteSaveState(CONST EFI_SMM_CPU_PROTOCOL*, UINTN width, EFI_SMM_SAVE_STATE_REGISTER reg,
                                 UINTN cpu, CONST VOID* buffer) {
  if (!buffer || cpu >= Core().Smst()->NumberOfCpus) return EFI_INVALID_PARAMETER;
  if (reg == EFI_SMM_SAVE_STATE_REGISTER_IO || reg == EFI_SMM_SAVE_STATE_REGISTER_PROCESSOR_ID ||
      reg == EFI_SMM_SAVE_STATE_REGISTER_LMA)
    return EFI_UNSUPPORTED;  // read-only
  if (!Kept(reg)) return EFI_NOT_FOUND;
  if (!ValidWidth(width)) return EFI_INVALID_PARAMETER;
  // A reference, so the copy changes the register in place: writing 0xABCD with width 2 over
  // 0x1111222233334444 leaves 0x111122223333ABCD.
  uint64_t& value = Core().CpuSaveState(static_cast<unsigned>(cpu)).registers[reg];
  std::memcpy(&value, buffer, width);  // the bytes above Width keep their value
  return EFI_SUCCESS;
}

// --- Software SMI ------------------------------------------------------------------

EFI_STATUS EFIAPI SwRegister(CONST EFI_SMM_SW_DISPATCH2_PROTOCOL*, EFI_SMM_HANDLER_ENTRY_POINT2 function,
                             EFI_SMM_SW_REGISTER_CONTEXT* context, EFI_HANDLE* handle) {
  // Checked before anything is changed, so a refused call leaves the list, the context and the
  // handle as they were.
  if (!function || !context || !handle) return EFI_INVALID_PARAMETER;
  auto& list = Core().dispatch().sw;
  // Values are unique among software SMI handlers, which is why OnSoftwareSmi can stop at the
  // first match.
  auto taken = [&](UINTN value) {
    for (auto& r : list.Items())
      if (r->context.SwSmiInputValue == value) return true;
    return false;
  };
  // An input value of -1 asks the dispatcher to choose one.
  if (context->SwSmiInputValue == static_cast<UINTN>(-1)) {
    // Takes the lowest free value from 1 up: with 1 and 2 in use, the caller gets 3. Zero is never
    // chosen, but a caller may ask for it explicitly.
    UINTN value = 1;
    while (value <= kMaximumSwiValue && taken(value)) ++value;
    if (value > kMaximumSwiValue) return EFI_OUT_OF_RESOURCES;
    // Stored before Add copies the context, so that the caller and the registered record both hold
    // the chosen value.
    context->SwSmiInputValue = value;
  } else if (context->SwSmiInputValue > kMaximumSwiValue || taken(context->SwSmiInputValue)) {
    return EFI_INVALID_PARAMETER;  // out of range or already in use
  }
  *handle = list.Add(function, *context);
  return EFI_SUCCESS;
}

// The handle is only compared with the addresses of live records, never dereferenced, so an
// unknown or already removed one just gives EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI SwUnRegister(CONST EFI_SMM_SW_DISPATCH2_PROTOCOL*, EFI_HANDLE handle) {
  return Core().dispatch().sw.Remove(handle) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// --- Sx ----------------------------------------------------------------------------------

EFI_STATUS EFIAPI SxRegister(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL*, EFI_SMM_HANDLER_ENTRY_POINT2 function,
                             CONST EFI_SMM_SX_REGISTER_CONTEXT* context, EFI_HANDLE* handle) {
  // The two enum maximums are exclusive bounds. Unlike software SMI values, the same type and
  // phase may be registered many times; RaiseSx runs them in registration order.
  if (!function || !context || !handle || context->Type >= EfiMaximumSleepType || context->Phase >= EfiMaximumPhase)
    return EFI_INVALID_PARAMETER;
  *handle = Core().dispatch().sx.Add(function, *context);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SxUnRegister(CONST EFI_SMM_SX_DISPATCH2_PROTOCOL*, EFI_HANDLE handle) {
  return Core().dispatch().sx.Remove(handle) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// --- USB ---------------------------------------------------------------------------------

EFI_STATUS EFIAPI UsbRegister(CONST EFI_SMM_USB_DISPATCH2_PROTOCOL*, EFI_SMM_HANDLER_ENTRY_POINT2 function,
                              CONST EFI_SMM_USB_REGISTER_CONTEXT* context, EFI_HANDLE* handle) {
  // UsbWake is itself a valid type. The record copies the context but not the device path it
  // points to, so that path must outlive the registration: RaiseUsb reads it again.
  if (!function || !context || !handle || context->Type > UsbWake) return EFI_INVALID_PARAMETER;
  *handle = Core().dispatch().usb.Add(function, *context);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UsbUnRegister(CONST EFI_SMM_USB_DISPATCH2_PROTOCOL*, EFI_HANDLE handle) {
  return Core().dispatch().usb.Remove(handle) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// --- GPI ---------------------------------------------------------------------------------

EFI_STATUS EFIAPI GpiRegister(CONST EFI_SMM_GPI_DISPATCH2_PROTOCOL*, EFI_SMM_HANDLER_ENTRY_POINT2 function,
                              CONST EFI_SMM_GPI_REGISTER_CONTEXT* context, EFI_HANDLE* handle) {
  // Several handlers may share one GPI number; RaiseGpi calls them in registration order.
  if (!function || !context || !handle || context->GpiNum >= kSupportedGpis) return EFI_INVALID_PARAMETER;
  *handle = Core().dispatch().gpi.Add(function, *context);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GpiUnRegister(CONST EFI_SMM_GPI_DISPATCH2_PROTOCOL*, EFI_HANDLE handle) {
  return Core().dispatch().gpi.Remove(handle) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// --- Periodic timer -----------------------------------------------------------------

bool SupportedInterval(UINT64 interval) {
  // Only an exact match counts; an interval between two supported ones is refused, not rounded.
  for (UINT64 i : SmmCore::kPeriodicIntervals)
    if (i == interval) return true;
  return false;
}

EFI_STATUS EFIAPI PeriodicRegister(CONST EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL*,
                                   EFI_SMM_HANDLER_ENTRY_POINT2 function,
                                   CONST EFI_SMM_PERIODIC_TIMER_REGISTER_CONTEXT* context, EFI_HANDLE* handle) {
  // Both times are in units of 100 ns. A period shorter than the tick interval could not be kept,
  // because calls happen only on tick boundaries.
  if (!function || !context || !handle || !SupportedInterval(context->SmiTickInterval) ||
      context->Period < context->SmiTickInterval)
    return EFI_INVALID_PARAMETER;
  *handle = Core().dispatch().periodic.Add(function, *context);
  // Has to follow Add, since the timer code finds the record through its handle.
  Core().ArmPeriodicTimer(*handle);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PeriodicUnRegister(CONST EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL*, EFI_HANDLE handle) {
  if (!Core().dispatch().periodic.Contains(handle)) return EFI_INVALID_PARAMETER;
  // Comes before Remove because the record holds the id of the pending clock event; once it is
  // gone, the event could no longer be cancelled.
  Core().DisarmPeriodicTimer(handle);
  Core().dispatch().periodic.Remove(handle);
  return EFI_SUCCESS;
}

// The caller starts with a null pointer and passes back each pointer it receives. After the last
// interval the pointer becomes null again, with EFI_SUCCESS.
EFI_STATUS EFIAPI PeriodicNextShorter(CONST EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL*, UINT64** interval) {
  if (!interval) return EFI_INVALID_PARAMETER;
  // Static, because callers keep pointers into this array between calls.
  static UINT64 intervals[std::size(SmmCore::kPeriodicIntervals)];
  // Refilled on each call, so a value changed through a returned pointer does not show up in later
  // answers.
  std::copy(std::begin(SmmCore::kPeriodicIntervals), std::end(SmmCore::kPeriodicIntervals), intervals);
  if (*interval == nullptr) {
    *interval = &intervals[0];
    return EFI_SUCCESS;
  }
  // The position is recognised by address, not value: a pointer to the caller's own copy of an
  // interval is refused.
  for (size_t i = 0; i < std::size(intervals); ++i) {
    if (*interval == &intervals[i]) {
      *interval = i + 1 < std::size(intervals) ? &intervals[i + 1] : nullptr;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// Device paths compare node by node up to the end node (type 0x7F, subtype 0xFF).
bool SameDevicePath(const EFI_DEVICE_PATH_PROTOCOL* a, const EFI_DEVICE_PATH_PROTOCOL* b) {
  // A missing path equals only another missing path.
  if (!a || !b) return a == b;
  // Limits the walk when no end node turns up; paths that have not ended after 64 nodes count as
  // different.
  for (int guard = 0; guard < 64; ++guard) {
    // The node length is stored as two bytes, low byte first: 0x0C, 0x00 means 12.
    const unsigned la = a->Length[0] | (a->Length[1] << 8), lb = b->Length[0] | (b->Length[1] << 8);
    // A node's length includes its 4-byte header. A smaller value is malformed, and zero would
    // keep the walk on the same node.
    if (la != lb || la < 4 || std::memcmp(a, b, la) != 0) return false;
    if (a->Type == 0x7F && a->SubType == 0xFF) return true;
    a = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const uint8_t*>(a) + la);
    b = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<const uint8_t*>(b) + lb);
  }
  return false;
}

}  // namespace

// The initialisers are positional, so their order must match the members of each protocol
// structure.
void FillDispatchProtocols(SmmCore::Dispatch& d) {
  d.sw_protocol = {SwRegister, SwUnRegister, kMaximumSwiValue};
  d.sx_protocol = {SxRegister, SxUnRegister};
  d.usb_protocol = {UsbRegister, UsbUnRegister};
  d.gpi_protocol = {GpiRegister, GpiUnRegister, kSupportedGpis};
  d.periodic_protocol = {PeriodicRegister, PeriodicUnRegister, PeriodicNextShorter};
  d.cpu_protocol = {ReadSaveState, WriteSaveState};
}

// One dispatched handler, as a firmware call: false when it stopped the
// processor (the walk over the other handlers ends then).
template <typename Context>
bool CallHandler(Registered<Context>& r, void* buffer, UINTN* size) {
  // The handler gets its own record as the dispatch handle, and its returned status is ignored. It
  // may unregister itself and so free the record, which is why r is not used after the call.
  return Core().CallFirmware(reinterpret_cast<const void*>(r.function),
                             [&r, buffer, size] { r.function(&r, &r.context, buffer, size); });
}

// The body of one SMI; the caller has entered SMM (Machine::EnterSmm).
template <typename Fn>
unsigned SmmCore::RunInSmi(Fn&& fn) {
  const unsigned cpu = machine_.Processor().Current();
  smst_.CurrentlyExecutingCpu = cpu;
  // Every processor starts each SMI with a fresh save state, so nothing a handler wrote in an
  // earlier SMI is still visible.
  for (SaveState& state : save_states_) {
    state = SaveState{};
    state.registers[EFI_SMM_SAVE_STATE_REGISTER_LMA] = kLma64Bit;
  }
  return fn(cpu);
}

// An SMI from one of the core's own sources: none while one is being served.
template <typename Fn>
unsigned SmmCore::RaiseSmi(Fn&& fn) {
  // Zero therefore means either that no handler matched or that the SMI was not raised at all.
  if (!machine_.EnterSmm()) return 0;
  const unsigned ran = RunInSmi(std::forward<Fn>(fn));
  machine_.LeaveSmm();
  return ran;
}

void SmmCore::OnSoftwareSmi(uint8_t command) {
  const uint8_t data = static_cast<uint8_t>(machine_.PortIn(layout::kSmiDataPort, 1));
  // A longer stops_ after the root handlers means that one of them stopped the processor.
  const size_t stops_before = stops_.size();
  RunInSmi([&](unsigned cpu) {
    SmiRegisters& regs = machine_.Processor().Registers();
    SaveState& state = save_states_[cpu];
    for (const auto& r : kGeneralRegisters) state.registers[r.id] = regs.*r.field;
    state.has_io = true;
    state.io = {command, layout::kSmiCommandPort, EFI_SMM_SAVE_STATE_IO_WIDTH_UINT8, EFI_SMM_SAVE_STATE_IO_TYPE_OUTPUT};

    // A null type selects the root SMI handlers, which run on every software SMI whatever its
    // command byte.
    SmmCoreSmiManage(nullptr, nullptr, nullptr, nullptr);
    // Leaves before the registers are copied back, so the OS side's values stay as they were;
    // neither the registered handler nor the fallback runs.
    if (stops_.size() != stops_before) return 0u;  // a root handler stopped the processor
    // The dispatcher's context lives in SMRAM (the core's reserved part), where handlers
    // that check their CommBuffer expect it; the slot is given back as it was after the SMI.
    auto* sw_context = static_cast<EFI_SMM_SW_CONTEXT*>(HostPointer(machine_.SmramBase() + kSwContextOffset));
    // Put back after the handler has run, so the slot's earlier contents survive this SMI.
    const EFI_SMM_SW_CONTEXT saved_slot = *sw_context;
    *sw_context = EFI_SMM_SW_CONTEXT{cpu, command, data};
    const unsigned ran = dispatch_->sw.Run(
        [&](const Registered<EFI_SMM_SW_REGISTER_CONTEXT>& r) { return r.context.SwSmiInputValue == command; },
        [&](Registered<EFI_SMM_SW_REGISTER_CONTEXT>& r) {
          UINTN size = sizeof *sw_context;
          CallHandler(r, sw_context, &size);
          return true;
        });
    *sw_context = saved_slot;
    // Called only when no handler is registered for the command, and still before the registers
    // are copied back.
    if (ran == 0 && fallback_smi_) fallback_smi_(command);
    // Resuming from SMM reloads the general registers from the save state.
    for (const auto& r : kGeneralRegisters) regs.*r.field = static_cast<uint32_t>(state.registers[r.id]);
    return ran;
  });
}

// Handlers must match both type and phase. The walk ends early when one stops the processor, and
// that one is included in the returned count.
unsigned SmmCore::RaiseSx(EFI_SLEEP_TYPE type, EFI_SLEEP_PHASE phase) {
  return RaiseSmi([&](unsigned) {
    return dispatch_->sx.Run(
        [&](const auto& r) { return r.context.Type == type && r.context.Phase == phase; },
        [&](auto& r) { return !CallHandler(r, nullptr, nullptr); });
  });
}

// A null device reaches every handler of the type. With a device given, a handler registered
// without a path is skipped.
unsigned SmmCore::RaiseUsb(EFI_USB_SMI_TYPE type, const EFI_DEVICE_PATH_PROTOCOL* device) {
  return RaiseSmi([&](unsigned) {
    return dispatch_->usb.Run(
        [&](const auto& r) { return r.context.Type == type && (!device || SameDevicePath(device, r.context.Device)); },
        [&](auto& r) { return !CallHandler(r, nullptr, nullptr); });
  });
}

unsigned SmmCore::RaiseGpi(UINTN gpi) {
  return RaiseSmi([&](unsigned) {
    return dispatch_->gpi.Run([&](const auto& r) { return r.context.GpiNum == gpi; },
                              [&](auto& r) { return !CallHandler(r, nullptr, nullptr); });
  });
}

namespace {

// Converts the protocol's 100 ns units to the clock's nanoseconds.
constexpr uint64_t kNsPer100 = 100;

// The first tick boundary (counted from the last call) at which the period
// has passed and that lies after `now`: ticks missed inside an SMI are gone.
uint64_t NextPeriodicTick(const Registered<EFI_SMM_PERIODIC_TIMER_REGISTER_CONTEXT>& r, uint64_t now) {
  const uint64_t tick = r.context.SmiTickInterval * kNsPer100;
  const uint64_t period = r.context.Period * kNsPer100;
  // Rounds the period up to whole ticks: with a 32 ms tick and a 50 ms period, the call is due 64
  // ms after the last one.
  uint64_t due = r.last_ns + (period + tick - 1) / tick * tick;
  // Moves to the first boundary strictly after now. In the same example, at 100 ms the due time
  // goes from 64 to 128 ms; at exactly 64 ms it goes to 96, so a tick is not scheduled for the
  // present moment.
  if (due <= now) due += (now - due) / tick * tick + tick;
  return due;
}

template <typename Context>
Registered<Context>* FindRegistered(HandlerList<Context>& list, EFI_HANDLE handle) {
  // Compares addresses without touching the handle, so a handle whose record has been freed gives
  // null.
  for (auto& r : list.Items())
    if (r.get() == handle) return r.get();
  return nullptr;
}

}  // namespace

void SmmCore::ArmPeriodicTimer(EFI_HANDLE handle) {
  auto* r = FindRegistered(dispatch_->periodic, handle);
  if (r == nullptr) return;
  VirtualClock& clock = machine_.Clock();
  const uint64_t now = clock.Nanoseconds();
  // An event of 0 marks a timer that is not armed yet, so its period counts from now. On
  // re-arming, last_ns already holds the time of the last call.
  if (r->event == 0) r->last_ns = now;
  SchedulePeriodicTick(handle, NextPeriodicTick(*r, now));
}

void SmmCore::SchedulePeriodicTick(EFI_HANDLE handle, uint64_t at_ns) {
  // Not checked for null: the handle must belong to a registered handler, which both callers have
  // looked up first.
  auto* r = FindRegistered(dispatch_->periodic, handle);
  // The id is known only once ScheduleAt returns, after the callback was built. Sharing the
  // variable lets the callback read the final value when it fires.
  auto id = std::make_shared<uint64_t>(0);  // the event knows its own id
  *id = machine_.Clock().ScheduleAt(at_ns, [this, handle, id] { OnPeriodicTick(handle, *id); });
  // Replaces the earlier id, so OnPeriodicTick can tell this event from an outdated one.
  r->event = *id;
  clock_events_.push_back(*id);
}

void SmmCore::DisarmPeriodicTimer(EFI_HANDLE handle) {
  auto* r = FindRegistered(dispatch_->periodic, handle);
  if (r == nullptr || r->event == 0) return;
  machine_.Clock().Cancel(r->event);
  std::erase(clock_events_, r->event);
  // Back to the unarmed state; arming again would start a new period.
  r->event = 0;
}

void SmmCore::OnPeriodicTick(EFI_HANDLE handle, uint64_t event) {
  // The event has fired and is no longer pending, whether or not its handler still exists.
  std::erase(clock_events_, event);
  auto* r = FindRegistered(dispatch_->periodic, handle);
  // The id is compared as well because a new record may be given the address of a removed one.
  if (r == nullptr || r->event != event) return;  // unregistered, or the modules were unloaded
  if (machine_.InSmm()) {  // another SMI is being served: this tick is missed
    // last_ns stays unchanged, so the elapsed time reported at the next call includes the missed
    // tick.
    SchedulePeriodicTick(handle, NextPeriodicTick(*r, machine_.Clock().Nanoseconds()));
    return;
  }
  const uint64_t now = machine_.Clock().Nanoseconds();
  // Time since the last call in 100 ns units: 64 ms is reported as 640000.
  EFI_SMM_PERIODIC_TIMER_CONTEXT context{(now - r->last_ns) / kNsPer100};
  // Set before the call, because the handler may free the record. The next period thus counts from
  // the start of this call, not its end.
  r->last_ns = now;
  RaiseSmi([&](unsigned) {
    UINTN size = sizeof context;
    // Counted before the call, so a handler that stops the processor is included.
    ++periodic_calls_;
    CallHandler(*r, &context, &size);
    return 1u;
  });
  // The handler may have unregistered itself.
  if (auto* still = FindRegistered(dispatch_->periodic, handle); still != nullptr && still->event == event) ArmPeriodicTimer(handle);
}

// Takes the time in 100 ns units. The result is the growth of the running total while the clock
// advances, so one handler called three times counts as three.
unsigned SmmCore::AdvancePeriodicTimers(uint64_t elapsed) {
  const uint64_t before = periodic_calls_;
  machine_.Clock().Advance(elapsed * kNsPer100);
  return static_cast<unsigned>(periodic_calls_ - before);
}

// The message is checked, copied into SMRAM, handled there and copied back, so handlers work on
// the copy and not on the caller's buffer.
EFI_STATUS SmmCore::Communicate(EFI_PHYSICAL_ADDRESS buffer, UINTN* size) {
  if (buffer == 0 || size == nullptr) return EFI_INVALID_PARAMETER;
  if (machine_.InSmm()) return EFI_NOT_READY;  // the SMRAM copy belongs to the SMI being served
  // Covers the whole range before its first byte is read; the answer written later is never longer
  // than this range.
  if (!IsOrdinaryMemory(machine_, buffer, *size)) return EFI_ACCESS_DENIED;
  const uint64_t header_size = SMM_COMMUNICATE_HEADER_SIZE;
  // Also keeps the subtraction in the next length check from wrapping below zero.
  if (*size < header_size) return EFI_BAD_BUFFER_SIZE;
  // The header is read once, from the caller's memory; only the copy is used.
  EFI_GUID type;
  UINT64 message_length = 0;
  machine_.ReadPhys(buffer, &type, sizeof type);
  machine_.ReadPhys(buffer + sizeof type, &message_length, sizeof message_length);
  // Written as a subtraction because header_size + message_length could overflow for a huge
  // length.
  if (message_length > *size - header_size) return EFI_BAD_BUFFER_SIZE;
  // The message fits the caller's buffer but not the SMRAM copy, so the caller is told the largest
  // total size, header included.
  if (message_length > kCommunicationBufferSize - header_size) {
    *size = kCommunicationBufferSize;
    return EFI_BAD_BUFFER_SIZE;
  }
  const uint64_t copy = machine_.SmramBase() + kCommunicationBufferOffset;
  std::vector<uint8_t> bytes(header_size + message_length);
  machine_.ReadPhys(buffer, bytes.data(), bytes.size());
  // Puts the checked length into the copy, whatever the second read of the buffer brought in.
  std::memcpy(bytes.data() + sizeof type, &message_length, sizeof message_length);
  machine_.WritePhys(copy, bytes.data(), bytes.size());

  machine_.EnterSmm();
  // The handler may change this length, so message_length is kept apart as the upper limit for the
  // answer.
  UINTN handler_length = message_length;
  EFI_STATUS status = EFI_NOT_READY;
  RunInSmi([&](unsigned) {
    // Handlers see only the data after the header; the type comes from the local variable.
    status = SmmCoreSmiManage(&type, nullptr, HostPointer(copy + header_size), &handler_length);
    return 1u;
  });
  machine_.LeaveSmm();

  // An answer can shrink but not grow: if 0x100 bytes came in and the handler reports 0x200, 0x100
  // are returned.
  const UINT64 answer_length = handler_length < message_length ? handler_length : message_length;
  // Written before the copy is read back, so the caller's header shows the length of the answer.
  machine_.WritePhys(copy + sizeof type, &answer_length, sizeof answer_length);
  bytes.resize(header_size + answer_length);
  machine_.ReadPhys(copy, bytes.data(), bytes.size());
  // Done whatever the status, so the caller's buffer and size are updated even when the handler
  // reports an error.
  machine_.WritePhys(buffer, bytes.data(), bytes.size());
  *size = bytes.size();
  return status;
}

}  // namespace sim::smm
