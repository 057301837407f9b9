// The served board as a Windows process reaches it: one Winsock connection
// to `boardsim serve` on the loopback address named by BOARD_SERVER
// (127.0.0.1:PORT), opened at the first request, and the copies of the
// board's pages this process holds (copy mode: a Windows process cannot
// map the server's memory object).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/serve/CopyMappings.h"

namespace vekio {

// Connects on first use; false (after one line on stderr) when there is no
// served board to talk to.
bool Connected();
unsigned LogicalProcessors();
sim::serve::Transport& Board();
sim::serve::CopyMappings& Copies();

}  // namespace vekio
