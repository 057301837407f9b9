// Our PI/SMM core over a sim::Machine. It owns the tables a firmware module
// is started with (system table, boot and runtime services, SMST), the two
// protocol databases, SMM pool and pages in SMRAM, boot-services pool and
// pages, the HOB list, the platform protocols (SMM Base2, SMM Access2, PCD,
// status codes, buffer validation, SMM CPU) and the child dispatchers
// (software SMI, Sx, USB, GPI, periodic timer). Modules are .so images
// started through ModuleEntry; see docs/smm-core.md.
//
// One core at a time is current (SmmCore::Current()): the EFIAPI services
// and the firmware primitives act on it and on its machine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/smm/HobListBuilder.h"
#include "sim/smm/ProtocolDatabase.h"
#include "sim/smm/RegionAllocator.h"
#include "uefi/SmmAccess2.h"
#include "uefi/SmmCpu.h"
#include "uefi/SmmSxDispatch2.h"
#include "uefi/SmmSystemTable.h"
#include "uefi/SmmUsbDispatch2.h"

namespace sim::smm {

struct SmmCoreConfig {
  bool pcd_protocols = true;           // both PCD protocols (halt display on)
  bool buffer_validation = true;       // SMM buffer-validation service
  bool smm_status_code = true;         // SMM status-code protocol
  bool runtime_status_code = true;     // runtime status-code protocol (boot services)
  bool smm_runtime_services = true;    // SMST configuration table entry 395C33FE-...
  bool smm_base2 = true;               // EFI_SMM_BASE2_PROTOCOL
  bool smm_access2 = true;             // EFI_SMM_ACCESS2_PROTOCOL
  bool in_smm = true;                  // what EFI_SMM_BASE2_PROTOCOL.InSmm answers
  bool acpi_sdt = true;                // EFI_ACPI_SDT_PROTOCOL (the machine's ACPI tables)
};

struct StatusCodeRecord {
  bool smm;  // through the SMM protocol (else the runtime one)
  uint32_t type;
  uint32_t value;
  uint32_t instance;
  uint64_t time_ns;
};

// Register file of one processor's SMM save state, by PI register id.
struct SaveState {
  std::map<uint32_t, uint64_t> registers;
  bool has_io = false;
  EFI_SMM_SAVE_STATE_IO_INFO io{};
};

// Firmware that stopped its processor: a halt (0xDEAD on port 0xE0, the code
// on port 0x80, and no debug agent answering the halt display's query) or a
// reset request (a write to port 0xCF9 with bit 2 set). Code never returns
// from either; the core takes the processor back (see CallFirmware).
struct FirmwareStop {
  enum Kind : uint8_t { kHalt, kReset };
  Kind kind = kHalt;
  std::string module;  // the loaded module whose code was running ("" for none)
  uint32_t code = 0;   // the halt code, or the byte written to port 0xCF9
  bool in_smi = false;
  uint64_t time_ns = 0;
};

struct LoadedModule {
  std::string name;
  std::string path;
  void* library = nullptr;
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = EFI_NOT_STARTED;
  bool resident = false;  // entry returned a non-error status
  bool stopped = false;   // its entry halted or reset (status EFI_ABORTED); see `stop`
  FirmwareStop stop;
  const void* base = nullptr;  // load address of the image
};

class SmmCore {
 public:
  explicit SmmCore(Machine& machine, const SmmCoreConfig& config = SmmCoreConfig());
  ~SmmCore();
  SmmCore(const SmmCore&) = delete;
  SmmCore& operator=(const SmmCore&) = delete;

  static SmmCore* Current();
  Machine& machine() { return machine_; }
  const SmmCoreConfig& config() const { return config_; }

  // --- Modules ---------------------------------------------------------------
  // A module name ("Brevane") resolves to <module dir>/<name>.so, where the
  // module dir is $BOARD_MODULE_DIR or the build tree's modules/ folder; a
  // text with a '/' is a path. Returns the entry status, EFI_NOT_FOUND when
  // the image cannot be loaded, EFI_LOAD_ERROR when it has no ModuleEntry,
  // EFI_ALREADY_STARTED when the same image is loaded already.
  EFI_STATUS LoadModule(const std::string& name_or_path);
  // Starts modules in the given order; every one is started whatever the
  // previous results were.
  std::vector<EFI_STATUS> StartModules(const std::vector<std::string>& names);
  const std::vector<LoadedModule>& Modules() const { return modules_; }
  // Drops every handler and protocol the modules registered, then dlcloses
  // them (last loaded first). The core stays usable.
  void UnloadAll();
  static std::string ModuleDirectory();
  static std::string ModulePath(const std::string& name_or_path);

