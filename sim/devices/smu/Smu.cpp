/*
 * Simulates a mailbox-driven management unit on top of a sparse register map. Host bridge accesses
 * arrive through SmuIndexData, which selects a register by index and passes data accesses to Smu.
 * A non-zero write to a message register runs a command: TakeMessage collects the arguments,
 * Perform acts on the shared state, and the answer goes back into the same registers and into a
 * request log. Arguments must therefore be in place before the message is written. InstallSmu
 * chooses the family tables from the processor signature and connects the pieces.
 */
#include "sim/devices/smu/Smu.h"

#include <cstring>

#include "sim/machine/ChipsetDevices.h"

namespace sim::smu {

namespace {

constexpr MailboxRegisters kServiceA = {0x03B10528, 0x03B10578,
                                        {0x03B10998, 0x03B1099C, 0x03B109A0, 0x03B109A4, 0x03B109A8, 0x03B109AC}};
constexpr MailboxRegisters kServiceB = {0x03B10530, 0x03B1057C,
                                        {0x03B109C4, 0x03B109C8, 0x03B109CC, 0x03B109D0, 0x03B109D4, 0x03B109D8}};
constexpr MailboxRegisters kTelemetryB = {0x03B10524, 0x03B10570,
                                          {0x03B10A40, 0x03B10A44, 0x03B10A48, 0x03B10A4C, 0x03B10A50, 0x03B10A54}};
constexpr MailboxRegisters kTelemetryC = {0x03B10A20, 0x03B10A80,
                                          {0x03B10A88, 0x03B10A8C, 0x03B10A90, 0x03B10A94, 0x03B10A98, 0x03B10A9C}};
// A message address of 0 marks an absent service mailbox; WriteRegister checks for it, so a write
// to register 0 is then plain storage.
constexpr MailboxRegisters kNoMailbox = {0, 0, {0, 0, 0, 0, 0, 0}};

// The message vectors are built at start-up in order of definition and copied into the families,
// so they must stay above them.
const std::vector<MessageBinding> kServiceMessagesA = {
    {0x57, SmuAction::kPrepareRatio}, {0x59, SmuAction::kSetTargetRatio}, {0x5F, SmuAction::kGetTdp},
    {0x15, SmuAction::kSetPpt},       {0x5E, SmuAction::kGetOverclockCap}};
const std::vector<MessageBinding> kServiceMessagesB = {
    {0x24, SmuAction::kPrepareRatio}, {0x26, SmuAction::kSetTargetRatio}, {0x23, SmuAction::kGetTdp},
    {0x3E, SmuAction::kSetPpt},       {0x2C, SmuAction::kGetOverclockCap}};
const std::vector<MessageBinding> kTelemetryMessagesB = {{4, SmuAction::kTableVersion}, {3, SmuAction::kTransferTable}};
const std::vector<MessageBinding> kTelemetryMessagesC = {{101, SmuAction::kTableVersion},
                                                         {102, SmuAction::kTransferTable}};

// Family 19h models 40h-4Fh; 60h-6Fh; 70h-7Fh (78h included).
const SmuFamily kFamilyA = {"19h 40h-4Fh", kServiceA, kServiceMessagesA, false, kNoMailbox, {}, 0};
const SmuFamily kFamilyB = {"19h 60h-6Fh", kServiceB, kServiceMessagesB, true, kTelemetryB, kTelemetryMessagesB, 0x00540004};
const SmuFamily kFamilyC = {"19h 70h-7Fh", kServiceA, kServiceMessagesA, true, kTelemetryC, kTelemetryMessagesC, 0x004C0007};
const SmuFamily kFamilyUnknown = {"unknown", kNoMailbox, {}, false, kNoMailbox, {}, 0};

struct FamilyRow {
  uint32_t mask;
  uint32_t match;
  const SmuFamily* family;
};
// The mask drops the stepping and the low model digit: 0x00A60F12 becomes 0x00A60F00 and selects
// family B.
const FamilyRow kFamilies[] = {
    {0x0FFF0F00, 0x00A40F00, &kFamilyA},
    {0x0FFF0F00, 0x00A60F00, &kFamilyB},
    {0x0FFF0F00, 0x00A70F00, &kFamilyC},
};

}  // namespace

const SmuFamily& FamilyForSignature(uint32_t signature) {
  for (const FamilyRow& row : kFamilies)
    if ((signature & row.mask) == row.match) return *row.family;
  return kFamilyUnknown;
}

Smu::Smu(Machine& machine, const SmuFamily& family) : machine_(machine), family_(&family) {
  metrics[kMetricPptLimit] = 142.0f;
  metrics[kMetricPptValue] = 61.5f;
}

uint32_t Smu::ReadRegister(uint32_t address) const {
  // Uses find rather than operator[], so reading an unwritten register gives 0 without creating an
  // entry.
  auto it = registers_.find(address);
  return it == registers_.end() ? 0 : it->second;
}

void Smu::WriteRegister(uint32_t address, uint32_t value) {
  // Writing 0 is not a message; it falls through to the plain store at the end.
  if (family_->service.message != 0 && address == family_->service.message && value != 0) {
    TakeMessage(family_->service, family_->service_messages, false, value);
    return;
  }
  if (family_->has_telemetry && address == family_->telemetry.message && value != 0) {
    TakeMessage(family_->telemetry, family_->telemetry_messages, true, value);
    return;
  }
  registers_[address] = value;
}

void Smu::TakeMessage(const MailboxRegisters& mailbox, const std::vector<MessageBinding>& bindings, bool telemetry,
                      uint32_t message) {
  SmuRequest request{telemetry, message, {}, {}, 0};
  for (size_t i = 0; i < 6; ++i) request.arguments_in[i] = ReadRegister(mailbox.arguments[i]);
  std::array<uint32_t, 6> args = request.arguments_in;
  registers_[mailbox.message] = 0;  // taken
  // Without an answer the argument and response registers keep what software left there, and the
  // logged response stays 0.
  if (answering_) {
    request.response = kResponseUnknownMessage;
    for (const MessageBinding& binding : bindings) {
      if (binding.message != message) continue;
      Perform(binding.action, args);
      request.response = kResponseDone;
      break;
    }
    // Arguments are written back for unknown messages too, in that case unchanged.
    for (size_t i = 0; i < 6; ++i) registers_[mailbox.arguments[i]] = args[i];
    registers_[mailbox.response] = request.response;
  }
  request.arguments_out = args;
  requests_.push_back(request);
}

void Smu::Perform(SmuAction action, std::array<uint32_t, 6>& args) {
  switch (action) {
    case SmuAction::kPrepareRatio:
      ++ratio_preparations_;
      break;
    case SmuAction::kSetTargetRatio:
      target_ratio_ = args[0];
      break;
    case SmuAction::kGetTdp:
      // The default of 105 W is returned as 0x00690000.
      args[0] = tdp_watts << 16;
      break;
    case SmuAction::kSetPpt:
      ppt_mw_ = args[0];
      // The new limit also shows up in the next table transfer: 88000 mW is reported as 88.0 W.
      metrics[kMetricPptLimit] = static_cast<float>(args[0]) / 1000.0f;
      break;
    case SmuAction::kGetOverclockCap:
      args[0] = overclock_capability;
      break;
    case SmuAction::kTableVersion:
      args[0] = family_->table_version;
      break;
    case SmuAction::kTransferTable:
      CopyMetricsToRam();
      break;
  }
}

void Smu::CopyMetricsToRam() {
  ++table_transfers_;
  for (const auto& [offset, value] : metrics) {
    // Drops entries whose four bytes would pass the end of the table; 0xFFC is the last offset
    // that fits.
    if (offset + 4 > kMetricsTableSize) continue;
    uint32_t bits;
    // Copies the float's bit pattern instead of converting its value: 142.0f is stored as
    // 0x430E0000.
    std::memcpy(&bits, &value, sizeof bits);
    machine_.WritePhys32(kMetricsTableAddress + offset, bits);
  }
}

uint64_t SmuIndexData::Read(uint64_t offset, unsigned size) {
  const uint32_t word = offset < 4 ? index_ : smu_.ReadRegister(index_);
  // A one-byte read at offset 6 selects the data register and shifts by 16, returning its byte 2.
  const unsigned shift = static_cast<unsigned>(offset % 4) * 8;
  uint64_t value = word >> shift;
  if (size < 4) value &= (1ull << (size * 8)) - 1;
  return value;
}

// A store narrower than a dword changes only its bytes of the index or of
// the selected register (byte enables), the rest keeps its value.
void SmuIndexData::Write(uint64_t offset, uint64_t value, unsigned size) {
  const unsigned shift = static_cast<unsigned>(offset % 4) * 8;
  // A two-byte store at offset 2 gives the mask 0xFFFF0000.
  const uint32_t mask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1) << shift;
  const uint32_t bits = (static_cast<uint32_t>(value) << shift) & mask;
  if (offset < 4) {
    index_ = (index_ & ~mask) | bits;
    return;
  }
  // The merged dword goes through WriteRegister, so even a byte store to a message register can
  // start a message.
  smu_.WriteRegister(index_, (smu_.ReadRegister(index_) & ~mask) | bits);
}

Smu& InstallSmu(Machine& machine) {
  const uint32_t signature = machine.Processor().Cpuid(0x80000001, 0).eax;
  Smu& smu = machine.Add<Smu>(machine, FamilyForSignature(signature));
  // The window keeps a reference to the Smu, so the Smu has to be created first.
  SmuIndexData& window = machine.Add<SmuIndexData>(smu);
  machine.Chip().pci.HostBridge().AttachRegisters(kSmuIndexOffset, 8, &window);
  return smu;
}

}  // namespace sim::smu
