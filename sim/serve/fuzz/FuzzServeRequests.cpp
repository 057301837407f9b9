// The served board's request parser over arbitrary byte streams: every
// stream is served or refused (the connection closed), never a crash; SMRAM
// is never written.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sim/machine/Machine.h"
#include "sim/serve/Server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sim::Machine* machine = [] {
    auto* m = new sim::Machine();
    sim::Machine::SetCurrent(m);
    return m;
  }();
  static sim::serve::Server server(*machine);
  const uint64_t smram = machine->SmramBase();
  const uint32_t before = machine->ReadPhys32(smram);
  server.Feed(data, size);
  if (machine->ReadPhys32(smram) != before) std::abort();
  return 0;
}
