// The board as a server (boardsim serve): answers the requests of
// sim/serve/Protocol.h from OS-side processes on 127.0.0.1. One thread; any
// number of connections, each served a whole request at a time in arrival
// order, so a client that stops mid-request holds up nobody else. A
// malformed or oversized request closes that connection only. Physical
// blocks a connection allocated are freed when it closes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sim {
class Machine;
}

namespace sim::serve {

class Writer;

struct ServerStats {
  unsigned connections = 0;       // accepted
  unsigned requests = 0;          // answered
  unsigned closed_malformed = 0;  // connections closed for a malformed request
};

class Server {
 public:
  // Serves `machine` (the current machine of this process, whose VEKIO and
  // kernel32 stand-ins answer the requests).
  explicit Server(Machine& machine);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on address:port; port 0 picks a free one. Only "127.0.0.1" is
  // accepted: anything else is refused with a message in *error.
  bool Listen(const std::string& address, uint16_t port, std::string* error);
  uint16_t Port() const { return port_; }

  // Serves until Stop() (from any thread or a signal handler).
  void Run();
  void Stop();

  const ServerStats& Stats() const { return stats_; }

  // Serves `data` as the byte stream of one connection that then closes
  // (answers are dropped): false when the stream held a malformed request.
  // For the fuzz target and tests.
  bool Feed(const uint8_t* data, size_t size);

 private:
  struct Connection;
  void Accept();
  // False: the connection is to be closed.
  bool Receive(Connection& connection);
  bool ServeBuffered(Connection& connection);
  bool Handle(Connection& connection, uint16_t op, const uint8_t* payload, size_t size);
  void Close(Connection& connection);
  // The bytes of RAM the OS side may own or of a flash window; null else.
  const uint8_t* Readable(uint64_t pa, uint64_t length);
  void ChangedPages(const std::vector<std::pair<uint64_t, uint64_t>>& held, Writer& out);

  Machine& machine_;
  int listen_fd_ = -1;
  int wake_read_ = -1, wake_write_ = -1;
  uint16_t port_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  ServerStats stats_;
};

}  // namespace sim::serve
