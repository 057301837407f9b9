/*
 * Keeps installed interfaces in a list in install order and answers lookups by walking it, so the
 * first match is the oldest install still present. Install adds an entry, then queues the handle
 * on each registration for that GUID and runs its callback; Locate and LocateHandle later take
 * handles from that queue. Uninstall leaves the queues alone, so a queued handle may no longer
 * carry the protocol when it is read.
 */
#include "sim/smm/ProtocolDatabase.h"

#include <algorithm>
#include <cstring>

namespace sim::smm {

bool SameGuid(const EFI_GUID& a, const EFI_GUID& b) { return std::memcmp(&a, &b, sizeof(EFI_GUID)) == 0; }

// The handle is the heap address of the new number, so it stays the same when the vector grows.
// Nothing removes a number, so a handle stays valid for the table's lifetime and its address is
// not handed out twice.
EFI_HANDLE HandleTable::Create() {
  handles_.push_back(std::make_unique<uint64_t>(handles_.size()));
  return handles_.back().get();
}

bool HandleTable::Valid(EFI_HANDLE handle) const {
  // Compares addresses without reading through the handle, so a stray pointer just gives false.
  return std::any_of(handles_.begin(), handles_.end(), [&](const auto& h) { return h.get() == handle; });
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* protocol, void* interface) {
  if (!handle || !protocol) return EFI_INVALID_PARAMETER;
  // An injected failure is used up by the first install of its GUID. It comes before the handle
  // checks, so a failed install creates no handle, adds no entry and notifies nobody.
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (SameGuid(it->first, *protocol)) {
      const EFI_STATUS status = it->second;
      failures_.erase(it);
      return status;
    }
  }
  if (*handle == nullptr) {
    *handle = handles_.Create();
  } else {
    if (!handles_.Valid(*handle)) return EFI_INVALID_PARAMETER;
    for (const auto& e : entries_)
      if (e.handle == *handle && SameGuid(e.protocol, *protocol)) return EFI_INVALID_PARAMETER;
  }
  entries_.push_back({*handle, *protocol, interface});
  // Notifications may install more protocols: walk a snapshot by index.
  const EFI_HANDLE installed = *handle;
  for (size_t i = 0; i < registrations_.size(); ++i) {
    Registration* r = registrations_[i].get();
    if (!SameGuid(r->protocol, *protocol)) continue;
    // Queued even when there is no callback, which lets a caller poll with Locate or LocateHandle
    // instead.
    r->pending.push_back(installed);
    if (r->notify) {
      // Calls a copy, because the callback may unregister itself and so destroy the registration
      // that holds the original.
      Notify notify = r->notify;
      notify(*protocol, interface, installed);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface) {
  if (!protocol) return EFI_INVALID_PARAMETER;
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->handle == handle && SameGuid(it->protocol, *protocol) && it->interface == interface) {
      entries_.erase(it);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS ProtocolDatabase::Reinstall(EFI_HANDLE handle, const EFI_GUID* protocol, void* old_interface,
                                       void* new_interface) {
  // All of handle, GUID and old interface must match, or nothing changes. The new interface goes
  // in as a fresh install: it moves to the end of the lookup order and the registrations are
  // notified again.
  const EFI_STATUS status = Uninstall(handle, protocol, old_interface);
  if (EFI_ERROR(status)) return status;
  EFI_HANDLE h = handle;
  return Install(&h, protocol, new_interface);
}

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) const {
  if (!protocol || !interface) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  for (const auto& e : entries_) {
    if (e.handle == handle && SameGuid(e.protocol, *protocol)) {
      *interface = e.interface;
      return EFI_SUCCESS;
    }
  }
  // Tells a known handle that lacks the protocol from a handle the table never made.
  return handles_.Valid(handle) ? EFI_UNSUPPORTED : EFI_INVALID_PARAMETER;
}

EFI_STATUS ProtocolDatabase::Locate(const EFI_GUID* protocol, void* registration, void** interface) {
  if (!protocol || !interface) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration) {
    for (auto& r : registrations_) {
      if (r.get() != registration) continue;
      // Skips handles that lost the protocol since they were queued. With A and B pending and A
      // uninstalled, one call drops A and returns B's interface; the next finds the queue empty.
      while (!r->pending.empty()) {
        const EFI_HANDLE handle = r->pending.front();
        r->pending.pop_front();
        if (HandleProtocol(handle, protocol, interface) == EFI_SUCCESS) return EFI_SUCCESS;
      }
      return EFI_NOT_FOUND;
    }
    return EFI_NOT_FOUND;
  }
  for (const auto& e : entries_) {
    if (SameGuid(e.protocol, *protocol)) {
      *interface = e.interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID& protocol) const {
  std::vector<EFI_HANDLE> out;
  for (const auto& e : entries_)
    if (SameGuid(e.protocol, protocol) && std::find(out.begin(), out.end(), e.handle) == out.end())
      out.push_back(e.handle);
  return out;
}

// The pointers lead into entries_, so they hold only until the next install or removal.
std::vector<const EFI_GUID*> ProtocolDatabase::ProtocolsOn(EFI_HANDLE handle) const {
  std::vector<const EFI_GUID*> out;
  for (const auto& e : entries_)
    if (e.handle == handle) out.push_back(&e.protocol);
  return out;
}

EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* protocol, void* key,
                                          UINTN* size, EFI_HANDLE* buffer) {
  if (!size) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  switch (type) {
    case AllHandles:
      // Lists handles through their entries, so one whose last protocol was uninstalled does not
      // appear, though it is still valid.
      for (const auto& e : entries_)
        if (std::find(found.begin(), found.end(), e.handle) == found.end()) found.push_back(e.handle);
      break;
    case ByProtocol:
      if (!protocol) return EFI_INVALID_PARAMETER;
      found = HandlesWith(*protocol);
      break;
    case ByRegisterNotify: {
      auto it = std::find_if(registrations_.begin(), registrations_.end(),
                             [&](const auto& r) { return r.get() == key; });
      if (it == registrations_.end()) return EFI_INVALID_PARAMETER;
      if (!(*it)->pending.empty()) {
        found.push_back((*it)->pending.front());
        // The handle leaves the queue only when the caller's size has room for it, so a size query
        // with 0 does not lose the notification.
        if (*size >= sizeof(EFI_HANDLE)) (*it)->pending.pop_front();
      }
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  if (found.empty()) return EFI_NOT_FOUND;
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  // Reports the size needed and copies nothing. With 8-byte handles, three matches and a size of
  // 16 give back 24 for the caller's second try.
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (!buffer) return EFI_INVALID_PARAMETER;
  *size = needed;
  std::copy(found.begin(), found.end(), buffer);
  return EFI_SUCCESS;
}

void* ProtocolDatabase::RegisterNotify(const EFI_GUID& protocol, Notify notify, const void* owner) {
  // The key is the address of the registration itself, which stays put as the vector grows. The
  // queue starts empty, so earlier installs are not reported.
  registrations_.push_back(std::make_unique<Registration>(Registration{protocol, std::move(notify), {}, owner}));
  return registrations_.back().get();
}

void ProtocolDatabase::DropOwned(const std::function<bool(const void* address)>& owned) {
  std::erase_if(entries_, [&](const Entry& e) { return owned(e.interface); });
  // A registration without an owner cannot be tied to a module and is kept.
  std::erase_if(registrations_, [&](const auto& r) { return r->owner != nullptr && owned(r->owner); });
}

bool ProtocolDatabase::UnregisterNotify(void* registration) {
  for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
    if (it->get() == registration) {
      registrations_.erase(it);
      return true;
    }
  }
  return false;
}

void ProtocolDatabase::FailNextInstall(const EFI_GUID& protocol, EFI_STATUS status) {
  // Several failures for one GUID are served in the order they were added, one per install.
  failures_.emplace_back(protocol, status);
}

}  // namespace sim::smm
