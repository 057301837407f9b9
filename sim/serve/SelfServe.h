// A board that serves itself: a Server on 127.0.0.1 in a thread of this
// process, and this process's VEKIO and kernel32 stand-ins in client mode
// against it. The OS-side code then reaches the board only through the
// served protocol (shared RAM, trapped registers over the socket, the clock
// and tables by request) while a test still sets the board up and looks at
// it directly. sim::Board does this when BOARD_SERVE_SELF=1 (copy mode with
// BOARD_SERVER_COPY=1 as well), so that every test of the OS side can run a
// second time through the protocol.
#pragma once

#include <memory>
#include <thread>

#include "sim/serve/Server.h"

namespace sim::serve {

class SelfServedBoard {
 public:
  explicit SelfServedBoard(Machine& machine);
  ~SelfServedBoard();
  SelfServedBoard(const SelfServedBoard&) = delete;
  SelfServedBoard& operator=(const SelfServedBoard&) = delete;

  // From the environment: a self-served board when BOARD_SERVE_SELF=1, else null.
  static std::unique_ptr<SelfServedBoard> FromEnvironment(Machine& machine);

 private:
  Server server_;
  std::thread thread_;
};

}  // namespace sim::serve
