/*
 * Sets up and tears down the core: it builds the firmware tables, installs the platform protocols
 * and connects the machine's software SMIs to OnSoftwareSmi. The tables hold raw pointers into
 * vectors owned by the core, so those vectors must not reallocate once published. Configuration
 * table changes go through InstallTable, after which the wrappers refresh the count and pointer
 * that modules read. Creating a core makes it current, and destroying it brings back the one
 * before.
 */
#include "sim/smm/SmmCore.h"

#include <cstring>
#include <stdexcept>

#include "sim/smm/CoreInternal.h"
#include "uefi/SharedGuids.h"

namespace sim::smm {

namespace {
SmmCore* g_current = nullptr;
}  // namespace

SmmCore* SmmCore::Current() { return g_current; }

SmmCore::SmmCore(Machine& machine, const SmmCoreConfig& config)
    : machine_(machine),
      config_(config),
      smram_pool_(machine.SmramBase() + kSmramReservedSize, machine.SmramSize() - kSmramReservedSize),
      boot_pool_(layout::kBootPoolBase, layout::kBootPoolSize),
      reserved_pool_(layout::kReservedMemoryBase, layout::kReservedMemorySize),
      dispatch_(std::make_unique<Dispatch>()),
      events_(std::make_unique<Events>()) {
  // The pool's length was already computed above and has wrapped if SMRAM is too small. Throwing
  // here comes before anything allocates from it and before g_current changes.
  if (machine.SmramSize() <= kSmramReservedSize) throw std::invalid_argument("SMM core: SMRAM too small");
  previous_ = g_current;
  // Set before the tables and protocols are built, so that code reached from there finds this core
  // through Current().
  g_current = this;
  BuildTables();
  FillDispatchProtocols(*dispatch_);
  FillPlatformProtocols(*dispatch_);
  InstallPlatformProtocols();
  machine_.SetSmiSink([this](uint8_t command) { OnSoftwareSmi(command); });
}

SmmCore::~SmmCore() {
  // Pending clock events go first, so that none fires into a core being taken apart. The modules
  // are unloaded while this core is still current.
  for (uint64_t event : clock_events_) machine_.Clock().Cancel(event);
  UnloadAll();
  machine_.SetSmiSink(nullptr);
  // Cores must be destroyed in the reverse order of their creation, or this brings back a pointer
  // to a core that is gone.
  g_current = previous_;
}

void SmmCore::BuildTables() {
  FillBootServices(boot_services_);
  FillRuntimeServices(runtime_services_);
  FillRuntimeServices(smm_runtime_services_);
  FillSmst(smst_);

  system_table_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  system_table_.Hdr.Revision = EFI_SPECIFICATION_REVISION;
  system_table_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  system_table_.FirmwareVendor = const_cast<CHAR16*>(u"Zelk simulated board");
  system_table_.FirmwareRevision = 0x00010000;
  system_table_.RuntimeServices = &runtime_services_;
  system_table_.BootServices = &boot_services_;

  const unsigned cpus = machine_.Processor().LogicalCount();
  save_states_.resize(cpus);
  save_state_sizes_.assign(cpus, sizeof(SaveState));
  save_state_pointers_.resize(cpus);
  // Points at the elements themselves, so save_states_ must keep its size from here on.
  for (unsigned i = 0; i < cpus; ++i) save_state_pointers_[i] = &save_states_[i];
  smst_.NumberOfCpus = cpus;
  smst_.CpuSaveStateSize = save_state_sizes_.data();
  smst_.CpuSaveState = save_state_pointers_.data();

  // Room for every entry the platform will publish, so that the table
  // pointers modules hold stay valid as entries are added.
  system_config_.reserve(64);
  smm_config_.reserve(64);
  // Has to follow the reserve: InstallTable refuses to grow a vector, and one without capacity
  // counts as full.
  if (config_.smm_runtime_services) InstallSmmConfigurationTable(gSmmRuntimeServicesTableGuid, &smm_runtime_services_);
}

namespace {

// A table pointer replaces the entry with the same GUID or adds a new one; null removes the entry.
// Removal moves the later entries down one place, so an entry's position is not a lasting
// reference.
EFI_STATUS InstallTable(std::vector<EFI_CONFIGURATION_TABLE>& tables, const EFI_GUID& guid, void* table) {
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    if (!SameGuid(it->VendorGuid, guid)) continue;
    if (table)
      it->VendorTable = table;
    else
      tables.erase(it);
    return EFI_SUCCESS;
  }
  if (!table) return EFI_NOT_FOUND;
  // Refuses at full capacity, because growing would move the array under the modules.
  if (tables.size() == tables.capacity()) return EFI_OUT_OF_RESOURCES;
  tables.push_back({guid, table});
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS SmmCore::InstallSystemConfigurationTable(const EFI_GUID& guid, void* table) {
  const EFI_STATUS status = InstallTable(system_config_, guid, table);
  // Refreshed whatever the status, as a failed call leaves the vector unchanged.
  system_table_.NumberOfTableEntries = system_config_.size();
  system_table_.ConfigurationTable = system_config_.data();
  return status;
}

EFI_STATUS SmmCore::InstallSmmConfigurationTable(const EFI_GUID& guid, void* table) {
  const EFI_STATUS status = InstallTable(smm_config_, guid, table);
  smst_.NumberOfTableEntries = smm_config_.size();
  smst_.SmmConfigurationTable = smm_config_.data();
  return status;
}

void* SmmCore::FindSmmConfigurationTable(const EFI_GUID& guid) const {
  for (const auto& entry : smm_config_)
    if (SameGuid(entry.VendorGuid, guid)) return entry.VendorTable;
  // Null clearly means no entry, since InstallTable does not store null tables.
  return nullptr;
}

void SmmCore::PublishHobList() {
  // The former copy is freed first, so a list pointer taken before this call must not be used
  // after it.
  if (hob_list_) boot_pool_.FreePool(PhysicalAddress(hob_list_));
  // Two passes: the hand-off HOB records the list's own end address.
  const size_t size = hobs_.Build(0).size();
  // Sized by the first pass, so the list must come out equally long whatever address it is built
  // for.
  const uint64_t pa = boot_pool_.Allocate(size, 8, false);
  if (!pa) throw std::runtime_error("SMM core: no boot-services pool for the HOB list");
  const std::vector<uint8_t> list = hobs_.Build(pa);
  std::memcpy(HostPointer(pa), list.data(), list.size());
  hob_list_ = HostPointer(pa);
  InstallSystemConfigurationTable(gEfiHobListGuid, hob_list_);
  hob_list_published_ = true;
}

// The split must match the range given to smram_pool_ in the constructor. With 8 MB of SMRAM the
// first descriptor covers 0x100000 bytes, marked allocated, and the second the other 0x700000.
std::vector<EFI_SMRAM_DESCRIPTOR> SmmCore::SmramMap() const {
  const uint64_t base = machine_.SmramBase();
  const uint64_t state = EFI_SMRAM_CLOSED | EFI_SMRAM_LOCKED | EFI_CACHEABLE;
  return {
      {base, base, kSmramReservedSize, state | EFI_ALLOCATED},
      {base + kSmramReservedSize, base + kSmramReservedSize, machine_.SmramSize() - kSmramReservedSize, state},
  };
}

uint64_t SmmCore::Pcd(uint32_t token) const {
  auto it = pcds_.find(token);
  // A token that was never set reads as 0, just like one set to 0, and the lookup does not add it.
  return it == pcds_.end() ? 0 : it->second;
}

void SmmCore::RecordStatusCode(bool smm, uint32_t type, uint32_t value, uint32_t instance) {
  // Stamped with the machine's clock, so the times are simulated and not the host's.
  status_codes_.push_back({smm, type, value, instance, machine_.Clock().Nanoseconds()});
}

}  // namespace sim::smm
