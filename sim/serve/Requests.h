// The requests of a served board's client, one round trip each over a
// Transport, with their answers checked for their length (layouts in
// Protocol.h). The Linux client (sim/vekio/Client.cpp) and the Windows
// VEKIO.dll (os/windows/vekio) both make them through these.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/serve/Protocol.h"

namespace sim::serve {

// One round trip: true when the server answered kOk; *data then holds the
// answer after its status word.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool Call(uint16_t op, const Writer& request, std::vector<uint8_t>* data) = 0;
};

namespace request {

bool PortIn(Transport& t, uint16_t port, unsigned size, uint32_t* value);
bool MmioRead(Transport& t, uint64_t pa, unsigned width, uint64_t* value);
bool MmioWrite(Transport& t, uint64_t pa, uint64_t value, unsigned width);
bool MsrRead(Transport& t, uint32_t cpu, uint32_t index, uint64_t* value);
bool MsrWrite(Transport& t, uint32_t cpu, uint32_t index, uint64_t value);
// regs4 receives EAX, EBX, ECX, EDX.
bool Cpuid(Transport& t, uint32_t cpu, uint32_t leaf, uint32_t subleaf, uint32_t regs4[4]);
// Moves the board's clock on by advance_ns (0: reads it); *now_ns after.
bool Clock(Transport& t, uint64_t advance_ns, uint64_t* now_ns);
bool FirmwareTable(Transport& t, uint32_t signature, std::vector<uint8_t>* bytes);
// Physical address of whole zeroed pages below 4 GiB, 0 when refused.
uint64_t Allocate(Transport& t, uint32_t length);
bool Free(Transport& t, uint64_t pa);
// *kind a RangeKind, *offset the range's offset in its memory object.
bool Classify(Transport& t, uint64_t pa, uint32_t length, uint32_t* kind, uint64_t* offset);

}  // namespace request

}  // namespace sim::serve
