/*
 * Runs a board's Server on a thread of its own and connects this process's client to it over
 * loopback. The constructor listens first, so the port is known and open before the client
 * connects. The destructor disconnects, stops the server, then joins its thread.
 */
#include "sim/serve/SelfServe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/vekio/Client.h"

namespace sim::serve {

namespace {
bool EnvironmentSays(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}
}  // namespace

SelfServedBoard::SelfServedBoard(Machine& machine) : server_(machine) {
  std::string error;
  if (!server_.Listen("127.0.0.1", 0, &error)) throw std::runtime_error("self-served board: " + error);
  thread_ = std::thread([this] { server_.Run(); });
  vekio::client::ConnectOptions options;
  options.shared_memory = !EnvironmentSays("BOARD_SERVER_COPY");
  if (!vekio::client::Connect("127.0.0.1", server_.Port(), options, &error)) {
    // Destroying a joinable std::thread calls std::terminate, so the thread is ended before the
    // throw.
    server_.Stop();
    thread_.join();
    throw std::runtime_error("self-served board: " + error);
  }
}

SelfServedBoard::~SelfServedBoard() {
  vekio::client::Disconnect();
  server_.Stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<SelfServedBoard> SelfServedBoard::FromEnvironment(Machine& machine) {
  if (!EnvironmentSays("BOARD_SERVE_SELF")) return nullptr;
  return std::make_unique<SelfServedBoard>(machine);
}

}  // namespace sim::serve