  // --- Tables ------------------------------------------------------------------
  EFI_SYSTEM_TABLE* SystemTable() { return &system_table_; }
  EFI_BOOT_SERVICES* BootServices() { return &boot_services_; }
  EFI_RUNTIME_SERVICES* RuntimeServices() { return &runtime_services_; }
  EFI_RUNTIME_SERVICES* SmmRuntimeServices() { return &smm_runtime_services_; }
  EFI_SMM_SYSTEM_TABLE2* Smst() { return &smst_; }
  EFI_STATUS InstallSystemConfigurationTable(const EFI_GUID& guid, void* table);
  EFI_STATUS InstallSmmConfigurationTable(const EFI_GUID& guid, void* table);
  void* FindSmmConfigurationTable(const EFI_GUID& guid) const;

  // The HOB list is copied into boot-services memory and published when the
  // first module starts (or with PublishHobList, again after changes).
  HobListBuilder& Hobs() { return hobs_; }
  void PublishHobList();
  void* HobList() const { return hob_list_; }

  // --- Memory --------------------------------------------------------------------
  RegionAllocator& SmramPool() { return smram_pool_; }
  RegionAllocator& BootPool() { return boot_pool_; }
  // Boot-services pool and pages of EfiReservedMemoryType come from the
  // machine's reserved memory (layout::kReservedMemoryBase), which the OS
  // side cannot map.
  RegionAllocator& ReservedPool() { return reserved_pool_; }
  // Platform flash protocol: how many DeviceWriteEnable calls are open.
  static unsigned FlashWriteEnables();
  void* HostPointer(uint64_t pa) { return machine_.RamBase() + pa; }
  uint64_t PhysicalAddress(const void* p) const {
    return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(machine_.RamBase());
  }
  // The SMRAM map Access2 reports: the core's own reserved first part, then the pool.
  std::vector<EFI_SMRAM_DESCRIPTOR> SmramMap() const;
  static constexpr uint64_t kSmramReservedSize = 0x100000;
  // Where, inside the reserved part, the software-SMI dispatcher keeps the handler's context.
  static constexpr uint64_t kSwContextOffset = 0xF000;

  // --- Protocols -----------------------------------------------------------------
  ProtocolDatabase& SmmProtocols() { return smm_db_; }
  ProtocolDatabase& BootProtocols() { return boot_db_; }
  void SetPcd(uint32_t token, uint64_t value) { pcds_[token] = value; }
  uint64_t Pcd(uint32_t token) const;
  const std::vector<StatusCodeRecord>& StatusCodes() const { return status_codes_; }
  void RecordStatusCode(bool smm, uint32_t type, uint32_t value, uint32_t instance);

  // --- Calls into firmware -----------------------------------------------------
  // Every call from the core (or a test) into module code goes through
  // here: `code` is the firmware function (it names the module), `fn` makes
  // the call. When the processor stops inside (halt or reset, FirmwareStop),
  // the core takes it back at the innermost such call: a jump back to this
  // frame, across only the firmware's frames and the primitive that saw the
  // stop, none of which owns anything. TPL and the current processor are
  // restored there; the SMI (if any) then returns normally, which leaves SMM.
  // Until the outermost call ends, every further firmware call is refused
  // and every hardware access of firmware code jumps to the next call out.
  // Returns true when the firmware returned and its processor did not stop.
  // A stop outside any call aborts the process with a message.
  template <typename Fn>
  bool CallFirmware(const void* code, Fn&& fn) {
    using Callable = std::remove_reference_t<Fn>;
    return RunFirmware(code, [](void* f) { (*static_cast<Callable*>(f))(); }, const_cast<void*>(static_cast<const void*>(&fn)));
  }
  const std::vector<FirmwareStop>& Stops() const { return stops_; }
  // Rotating display writes a halted module may make before the core takes
  // the processor back (tests of the halt display); 0 = at the halt.
  unsigned halt_display_writes = 0;
  // Internal: the firmware primitives report what firmware code does.
  void FirmwareAccess();                                 // jumps out while stopping
  void FirmwarePortWrite(uint16_t port, uint32_t value);  // may not return
  bool DebugAgentQuery();                                 // may not return

  // --- Processor state the firmware primitives read --------------------------
  uint64_t cr4 = 0;
  bool debug_agent = false;  // answers the halt display's CPUID query

