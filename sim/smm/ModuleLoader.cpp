// Starting firmware modules: each is a shared object exporting
// "ModuleEntry" (EFI_IMAGE_ENTRY_POINT). It is opened with RTLD_LOCAL so that
// every module keeps its own copy of the runtime and its globals.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "sim/smm/CoreInternal.h"
#include "uefi/SharedGuids.h"

#ifndef BOARD_MODULE_DIR
#define BOARD_MODULE_DIR "modules"
#endif

namespace sim::smm {

namespace {

const void* ImageBase(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

std::string SmmCore::ModuleDirectory() {
  if (const char* dir = std::getenv("BOARD_MODULE_DIR"); dir && *dir) return dir;
  return BOARD_MODULE_DIR;
}

std::string SmmCore::ModulePath(const std::string& name_or_path) {
  if (name_or_path.find('/') != std::string::npos) return name_or_path;
  return ModuleDirectory() + "/" + name_or_path + ".so";
}

EFI_STATUS SmmCore::LoadModule(const std::string& name_or_path) {
  if (!hob_list_published_) PublishHobList();
  LoadedModule module;
  module.path = ModulePath(name_or_path);
  const size_t slash = module.path.find_last_of('/');
  module.name = module.path.substr(slash + 1);
  if (module.name.size() > 3 && module.name.compare(module.name.size() - 3, 3, ".so") == 0)
    module.name.resize(module.name.size() - 3);

  // One image, one module: a second dlopen would share the first's globals.
  for (const auto& loaded : modules_)
    if (loaded.path == module.path && loaded.library) return EFI_ALREADY_STARTED;

  module.library = dlopen(module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module.library) {
    std::fprintf(stderr, "SMM core: cannot load %s: %s\n", module.path.c_str(), dlerror());
    module.status = EFI_NOT_FOUND;
    modules_.push_back(module);
    return module.status;
  }
  auto entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(dlsym(module.library, "ModuleEntry"));
  if (!entry) {
    module.status = EFI_LOAD_ERROR;
    modules_.push_back(module);
    return module.status;
  }
  module.image = handles_.Create();
  module.base = ImageBase(reinterpret_cast<const void*>(entry));
  // Recorded before its entry runs, so that a stop inside names it.
  const size_t index = modules_.size();
  modules_.push_back(module);
  const size_t stops_before = stops_.size();
  EFI_STATUS status = EFI_NOT_STARTED;
  EFI_HANDLE image = module.image;
  const bool returned = CallFirmware(reinterpret_cast<const void*>(entry),
                                     [&status, entry, image, this] { status = entry(image, &system_table_); });
  LoadedModule& started = modules_[index];
  if (!returned) {
    // Halted or reset in its entry: not resident, and nothing of it is
    // reachable any more.
    started.status = EFI_ABORTED;
    started.stopped = true;
    if (stops_.size() > stops_before) started.stop = stops_.back();
    DropModuleRegistrations(started);
    return started.status;
  }
  // A module whose entry failed stays mapped (not resident) until UnloadAll,
  // so that a stale pointer it left behind cannot reach unmapped code.
  started.status = status;
  started.resident = !EFI_ERROR(status);
  return status;
}

std::vector<EFI_STATUS> SmmCore::StartModules(const std::vector<std::string>& names) {
  std::vector<EFI_STATUS> statuses;
  for (const auto& name : names) statuses.push_back(LoadModule(name));
  return statuses;
}

void SmmCore::UnloadAll() {
  // Nothing may call into an image after it is gone: drop handlers, events
  // and protocol databases first.
  dispatch_->Clear();
  events_->list.clear();
  smm_db_.Clear();
  boot_db_.Clear();
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
    if (it->library) dlclose(it->library);
  modules_.clear();
  // Back to the state of a fresh core: the platform's own protocols and
  // table entries only (the HOB list stays as built).
  FillRuntimeServices(runtime_services_);
  FillRuntimeServices(smm_runtime_services_);
  system_config_.clear();
  smm_config_.clear();
  if (hob_list_) InstallSystemConfigurationTable(gEfiHobListGuid, hob_list_);
  if (config_.smm_runtime_services) InstallSmmConfigurationTable(gSmmRuntimeServicesTableGuid, &smm_runtime_services_);
  InstallPlatformProtocols();
}

}  // namespace sim::smm
