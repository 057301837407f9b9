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
  module.status = entry(module.image, &system_table_);
  // A module whose entry failed stays mapped (not resident) until UnloadAll,
  // so that a stale pointer it left behind cannot reach unmapped code.
  module.resident = !EFI_ERROR(module.status);
  modules_.push_back(module);
  return module.status;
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
