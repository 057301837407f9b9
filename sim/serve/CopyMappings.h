// Copy mode of a served board's client (docs/serve-protocol.md): RAM and
// flash-window mappings are private copies of the board's pages. A copy is
// read with READ_PHYS at map time; before every port write the bytes that
// differ from the last snapshot go back (one WRITE_PHYS per page, first to
// last changed byte), the port write lists the digest of every held page,
// and the pages its answer carries replace copy and snapshot. Flash copies
// are never written back. Plain C++ and Protocol.h only: the Linux client
// (sim/vekio/Client.cpp) and the Windows VEKIO.dll (os/windows/vekio) both
// use it over their own sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/serve/Protocol.h"
#include "sim/serve/Requests.h"

namespace sim::serve {

class CopyMappings {
 public:
  // A copy of the whole pages holding [pa, pa + length); the pointer for pa,
  // or null when the server does not hand out the bytes.
  uint8_t* Map(Transport& transport, uint64_t pa, uint32_t length, bool read_only);
  // Writes the copy's changed bytes back and forgets it; false when
  // `linear` is no copy of this set.
  bool Unmap(Transport& transport, uint8_t* linear);
  bool Empty() const { return copies_.empty(); }
  void Clear() { copies_.clear(); }

  // The port write with the copies kept in step around it (regs: the seven
  // words EAX..EBP to load first, or null).
  bool PortOut(Transport& transport, uint32_t cpu, uint16_t port, uint32_t value, unsigned size,
               const uint32_t* regs);
  // Changed bytes back, then SYNC: what the board changed meanwhile comes in
  // (after time has passed).
  bool Sync(Transport& transport);

 private:
  struct Copy {
    uint64_t first_page = 0;  // physical address of the first whole page
    size_t size = 0;          // bytes, whole pages
    bool read_only = false;   // a flash window
    std::vector<uint8_t> bytes, snapshot;  // the copy, and as the server last had it
  };
  bool WriteBack(Transport& transport);
  uint32_t AppendDigests(Writer& out) const;
  bool TakeChangedPages(Reader& answer);

  std::map<uint8_t*, Copy> copies_;  // by the linear address handed out
};

}  // namespace sim::serve
