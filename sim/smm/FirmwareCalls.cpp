// The halt escape: every call into module code runs inside a FirmwareFrame.
// When firmware stops its processor (the halt display with no debug agent,
// or a reset request), the primitive that saw it jumps back to the innermost
// frame. Between the frame's setjmp and that longjmp there are only the
// thunk, the firmware's own frames (freestanding code: no exceptions, nothing
// to unwind) and the primitive, so no C++ frame with a destructor is crossed;
// everything outside the frame returns normally and so leaves SMM.
#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "sim/smm/CoreInternal.h"

namespace sim::smm {

struct SmmCore::FirmwareFrame {
  std::jmp_buf escape;
  FirmwareFrame* previous;
  const void* code;
  EFI_TPL tpl;
  unsigned cpu;
};

namespace {

constexpr uint16_t kHaltSignature = 0xDEAD;
constexpr uint32_t kResetRequest = 0x04;  // port 0xCF9 bit 2

const void* ImageBase(const void* address) {
  Dl_info info{};
  return address != nullptr && dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

bool SmmCore::RunFirmware(const void* code, void (*thunk)(void*), void* fn) {
  static_assert(std::is_trivially_destructible_v<FirmwareFrame>);
  if (stopping_) return false;  // a stopped processor runs nothing more
  FirmwareFrame frame;
  frame.previous = frame_;
  frame.code = code;
  frame.tpl = events_->tpl;
  frame.cpu = machine_.Processor().Current();
  frame_ = &frame;
  if (setjmp(frame.escape) == 0) {
    thunk(fn);
  } else {
    // The landing point: the processor state the stopped code left behind
    // goes back to what it was when this call began.
    events_->tpl = frame.tpl;
    machine_.Processor().SetCurrent(frame.cpu);
    halt_watch_ = HaltWatch{};
  }
  frame_ = frame.previous;
  const bool returned = !stopping_;
  if (frame_ == nullptr) stopping_ = false;  // the outermost call has ended
  return returned;
}

void SmmCore::Stop(FirmwareStop::Kind kind, uint32_t code) {
  if (frame_ == nullptr) {
    std::fprintf(stderr, "SMM core: firmware %s (code 0x%08X) outside a firmware call\n",
                 kind == FirmwareStop::kHalt ? "halted" : "reset the machine", code);
    std::abort();
  }
  if (!stopping_) {
    stops_.push_back({kind, ModuleNameOf(frame_->code), code, machine_.InSmm(), machine_.Clock().Nanoseconds()});
    stopping_ = true;
  }
  std::longjmp(frame_->escape, 1);
}

void SmmCore::FirmwareAccess() {
  if (stopping_ && frame_ != nullptr) std::longjmp(frame_->escape, 1);
}

void SmmCore::FirmwarePortWrite(uint16_t port, uint32_t value) {
  HaltWatch& watch = halt_watch_;
  if (port == layout::kResetControlPort && (value & kResetRequest)) Stop(FirmwareStop::kReset, value);
  if (port == layout::kHaltDisplayPort && value == kHaltSignature) {
    watch = HaltWatch{};
    watch.display = true;
    return;
  }
  if (port != layout::kPostCodePort || !watch.display) return;
  if (!watch.coded) {
    watch.coded = true;
    watch.code = value;
  } else if (watch.looping && --watch.writes_left == 0) {
    Stop(FirmwareStop::kHalt, watch.code);
  }
}

bool SmmCore::DebugAgentQuery() {
  HaltWatch& watch = halt_watch_;
  if (debug_agent) {
    watch = HaltWatch{};  // the agent takes over; the code goes on
    return true;
  }
  if (watch.display && watch.coded) {
    if (halt_display_writes == 0) Stop(FirmwareStop::kHalt, watch.code);
    watch.looping = true;
    watch.writes_left = halt_display_writes;
  }
  return false;
}

std::string SmmCore::ModuleNameOf(const void* address) const {
  const void* base = ImageBase(address);
  if (base == nullptr) return "";
  for (const auto& module : modules_)
    if (module.base == base) return module.name;
  return "";
}

// A module that stopped in its entry is not resident: nothing may reach its
// code or data again. Its handlers, events, notifications, protocols and
// configuration-table entries that lie in its image go; the image stays
// mapped until UnloadAll (pointers to it may still be held elsewhere).
void SmmCore::DropModuleRegistrations(const LoadedModule& module) {
  auto in_image = [&](const void* address) { return module.base != nullptr && ImageBase(address) == module.base; };
  auto by_function = [&](auto& list) {
    auto& items = list.Items();
    std::erase_if(items, [&](const auto& r) { return in_image(reinterpret_cast<const void*>(r->function)); });
  };
  Dispatch& d = *dispatch_;
  by_function(d.sw);
  by_function(d.sx);
  by_function(d.usb);
  by_function(d.gpi);
  by_function(d.periodic);
  by_function(d.smi);
  auto& events = events_->list;
  for (auto it = events.begin(); it != events.end();) {
    if (in_image(reinterpret_cast<const void*>((*it)->function))) {
      for (void* registration : (*it)->registrations) boot_db_.UnregisterNotify(registration);
      it = events.erase(it);
    } else {
      ++it;
    }
  }
  smm_db_.DropOwned(in_image);
  boot_db_.DropOwned(in_image);
  auto drop_tables = [&](std::vector<EFI_CONFIGURATION_TABLE>& tables) {
    std::erase_if(tables, [&](const EFI_CONFIGURATION_TABLE& t) { return in_image(t.VendorTable); });
  };
  drop_tables(system_config_);
  drop_tables(smm_config_);
  system_table_.NumberOfTableEntries = system_config_.size();
  smst_.NumberOfTableEntries = smm_config_.size();
}

}  // namespace sim::smm
