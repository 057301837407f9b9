// A protocol database: handles carrying (GUID, interface) pairs, lookups in
// install order, and registrations that are told of every later install.
// The SMM core keeps two: the SMM one (SMST services) and the boot-time one
// (boot services). Handles come from one HandleTable shared by both.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "uefi/UefiTables.h"

namespace sim::smm {

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b);

class HandleTable {
 public:
  EFI_HANDLE Create();
  bool Valid(EFI_HANDLE handle) const;

 private:
  std::vector<std::unique_ptr<uint64_t>> handles_;
};

class ProtocolDatabase {
 public:
  using Notify = std::function<void(const EFI_GUID& protocol, void* interface, EFI_HANDLE handle)>;

  explicit ProtocolDatabase(HandleTable& handles) : handles_(handles) {}

  // *handle null: a new handle. EFI_INVALID_PARAMETER for an unknown handle
  // or a GUID the handle already carries.
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* protocol, void* interface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface);
  EFI_STATUS Reinstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* old_interface, void* new_interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) const;
  // With a registration: the next interface installed since the last call.
  EFI_STATUS Locate(const EFI_GUID* protocol, void* registration, void** interface);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key, UINTN* size,
                          EFI_HANDLE* buffer);
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;
  std::vector<const EFI_GUID*> ProtocolsOn(EFI_HANDLE handle) const;

  // Returns the registration key. `owner`: the firmware function behind the
  // notification (DropOwned finds it by that).
  void* RegisterNotify(const EFI_GUID& protocol, Notify notify, const void* owner = nullptr);
  bool UnregisterNotify(void* registration);

  // Forgets every entry and registration (the handles stay valid).
  void Clear() {
    entries_.clear();
    registrations_.clear();
    failures_.clear();
  }

  // Forgets the interfaces and the registrations' owners `owned` says yes to
  // (the core drops what a stopped module left behind).
  void DropOwned(const std::function<bool(const void* address)>& owned);

  // Fault injection for tests: the next install of this GUID fails with `status`.
  void FailNextInstall(const EFI_GUID& protocol, EFI_STATUS status);

 private:
  struct Entry {
    EFI_HANDLE handle;
    EFI_GUID protocol;
    void* interface;
  };
  struct Registration {
    EFI_GUID protocol;
    Notify notify;
    std::deque<EFI_HANDLE> pending;
    const void* owner = nullptr;
  };

  HandleTable& handles_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  std::vector<std::pair<EFI_GUID, EFI_STATUS>> failures_;
};

}  // namespace sim::smm
