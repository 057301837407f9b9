// served_roundtrip N: N round trips of one port write (POST code) and one
// software SMI (the "RAMB" mailbox, 0x90, with its register block) from this
// process to the board named by BOARD_SERVER, or to an in-process board
// without it. Prints "round_trip_ns X" (the mean) for bench/ServeBench.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "os/include/Vekio.h"
#include "sim/board/Board.h"
#include "sim/machine/MemoryMap.h"
#include "sim/vekio/Client.h"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1000;
  if (count <= 0) {
    std::fprintf(stderr, "usage: served_roundtrip N\n");
    return 2;
  }
  std::unique_ptr<sim::Board> board;
  if (!sim::vekio::client::Active()) board = std::make_unique<sim::Board>();
  VEKIO_REGISTER_BLOCK regs = {};
  DWORD value = 0;
  // One of each first: both must be served.
  if (!SetPortVal(sim::layout::kPostCodePort, 1, 1) ||
      !SetPortValReg(sim::layout::kSmiCommandPort, 0x90, 1, regs) ||
      !GetPortVal(sim::layout::kSmiCommandPort, &value, 1)) {
    std::fprintf(stderr, "served_roundtrip: the board does not answer\n");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) {
    SetPortVal(sim::layout::kPostCodePort, static_cast<DWORD>(i & 0xFF), 1);
    regs.Word[1] = static_cast<DWORD>(i);
    SetPortValReg(sim::layout::kSmiCommandPort, 0x90, 1, regs);
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  std::printf("round_trip_ns %.1f\n", ns / static_cast<double>(count));
  return 0;
}
