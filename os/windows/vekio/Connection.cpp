#include "os/windows/vekio/Connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vekio {

namespace {

using namespace sim::serve;

bool SendAll(SOCKET s, const uint8_t* data, size_t size) {
  while (size > 0) {
    const int n = send(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReceiveAll(SOCKET s, uint8_t* data, size_t size) {
  while (size > 0) {
    const int n = recv(s, reinterpret_cast<char*>(data), static_cast<int>(size), 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class Connection : public Transport {
 public:
  bool Open() {
    if (tried_) return socket_ != INVALID_SOCKET;
    tried_ = true;
    char where[64] = {};
    const DWORD length = GetEnvironmentVariableA("BOARD_SERVER", where, sizeof where);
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
    if (!Call(kHello, hello, &data) || !(r = Reader(data.data(), data.size())).U32(&pid) || !r.U32(&fd) ||
        !r.U64(&ram_size) || !r.U32(&cpus)) {
      Close();
      return Fail("the served board did not answer the greeting");
    }
    cpus_ = cpus ? cpus : 1;
    return true;
  }

  // Header {u32 length, u16 version, u16 op | kAnswer}, then u32 status and
  // the op's data; an answer of another version or op, or longer than the
  // longest page list, ends the connection.
  bool Call(uint16_t op, const Writer& request, std::vector<uint8_t>* data) override {
    if (socket_ == INVALID_SOCKET) return false;
    const std::vector<uint8_t> frame = Frame(op, request.bytes);
    uint8_t header[kHeaderSize];
    if (!SendAll(socket_, frame.data(), frame.size()) || !ReceiveAll(socket_, header, sizeof header)) return Close();
    Reader h(header, sizeof header);
    uint32_t length = 0;
    uint16_t version = 0, answer_op = 0;
    h.U32(&length);
    h.U16(&version);
    h.U16(&answer_op);
    if (version != kVersion || answer_op != (op | kAnswer) || length < 4 || length > kMaxAnswer) return Close();
    std::vector<uint8_t> payload(length);
    if (!ReceiveAll(socket_, payload.data(), length)) return Close();
    uint32_t status = 0;
    std::memcpy(&status, payload.data(), 4);
    if (data) data->assign(payload.begin() + 4, payload.end());
    return status == kOk;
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
