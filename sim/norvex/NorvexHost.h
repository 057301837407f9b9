// The host framework stand-in: loads the plug-in image, plays the loader's
// process-attach call, receives its Register calls in order, and calls the
// registered describe/get/set entries with records it owns.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "os/include/WinApi.h"

namespace sim {

struct RegisteredItem {
  void* describe;
  void* get;
  void* set;
};

class NorvexHost {
 public:
  // The plug-in's loader entry (DllMain).
  using LoaderEntry = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

  NorvexHost() = default;
  ~NorvexHost();
  NorvexHost(const NorvexHost&) = delete;
  NorvexHost& operator=(const NorvexHost&) = delete;

  // dlopen + the process-attach call; false (see LastError) when the image
  // cannot be loaded or has no loader entry. Unloads a previous image first.
  bool Load(const char* plugin_path);
  // dlclose: the next Load starts the plug-in's state fresh.
  void Unload();
  bool Loaded() const { return image_ != nullptr; }

  // Makes this host the receiver of Register calls and calls entry with
  // process attach (reason 1). Load uses it; tests that link the plug-in's
  // code into their own program call it directly.
  BOOL Attach(LoaderEntry entry);

  const std::vector<RegisteredItem>& Items() const { return items_; }
  // Calls the item's entry with a record the size of the plug-in's
  // ITEM_DESCRIPTOR (describe) or ITEM_VALUE (get/set): 40 and 32 bytes in
  // the 32-bit build, larger in the 64-bit one, whose records hold native
  // pointers. An index past the registered items does nothing and Get/Set
  // return null.
  void Describe(size_t index, void* descriptor40);
  void* Get(size_t index, void* value32);
  void* Set(size_t index, void* value32);

  const std::string& LastError() const { return error_; }

  // The host that receives Register calls now, or null.
  static NorvexHost* Current();
  void Record(const RegisteredItem& item) { items_.push_back(item); }

 private:
  void* image_ = nullptr;
  std::vector<RegisteredItem> items_;
  std::string error_;
};

// The plug-in image of this build tree (libcorvane32.so).
const char* DefaultPluginPath();

}  // namespace sim
