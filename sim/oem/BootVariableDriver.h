// Stand-in for the boot-time variable driver that runs before Brevane and
// beside it (outside this system on the real board). It publishes
// "NvramMailBox" through the system table's GetVariable, keeps the store
// context with its copies of the non-volatile and volatile stores and the
// two-byte sync flag area in boot-services memory, and afterwards serves
// boot-time reads from those copies while the copies are trusted. Requests
// it cannot serve itself go to Brevane through the communication buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/variable_store/VariableInterfaces.h"
#include "sim/smm/SmmCore.h"

namespace sim::oem {

struct BootVariableDriverOptions {
  // Its non-volatile copy: size and first-record offset (must match Brevane's store
  // for the copies to be refreshed).
  uint64_t nv_size = 0x20000;
  uint64_t nv_records_offset = 0;
  uint64_t volatile_size = 0x10000;
  bool merge = false;          // ask Brevane to merge its non-volatile copy
  bool publish_mailbox = true; // without it Brevane fails to load
};

class BootVariableDriver {
 public:
  explicit BootVariableDriver(smm::SmmCore& core, const BootVariableDriverOptions& options = {});
  ~BootVariableDriver();
  BootVariableDriver(const BootVariableDriver&) = delete;
  BootVariableDriver& operator=(const BootVariableDriver&) = delete;

  // A variable written into its own copies before Brevane starts (its
  // volatile copy, or the non-volatile one).
  void Preload(const std::u16string& name, const EFI_GUID& guid, uint32_t attributes, const std::vector<uint8_t>& data);

  uint64_t ContextAddress() const { return context_; }
  uint8_t* SyncFlags();
  uint8_t* NvCopy();
  uint8_t* VolatileCopy();
  BOOT_STORE_CONTEXT* Context();
  bool ReadyCalled() const { return ready_calls_ != 0; }
  unsigned ReadyCalls() const { return ready_calls_; }

  // What the boot-time side reads from its copies (nothing when the copies
  // are marked untrusted or the variable is absent).
  std::optional<std::vector<uint8_t>> ReadCopy(const std::u16string& name, const EFI_GUID& guid);

  static BootVariableDriver* Current();
  static void EFIAPI ReadyFunction();

 private:
  smm::SmmCore& core_;
  BootVariableDriverOptions options_;
  uint64_t context_ = 0, sync_ = 0, nv_ = 0, volatile_ = 0;
  unsigned ready_calls_ = 0;
  EFI_GET_VARIABLE saved_get_ = nullptr;
  BootVariableDriver* previous_ = nullptr;
};

}  // namespace sim::oem