  // --- SMIs ------------------------------------------------------------------------
  // Firmware outside this system (the board's stand-in handlers) serves the
  // software SMIs no registered handler took: the core calls this with the
  // command byte, inside the same SMI, before the registers go back.
  void SetFallbackSmiHandler(std::function<void(uint8_t command)> handler) { fallback_smi_ = std::move(handler); }
  SaveState& CpuSaveState(unsigned cpu) { return save_states_.at(cpu); }
  // The SMM communication path. `buffer` is the physical address of a
  // buffer of *size bytes that starts with an EFI_SMM_COMMUNICATE_HEADER.
  // The whole buffer must be ordinary memory (sim/machine/PhysRange.h),
  // else EFI_ACCESS_DENIED and no handler runs; a size below the header or
  // a MessageLength beyond the buffer (or beyond the core's SMRAM copy,
  // kCommunicationBufferSize) is EFI_BAD_BUFFER_SIZE. The header and
  // message are copied into SMRAM; the handlers registered with
  // SmiHandlerRegister for HeaderGuid run on that copy (CommBuffer = its
  // Data, CommBufferSize = its MessageLength); then the header with the
  // handler's MessageLength (at most the one sent) and the message go back,
  // and *size becomes header + MessageLength. Returns the SmiManage status
  // (EFI_NOT_FOUND without a handler), EFI_NOT_READY inside an SMI.
  EFI_STATUS Communicate(EFI_PHYSICAL_ADDRESS buffer, UINTN* size);
  static constexpr uint64_t kCommunicationBufferOffset = 0x80000;  // in the core's reserved SMRAM
  static constexpr uint64_t kCommunicationBufferSize = 0x80000;
  // Child dispatchers: raise one event; returns how many handlers ran.
  unsigned RaiseSx(EFI_SLEEP_TYPE type, EFI_SLEEP_PHASE phase);
  unsigned RaiseUsb(EFI_USB_SMI_TYPE type, const EFI_DEVICE_PATH_PROTOCOL* device = nullptr);
  unsigned RaiseGpi(UINTN gpi);
  // Periodic-timer SMIs are events on the machine's clock: a handler runs
  // at the first SmiTickInterval boundary at which its Period has passed
  // since its last call (or its registration), with ElapsedTime = the time
  // since then; ticks that fall due while an SMI is being served are
  // missed (the handler runs at the next tick boundary after it). Moves the clock on by `elapsed` (100 ns units);
  // returns how many periodic handler calls ran meanwhile.
  unsigned AdvancePeriodicTimers(uint64_t elapsed);
  // Internal: arms or disarms a registered periodic handler's clock event.
  void ArmPeriodicTimer(EFI_HANDLE handle);
  void DisarmPeriodicTimer(EFI_HANDLE handle);
  static constexpr UINT64 kPeriodicIntervals[] = {640000, 320000, 160000, 80000, 15000};

  // Internal: EFIAPI services reach the core's state through these.
  struct Dispatch;
  Dispatch& dispatch() { return *dispatch_; }
  struct Events;
  Events& events() { return *events_; }

 private:
  friend struct CoreAccess;
  void OnPeriodicTick(EFI_HANDLE handle, uint64_t event);
  void SchedulePeriodicTick(EFI_HANDLE handle, uint64_t at_ns);
  std::vector<uint64_t> clock_events_;  // periodic events pending on the machine's clock
  uint64_t periodic_calls_ = 0;
  void BuildTables();
  void InstallPlatformProtocols();
  void OnSoftwareSmi(uint8_t command);
  struct FirmwareFrame;
  bool RunFirmware(const void* code, void (*thunk)(void*), void* fn);
  [[noreturn]] void Stop(FirmwareStop::Kind kind, uint32_t code);
  std::string ModuleNameOf(const void* address) const;
  void DropModuleRegistrations(const LoadedModule& module);
  template <typename Fn>
  unsigned RunInSmi(Fn&& fn);
  template <typename Fn>
  unsigned RaiseSmi(Fn&& fn);

  Machine& machine_;
  SmmCoreConfig config_;
  SmmCore* previous_ = nullptr;

  HandleTable handles_;
  ProtocolDatabase smm_db_{handles_};
  ProtocolDatabase boot_db_{handles_};
  RegionAllocator smram_pool_;
  RegionAllocator boot_pool_;
  RegionAllocator reserved_pool_;
  HobListBuilder hobs_;
  void* hob_list_ = nullptr;
  bool hob_list_published_ = false;

  EFI_SYSTEM_TABLE system_table_{};
  EFI_BOOT_SERVICES boot_services_{};
  EFI_RUNTIME_SERVICES runtime_services_{};
  EFI_RUNTIME_SERVICES smm_runtime_services_{};
  EFI_SMM_SYSTEM_TABLE2 smst_{};
  std::vector<EFI_CONFIGURATION_TABLE> system_config_;
  std::vector<EFI_CONFIGURATION_TABLE> smm_config_;
  std::vector<UINTN> save_state_sizes_;
  std::vector<void*> save_state_pointers_;
  std::vector<SaveState> save_states_;

  std::map<uint32_t, uint64_t> pcds_;
  std::vector<StatusCodeRecord> status_codes_;
  std::vector<LoadedModule> modules_;
  std::unique_ptr<Dispatch> dispatch_;
  std::unique_ptr<Events> events_;
  std::function<void(uint8_t)> fallback_smi_;
  FirmwareFrame* frame_ = nullptr;  // innermost firmware call
  bool stopping_ = false;           // a stop is unwinding to the outermost call
  struct HaltWatch {
    bool display = false;  // 0xDEAD seen on port 0xE0
    bool coded = false;    // then the code on port 0x80
    bool looping = false;  // no debug agent answered: the display loop runs
    uint32_t code = 0;
    unsigned writes_left = 0;
  } halt_watch_;
  std::vector<FirmwareStop> stops_;
};

}  // namespace sim::smm
