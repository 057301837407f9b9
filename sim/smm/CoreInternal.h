// State of the SMM core that only its own service files use: registered
// dispatch handlers, the protocol instances it publishes, and boot-services
// events. Handles of registered handlers are the addresses of their records.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "sim/smm/SmmCore.h"
#include "uefi/AcpiSdt.h"
#include "uefi/BufferValidation.h"
#include "uefi/Pcd.h"
#include "uefi/SmmAccess2.h"
#include "uefi/SmmBase2.h"
#include "uefi/SmmGpiDispatch2.h"
#include "uefi/SmmPeriodicTimerDispatch2.h"
#include "uefi/SmmSwDispatch2.h"
#include "uefi/StatusCode.h"

namespace sim::smm {

template <typename Context>
struct Registered {
  EFI_SMM_HANDLER_ENTRY_POINT2 function;
  Context context;
  // Periodic timer: virtual time of the last call (or of the registration)
  // and the clock event of the next one.
  uint64_t last_ns = 0;
  uint64_t event = 0;
};

// Handlers registered with one dispatcher, in registration order.
template <typename Context>
class HandlerList {
 public:
  EFI_HANDLE Add(EFI_SMM_HANDLER_ENTRY_POINT2 function, const Context& context) {
    items_.push_back(std::make_unique<Registered<Context>>(Registered<Context>{function, context}));
    return items_.back().get();
  }
  bool Remove(EFI_HANDLE handle) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& r) { return r.get() == handle; });
    if (it == items_.end()) return false;
    items_.erase(it);
    return true;
  }
  bool Contains(const void* handle) const {
    return std::any_of(items_.begin(), items_.end(), [&](const auto& r) { return r.get() == handle; });
  }
  // Handlers may unregister themselves or others while the list runs.
  template <typename Match, typename Call>
  unsigned Run(Match&& match, Call&& call) {
    std::vector<Registered<Context>*> snapshot;
    for (auto& r : items_) snapshot.push_back(r.get());
    unsigned ran = 0;
    for (auto* r : snapshot) {
      if (!Contains(r) || !match(*r)) continue;
      ++ran;
      if (call(*r)) break;
    }
    return ran;
  }
  std::vector<std::unique_ptr<Registered<Context>>>& Items() { return items_; }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<Registered<Context>>> items_;
};

struct GuidHandlerContext {
  bool root;
  EFI_GUID type;
};

struct SmmCore::Dispatch {
  HandlerList<EFI_SMM_SW_REGISTER_CONTEXT> sw;
  HandlerList<EFI_SMM_SX_REGISTER_CONTEXT> sx;
  HandlerList<EFI_SMM_USB_REGISTER_CONTEXT> usb;
  HandlerList<EFI_SMM_GPI_REGISTER_CONTEXT> gpi;
  HandlerList<EFI_SMM_PERIODIC_TIMER_REGISTER_CONTEXT> periodic;
  HandlerList<GuidHandlerContext> smi;

  EFI_SMM_SW_DISPATCH2_PROTOCOL sw_protocol{};
  EFI_SMM_SX_DISPATCH2_PROTOCOL sx_protocol{};
  EFI_SMM_USB_DISPATCH2_PROTOCOL usb_protocol{};
  EFI_SMM_GPI_DISPATCH2_PROTOCOL gpi_protocol{};
  EFI_SMM_PERIODIC_TIMER_DISPATCH2_PROTOCOL periodic_protocol{};
  EFI_SMM_CPU_PROTOCOL cpu_protocol{};

  EFI_SMM_BASE2_PROTOCOL base2{};
  EFI_SMM_ACCESS2_PROTOCOL access2{};
  PCD_PROTOCOL pcd{};
  EFI_PCD_PROTOCOL efi_pcd{};
  EFI_STATUS_CODE_PROTOCOL runtime_status_code{};
  EFI_SMM_STATUS_CODE_PROTOCOL smm_status_code{};
  SMM_BUFFER_VALIDATION_PROTOCOL buffer_validation{};
  EFI_ACPI_SDT_PROTOCOL acpi_sdt{};

  void Clear() {
    sw.Clear();
    sx.Clear();
    usb.Clear();
    gpi.Clear();
    periodic.Clear();
    smi.Clear();
  }
};

struct SmmCore::Events {
  struct Event {
    uint32_t type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY function;
    void* context;
    bool signaled = false;
    std::vector<void*> registrations;  // protocol notifications of this event
  };
  std::vector<std::unique_ptr<Event>> list;
  EFI_TPL tpl = TPL_APPLICATION;
  uint64_t monotonic = 0;

  Event* Find(EFI_EVENT handle) {
    for (auto& e : list)
      if (e.get() == handle) return e.get();
    return nullptr;
  }
};

// Fill the service tables and the protocol instances (one file each).
void FillBootServices(EFI_BOOT_SERVICES& table);
void FillRuntimeServices(EFI_RUNTIME_SERVICES& table);
void FillSmst(EFI_SMM_SYSTEM_TABLE2& table);
void FillDispatchProtocols(SmmCore::Dispatch& dispatch);
void FillPlatformProtocols(SmmCore::Dispatch& dispatch);
void FillAcpiSdtProtocol(EFI_ACPI_SDT_PROTOCOL& protocol);
// The platform flash protocols and the DXE services table (FlashProtocols.cpp).
void InstallFlashProtocols(SmmCore& core);

// SmiManage as the SMST offers it (the communication path and tests call it).
EFI_STATUS SmmCoreSmiManage(const EFI_GUID* type, const void* context, void* buffer, UINTN* size);

// The current core; the EFIAPI services are only called while one exists.
inline SmmCore& Core() { return *SmmCore::Current(); }

}  // namespace sim::smm
