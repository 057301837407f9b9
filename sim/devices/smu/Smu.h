// The processor's System Management Unit as the OS side reaches it: SMU
// registers behind an index/data pair of the host bridge (bus 0, device 0,
// function 0, configuration offsets 0xB8 and 0xBC), a service mailbox and a
// telemetry mailbox per processor family, and a metrics table the SMU copies
// into RAM on request.
//
// A mailbox is a message register, a response register and six argument
// registers. Software clears the response, fills the arguments and writes a
// message number; the SMU answers by filling the arguments and setting the
// response (1 done, 0xFE unknown message). The message register reads 0
// once the SMU has taken the message. An SMU set to never answer takes
// messages but leaves the response at 0.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/machine/Machine.h"

namespace sim::smu {

// Register addresses of one mailbox.
struct MailboxRegisters {
  uint32_t message;
  uint32_t response;
  std::array<uint32_t, 6> arguments;
};

// What a message asks the SMU to do.
enum class SmuAction : uint8_t {
  kPrepareRatio,     // ratio preparation before a target ratio
  kSetTargetRatio,   // argument 0: ratio x 100
  kGetTdp,           // argument 0 <- TDP in watts << 16
  kSetPpt,           // argument 0: package power limit in milliwatts
  kGetOverclockCap,  // argument 0 <- capability bits
  kTableVersion,     // argument 0 <- metrics table version
  kTransferTable,    // the metrics table is copied to RAM
};

struct MessageBinding {
  uint32_t message;
  SmuAction action;
};

// One processor family's SMU: its two mailboxes and what each message does.
struct SmuFamily {
  const char* name;
  MailboxRegisters service;
  std::vector<MessageBinding> service_messages;
  bool has_telemetry;
  MailboxRegisters telemetry;
  std::vector<MessageBinding> telemetry_messages;
  uint32_t table_version;
};

// The families by the processor's CPUID 0x80000001 EAX; a processor the
// board has no table for gets an SMU that knows no message.
const SmuFamily& FamilyForSignature(uint32_t signature);

// Response register values.
constexpr uint32_t kResponseDone = 0x01;
constexpr uint32_t kResponseUnknownMessage = 0xFE;

// The metrics table: 4 KiB of RAM below the ACPI tables; its address is
// published to the OS in the "AutoDetectData" variable (offsets 0x2A and
// 0x2E, low and high halves).
constexpr uint64_t kMetricsTableAddress = 0x0DEF0000;
constexpr uint32_t kMetricsTableSize = 0x1000;

// Metrics table offsets (single-precision values) the board's processors
// report: package power limit and current package power in watts, and the
// two telemetry readings of each family.
constexpr uint32_t kMetricPptLimit = 8;
constexpr uint32_t kMetricPptValue = 12;

// One message the SMU took, with the arguments it found and left.
struct SmuRequest {
  bool telemetry;  // false: service mailbox
  uint32_t message;
  std::array<uint32_t, 6> arguments_in;
  std::array<uint32_t, 6> arguments_out;
  uint32_t response;  // 0 when the SMU did not answer
};

class Smu {
 public:
  Smu(Machine& machine, const SmuFamily& family);

  // The index/data pair: the register the index selects.
  uint32_t ReadRegister(uint32_t address) const;
  void WriteRegister(uint32_t address, uint32_t value);

  // --- Behaviour the tests and the board set --------------------------------
  void SetAnswering(bool answering) { answering_ = answering; }
  uint32_t overclock_capability = 0x5;  // bit 0 ratio, bit 2 power limit
  uint32_t tdp_watts = 105;
  // Values copied into the metrics table at each transfer, by offset.
  std::map<uint32_t, float> metrics;

  // --- What the SMU saw -------------------------------------------------------
  const std::vector<SmuRequest>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }
  uint32_t TargetRatio() const { return target_ratio_; }
  unsigned RatioPreparations() const { return ratio_preparations_; }
  uint32_t PptMilliwatts() const { return ppt_mw_; }
  unsigned TableTransfers() const { return table_transfers_; }
  const SmuFamily& Family() const { return *family_; }
  // A processor of another family fitted after the SMU was installed.
  void SetFamily(const SmuFamily& family) { family_ = &family; }

 private:
  void TakeMessage(const MailboxRegisters& mailbox, const std::vector<MessageBinding>& bindings, bool telemetry,
                   uint32_t message);
  void Perform(SmuAction action, std::array<uint32_t, 6>& args);
  void CopyMetricsToRam();

  Machine& machine_;
  const SmuFamily* family_;
  std::map<uint32_t, uint32_t> registers_;
  bool answering_ = true;
  uint32_t target_ratio_ = 0;
  unsigned ratio_preparations_ = 0;
  uint32_t ppt_mw_ = 0;
  unsigned table_transfers_ = 0;
  std::vector<SmuRequest> requests_;
};

// The host bridge's index (+0) and data (+4) registers: a register hook on
// configuration offsets 0xB8-0xBF of 0:0.0 (sim/machine/Pci.h
// AttachRegisters), reached through ECAM and through 0xCF8/0xCFC alike.
// Register reads have no side effect, so a mapping of the page may read
// them freely.
class SmuIndexData : public MmioDevice {
 public:
  explicit SmuIndexData(Smu& smu) : smu_(smu) {}
  uint64_t Read(uint64_t offset, unsigned size) override;
  void Write(uint64_t offset, uint64_t value, unsigned size) override;
  uint32_t Index() const { return index_; }

 private:
  Smu& smu_;
  uint32_t index_ = 0;
};

// Configuration offset of the index register, and its ECAM address.
constexpr uint16_t kSmuIndexOffset = 0xB8;
constexpr uint64_t kSmuIndexAddress = 0xE00000B8;

// Puts an SMU for the machine's processor on the board (owned by the
// machine) and attaches its index/data pair.
Smu& InstallSmu(Machine& machine);

}  // namespace sim::smu
