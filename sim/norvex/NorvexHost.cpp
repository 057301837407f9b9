/*
 * Opens a plug-in image, runs its entry and collects the items it registers. The exported Register
 * gets no host argument, so it finds the host through g_current, which Attach sets before calling
 * the entry. The position of an item in items_ is the index that Describe, Get and Set take.
 */
#include "sim/norvex/NorvexHost.h"

#include <dlfcn.h>

#include "os/include/Norvex.h"

namespace sim {

namespace {

NorvexHost* g_current = nullptr;
constexpr DWORD kProcessAttach = 1;

// The entries' calling convention: one argument, the caller removes it.
using DescribeFn = void(CDECL*)(void*);
using ValueFn = void*(CDECL*)(void*);

}  // namespace

NorvexHost::~NorvexHost() {
  Unload();
  if (g_current == this) g_current = nullptr;
}

NorvexHost* NorvexHost::Current() { return g_current; }

BOOL NorvexHost::Attach(LoaderEntry entry) {
  items_.clear();
  g_current = this;
  return entry(nullptr, kProcessAttach, nullptr);
}

bool NorvexHost::Load(const char* plugin_path) {
  Unload();
  error_.clear();
  // RTLD_NOW makes an unresolved function fail here, with a text from dlerror, and not at some
  // later call.
  void* image = dlopen(plugin_path, RTLD_NOW | RTLD_LOCAL);
  if (image == nullptr) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : "dlopen failed";
    return false;
  }
  auto entry = reinterpret_cast<LoaderEntry>(dlsym(image, "DllMain"));
  if (entry == nullptr) {
    error_ = std::string(plugin_path) + ": no loader entry DllMain";
    dlclose(image);
    return false;
  }
  // Stored before Attach so that Unload can close the image if the entry refuses. Unload leaves
  // error_ alone, so the message survives it.
  image_ = image;
  if (Attach(entry) == 0) {
    error_ = std::string(plugin_path) + ": the loader entry refused process attach";
    Unload();
    return false;
  }
  return true;
}

void NorvexHost::Unload() {
  // The items hold addresses inside the image, so they must not outlive dlclose.
  items_.clear();
  if (image_ != nullptr) {
    dlclose(image_);
    image_ = nullptr;
  }
  if (g_current == this) g_current = nullptr;
}

void NorvexHost::Describe(size_t index, void* descriptor40) {
  if (index >= items_.size()) return;
  reinterpret_cast<DescribeFn>(items_[index].describe)(descriptor40);
}

void* NorvexHost::Get(size_t index, void* value32) {
  if (index >= items_.size()) return nullptr;
  return reinterpret_cast<ValueFn>(items_[index].get)(value32);
}

void* NorvexHost::Set(size_t index, void* value32) {
  if (index >= items_.size()) return nullptr;
  return reinterpret_cast<ValueFn>(items_[index].set)(value32);
}

const char* DefaultPluginPath() { return BOARD_PLUGIN_PATH; }

}  // namespace sim

// NORVEX's export: the plug-in calls it once per registered item during
// process attach. The result is ignored by the plug-in.
extern "C" BOARD_EXPORT BOOL WINAPI Register(void* describe, void* get, void* set) {
  sim::NorvexHost* host = sim::NorvexHost::Current();
  if (host == nullptr) return 0;
  host->Record({describe, get, set});
  return 1;
}
