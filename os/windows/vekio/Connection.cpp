/*
 * Keeps the process's one Winsock connection to the board server and carries requests over it. A
 * function-local static holds the socket, the processor count taken from the greeting and the
 * copied mappings, and the namespace functions at the end reach it through The(). Connected() has
 * to come first: until it has opened the socket, Call() refuses requests and the processor count
 * stays 1. A broken exchange closes the socket and drops the copies, and the connection is not
 * opened again.
 */
#include "os/windows/vekio/Connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/serve/RoundTrip.h"

namespace vekio {

namespace {

using namespace sim::serve;

// The connection's socket as RoundTrip's stream.
struct SocketStream {
  SOCKET socket;
  bool SendAll(const uint8_t* data, size_t size) {
    return MoveAll(
        [this](const uint8_t* p, size_t n) { return send(socket, reinterpret_cast<const char*>(p), static_cast<int>(n), 0); },
        data, size);
  }
  bool ReceiveAll(uint8_t* data, size_t size) {
    return MoveAll([this](uint8_t* p, size_t n) { return recv(socket, reinterpret_cast<char*>(p), static_cast<int>(n), 0); },
                   data, size);
  }
};

class Connection : public Transport {
 public:
  bool Open() {
    // One attempt is made per process. Later calls report whether the socket is still open, so
    // they turn false once Call() has closed it.
    if (tried_) return socket_ != INVALID_SOCKET;
    tried_ = true;
    char where[64] = {};
    const DWORD length = GetEnvironmentVariableA("BOARD_SERVER", where, sizeof where);
    // GetEnvironmentVariableA returns 0 for a missing variable and the needed size, here at least
    // 64, for a value that does not fit; either way there is no colon to find.
    const char* colon = length > 0 && length < sizeof where ? std::strrchr(where, ':') : nullptr;
    if (colon == nullptr) return Fail("BOARD_SERVER is not set to 127.0.0.1:PORT");
    const std::string host(where, static_cast<size_t>(colon - where));
    const int port = std::atoi(colon + 1);
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail("Winsock did not start");
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 || (ntohl(address.sin_addr.s_addr) >> 24) != 127)
      return Fail("a served board is reached on the loopback address only");
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET ||
        connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      Close();
      return Fail("cannot connect to the served board");
    }
    const BOOL one = TRUE;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    Writer hello;
    hello.U32(0);  // copy mode
    std::vector<uint8_t> data;
    Reader r(nullptr, 0);
    uint32_t pid = 0, fd = 0, cpus = 0;
    uint64_t ram_size = 0;
    // The || chain fixes the order: the greeting must succeed before r is rebuilt from its answer,
    // and the fields are then read in sequence.
    if (!Call(kHello, hello, &data) || !(r = Reader(data.data(), data.size())).U32(&pid) || !r.U32(&fd) ||
        !r.U64(&ram_size) || !r.U32(&cpus)) {
      Close();
      return Fail("the served board did not answer the greeting");
    }
    // A count of 0 would make AllProcessors() in Kernel32.cpp an empty mask: (1 << 0) - 1 = 0.
    cpus_ = cpus ? cpus : 1;
    return true;
  }

  // A broken answer (another version or op, too long) ends the connection.
  bool Call(uint16_t op, const Writer& request, std::vector<uint8_t>* data) override {
    if (socket_ == INVALID_SOCKET) return false;
    SocketStream stream{socket_};
    const CallResult result = RoundTrip(stream, op, request, data);
    if (result == CallResult::kBroken) Close();
    return result == CallResult::kOk;
  }

  unsigned cpus_ = 1;
  CopyMappings copies_;

 private:
  bool Fail(const char* why) {
    std::fprintf(stderr, "VEKIO: %s\n", why);
    return false;
  }
  bool Close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
    copies_.Clear();
    return false;
  }

  bool tried_ = false;
  SOCKET socket_ = INVALID_SOCKET;
};

Connection& The() {
  static Connection connection;
  return connection;
}

}  // namespace

bool Connected() { return The().Open(); }
unsigned LogicalProcessors() { return The().cpus_; }
Transport& Board() { return The(); }
CopyMappings& Copies() { return The().copies_; }

}  // namespace vekio
