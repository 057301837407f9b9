// The communication buffer: Brevane started once on the simulated SMM core;
// every input is one message (its first bytes the command word) sent
// through the communication path. Whatever it holds, the module answers or
// ignores it and keeps serving.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "firmware/variable_store/VariableInterfaces.h"
#include "sim/machine/Machine.h"
#include "sim/oem/BootVariableDriver.h"
#include "sim/smm/SmmCore.h"

namespace {

const EFI_GUID kMailbox = VARIABLE_MAILBOX_GUID;
constexpr uint64_t kBuffer = 0x0D400000;

struct Board {
  Board() : core(machine), boot(core) {
    if (core.LoadModule("Brevane") != EFI_SUCCESS) __builtin_trap();
  }
  sim::Machine machine;
  sim::smm::SmmCore core;
  sim::oem::BootVariableDriver boot;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Board* board = new Board();
  if (size > 0x8000) return 0;
  std::vector<uint8_t> message(24 + size);
  std::memcpy(message.data(), &kMailbox, 16);
  const uint64_t length = size;
  std::memcpy(message.data() + 16, &length, 8);
  if (size != 0) std::memcpy(message.data() + 24, data, size);
  // Steer the command word into the variable commands most of the time.
  if (size >= 8 && (data[0] & 0x80) == 0) {
    const uint64_t command = 0xC000000000000000ull | (data[1] % 8);
    std::memcpy(message.data() + 24, &command, 8);
  }
  board->machine.WritePhys(kBuffer, message.data(), message.size());
  UINTN total = message.size();
  board->core.Communicate(kBuffer, &total);
  // Still serving: a query of the volatile store answers.
  uint8_t query[24 + 40] = {};
  std::memcpy(query, &kMailbox, 16);
  const uint64_t qlen = 40, qcmd = VAR_COMM_QUERY_INFO;
  const uint32_t attributes = 3;
  std::memcpy(query + 16, &qlen, 8);
  std::memcpy(query + 24, &qcmd, 8);
  std::memcpy(query + 32, &attributes, 4);
  board->machine.WritePhys(kBuffer, query, sizeof query);
  total = sizeof query;
  board->core.Communicate(kBuffer, &total);
  uint64_t status = 1;
  board->machine.ReadPhys(kBuffer + 24, &status, 8);
  if (status != EFI_SUCCESS) __builtin_trap();
  return 0;
}
