#include "sim/oem/RambMailbox.h"

#include <cstring>

#include "sim/machine/Machine.h"
#include "sim/machine/PhysRange.h"

namespace sim::oem {

namespace {

// RAMB_REQUEST, 272 bytes, little-endian:
//   0x00 Offset  0x04 Size  0x08 Data  0x0C Command
//   0x10 VendorGuid[16]  0x20 VariableName: 120 UTF-16LE units, NUL-terminated
constexpr size_t kOffsetField = 0x00;
constexpr size_t kSizeField = 0x04;
constexpr size_t kDataField = 0x08;
constexpr size_t kCommandField = 0x0C;
constexpr size_t kGuidField = 0x10;
constexpr size_t kNameField = 0x20;
constexpr size_t kNameUnits = (RambMailbox::kRequestSize - kNameField) / 2;

uint32_t Read32(const uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

// The name up to its terminator; false (and no name) when there is none
// within the field or the name is empty.
bool ParseName(const uint8_t* field, std::u16string& name) {
  for (size_t i = 0; i < kNameUnits; ++i) {
    const char16_t unit = static_cast<char16_t>(field[2 * i] | (field[2 * i + 1] << 8));
    if (unit == 0) return i > 0;
    name += unit;
  }
  name.clear();
  return false;
}

}  // namespace

const char* RambOutcomeName(RambOutcome outcome) {
  static const char* const kNames[] = {"served",         "missing variable", "offset out of range",
                                       "bad size",       "bad name",         "unknown command",
                                       "store refused",  "buffer unreachable"};
  return kNames[static_cast<int>(outcome)];
}

RambMailbox::RambMailbox(Machine& machine, VariableStoreBackend& store, uint64_t buffer_address)
    : machine_(machine), store_(store), buffer_(buffer_address), check_([&machine](uint64_t pa, uint64_t length) {
        return IsOrdinaryMemory(machine, pa, length);
      }) {}

// Caution: the buffer is written by the OS side and is untrusted. It is
// copied once and only the copy is parsed; every field is checked before
// it is used, and only Data is written back.
void RambMailbox::HandleSmi() {
  RambRequestRecord record;
  if (!check_ || !check_(buffer_, kRequestSize)) {
    record.outcome = RambOutcome::kBufferUnreachable;
    requests_.push_back(record);
    return;
  }
  uint8_t request[kRequestSize];
  machine_.ReadPhys(buffer_, request, sizeof request);
  record.offset = Read32(request + kOffsetField);
  record.size = Read32(request + kSizeField);
  record.data_in = Read32(request + kDataField);
  record.command = Read32(request + kCommandField);
  std::memcpy(record.guid.bytes.data(), request + kGuidField, record.guid.bytes.size());
  record.data_out = record.data_in;

  ParseName(request + kNameField, record.name);  // leaves the name empty when it is bad
  record.outcome = Serve(record);
  if (record.command == kGetCommand) {
    if (record.outcome != RambOutcome::kServed) record.data_out = 0;
    machine_.WritePhys32(buffer_ + kDataField, record.data_out);
  }
  requests_.push_back(record);
}

RambOutcome RambMailbox::Serve(RambRequestRecord& request) {
  if (request.command != kGetCommand && request.command != kSetCommand) return RambOutcome::kUnknownCommand;
  if (request.size != 1 && request.size != 2 && request.size != 4) return RambOutcome::kBadSize;
  if (request.name.empty()) return RambOutcome::kBadName;
  auto data = store_.Get(request.name, request.guid);
  if (!data) return RambOutcome::kMissingVariable;
  if (static_cast<uint64_t>(request.offset) + request.size > data->size()) return RambOutcome::kOutOfRange;
  uint8_t* field = data->data() + request.offset;
  if (request.command == kGetCommand) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < request.size; ++i) value |= static_cast<uint32_t>(field[i]) << (8 * i);
    request.data_out = value;
    return RambOutcome::kServed;
  }
  for (uint32_t i = 0; i < request.size; ++i) field[i] = static_cast<uint8_t>(request.data_in >> (8 * i));
  return store_.Set(request.name, request.guid, *data) ? RambOutcome::kServed : RambOutcome::kStoreRefused;
}

}  // namespace sim::oem
