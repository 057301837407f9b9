// The firmware's flash and variable SMI handlers for the OS-side update
// library, on the SMM core:
//   0x20 begin (writes enabled), 0x21 "ClearNV" request, 0x22 erase,
//   0x23 write, 0x24 end (writes disabled) - request block at EBX;
//   0xEF variable get/set - request block at ESI.
// Erase and write go through the guarded platform flash protocol
// (ECB867AB...), looked up at every request, so the secure flash service's
// write guard decides each runtime erase and write. Variables go through
// Brevane's SMM variable protocol.
//
// The buffers the firmware publishes in the DSDT ("ASFH", "ANVM") are laid
// out here; the board writes the descriptors when it publishes the names.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/acpi/AcpiTables.h"
#include "sim/machine/MemoryMap.h"
#include "uefi/UefiBaseType.h"

namespace sim {
class Machine;
namespace smm {
class SmmCore;
}
}  // namespace sim

namespace sim::oem {

// "ASFH" descriptor (32 bytes) and its buffers, in firmware-reserved memory:
//   8 flash data buffer (0x20000), 12 flash request block (17),
//   16 policy (512), 20 load request (256), 24 chunk (0x10000), 28 method (256)
struct AsfhLayout {
  static constexpr uint32_t kDescriptor = static_cast<uint32_t>(layout::kAsfhBuffer);
  static constexpr uint32_t kDataBuffer = kDescriptor + 0x1000;
  static constexpr uint32_t kRequestBlock = kDataBuffer + 0x20000;
  static constexpr uint32_t kPolicy = kRequestBlock + 0x1000;
  static constexpr uint32_t kLoadRequest = kPolicy + 0x1000;
  static constexpr uint32_t kChunk = kLoadRequest + 0x1000;
  static constexpr uint32_t kMethod = kChunk + 0x10000;
};
// "ANVM" descriptor (24 bytes): 8 request block (128), 12 info block (128),
// 16 name buffer (512), 20 data buffer (0x20000).
struct AnvmLayout {
  static constexpr uint32_t kDescriptor = static_cast<uint32_t>(layout::kAnvmBuffer);
  static constexpr uint32_t kRequestBlock = kDescriptor + 0x1000;
  static constexpr uint32_t kInfoBlock = kRequestBlock + 0x1000;
  static constexpr uint32_t kNameBuffer = kInfoBlock + 0x1000;
  static constexpr uint32_t kDataBuffer = kNameBuffer + 0x1000;
};

// Writes the descriptor and returns the DSDT name that points at it.
acpi::NamedDword PublishAsfh(Machine& machine);
acpi::NamedDword PublishAnvm(Machine& machine);

// One request as a handler saw it.
struct FlashSmiRecord {
  uint8_t command = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
  EFI_STATUS status = EFI_SUCCESS;  // what the flash protocol answered (or the refusal)
};

class FlashSmiHandlers {
 public:
  static constexpr uint8_t kBegin = 0x20;
  static constexpr uint8_t kClearNv = 0x21;
  static constexpr uint8_t kErase = 0x22;
  static constexpr uint8_t kWrite = 0x23;
  static constexpr uint8_t kEnd = 0x24;
  static constexpr uint8_t kVariable = 0xEF;
  static constexpr uint32_t kMaxTransfer = 0x20000;  // the flash data buffer

  // Registers the six software SMIs on the core. One instance at a time.
  FlashSmiHandlers(Machine& machine, smm::SmmCore& core);
  ~FlashSmiHandlers();
  FlashSmiHandlers(const FlashSmiHandlers&) = delete;
  FlashSmiHandlers& operator=(const FlashSmiHandlers&) = delete;

  // Flash requests (0x20..0x24) in arrival order.
  const std::vector<FlashSmiRecord>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }
  unsigned CountOf(uint8_t command) const;
  unsigned VariableRequests() const { return variable_requests_; }
  // A test may make the variable handler leave requests unserved.
  void SetVariableServiceAnswers(bool answers) { variable_answers_ = answers; }

  void HandleFlash(uint8_t command);
  void HandleVariable();

 private:
  bool Outside(uint64_t pa, uint64_t length) const;

  Machine& machine_;
  smm::SmmCore& core_;
  std::vector<FlashSmiRecord> requests_;
  unsigned variable_requests_ = 0;
  bool variable_answers_ = true;
  std::vector<EFI_HANDLE> handles_;
};

}  // namespace sim::oem
