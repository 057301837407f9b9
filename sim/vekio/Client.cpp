/*
 * Makes this process a client of a board served over loopback TCP: port, MMIO, MSR, CPUID, clock
 * and memory calls become round trips on one socket. A single session holds that socket, the
 * processor the calls act for and the mappings handed out. Connect greets the server and settles
 * on shared or copy mode, which decides how MapRam provides memory; Active makes the first
 * connection from the environment if nobody has connected yet. Disconnect undoes all of it, and a
 * broken round trip triggers it too.
 */
#include "sim/vekio/Client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "sim/serve/CopyMappings.h"
#include "sim/serve/Protocol.h"
#include "sim/serve/RoundTrip.h"
#include "sim/vekio/MmioTrap.h"

namespace sim::vekio::client {

namespace {

using namespace sim::serve;

// Shared mode: a RAM or flash mapping is a view of the server's memory object.
struct View {
  void* base = nullptr;  // the mmap
  size_t size = 0;       // bytes, whole pages
};

// A descriptor of -1 means closed. Disconnect resets the descriptors, the mappings and the shared
// flag; the processor fields stay until the next successful greeting sets them.
struct Session {
  // Set by the first Active or Connect and never cleared, so the environment is tried at most once
  // per process.
  bool tried_environment = false;
  int socket = -1;
  int memory = -1;  // the server's memory objects, shared mode: RAM
  int flash = -1;   // and the flash part
  bool shared = false;
  unsigned cpus = 1;
  unsigned current_cpu = 0;
  // The key is the address of the requested byte, which may lie inside the first page; munmap
  // needs the page-aligned base kept in the View.
  std::map<uint8_t*, View> views;  // shared mode, by linear address handed out
  sim::serve::CopyMappings copies;  // copy mode
};

Session& S() {
  static Session session;
  return session;
}

// The thread a Server of this process runs on answers from the machine
// itself, never as a client.
thread_local bool t_serving = false;

// Connect installs this bus and Disconnect removes it, so register accesses made through it travel
// to the server.
class RemoteBus : public detail::RegisterBus {
 public:
  uint64_t Read(uint64_t pa, unsigned width) override {
    // Read cannot report a failure, so the value starts as all ones, what a PCI read without a
    // responder returns, rather than undefined.
    uint64_t value = ~0ull;
    MmioRead(pa, width, &value);
    return value;
  }
  void Write(uint64_t pa, uint64_t value, unsigned width) override { MmioWrite(pa, value, width); }
};
RemoteBus g_remote_bus;

// The connection's socket as RoundTrip's stream.
struct SocketStream {
  // Borrowed from the session, which closes it; the stream must not.
  int fd;
  bool SendAll(const uint8_t* data, size_t size) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would by default end the process.
    return MoveAll([this](const uint8_t* p, size_t n) { return Retry([&] { return send(fd, p, n, MSG_NOSIGNAL); }); },
                   data, size);
  }
  bool ReceiveAll(uint8_t* data, size_t size) {
    return MoveAll([this](uint8_t* p, size_t n) { return Retry([&] { return recv(fd, p, n, 0); }); }, data, size);
  }
  // A signal can interrupt a call before any byte has moved; repeating it keeps that from looking
  // like a broken connection. Other errors, and the 0 that recv gives at end of stream, go back to
  // the caller.
  template <typename F>
  static ssize_t Retry(F f) {
    ssize_t n;
    do n = f();
    while (n < 0 && errno == EINTR);
    return n;
  }
};

// One round trip. True when the server answered kOk; *data then holds the
// answer after its status word. A broken answer ends the connection.
bool Call(uint16_t op, const Writer& request, std::vector<uint8_t>* data = nullptr, uint32_t* status_out = nullptr) {
  Session& s = S();
  if (s.socket < 0) return false;
  SocketStream stream{s.socket};
  const CallResult result = RoundTrip(stream, op, request, data, status_out);
  // This also unmaps the shared views, so after a broken call pointers from MapRam must not be
  // used. An answer other than kOk returns false too, but keeps the connection.
  if (result == CallResult::kBroken) Disconnect();
  return result == CallResult::kOk;
}

class SocketTransport : public Transport {
 public:
  bool Call(uint16_t op, const Writer& request, std::vector<uint8_t>* data) override {
    return client::Call(op, request, data);
  }
};
SocketTransport g_transport;

// Opening through /proc gives this process its own descriptor for the server's object, with its
// own access mode. It works only on the same machine and with permission to look into the server's
// process.
int OpenMemoryObject(uint32_t pid, int32_t fd, int mode) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  return open(path.c_str(), mode | O_CLOEXEC);
}

bool ConnectFromEnvironment() {
  const char* where = std::getenv("BOARD_SERVER");
  if (where == nullptr) return false;
  const std::string text = where;
  // The last colon separates host from port; text without one is no connection.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  ConnectOptions options;
  const char* copy = std::getenv("BOARD_SERVER_COPY");
  // Only the exact value 1 selects copy mode; unset or any other text keeps shared memory.
  options.shared_memory = !(copy && std::strcmp(copy, "1") == 0);
  std::string error;
  return Connect(text.substr(0, colon), static_cast<uint16_t>(std::atoi(text.c_str() + colon + 1)), options, &error);
}

}  // namespace

bool Connect(const std::string& host, uint16_t port, const ConnectOptions& options, std::string* error) {
  // The old connection goes first, so a failed Connect leaves none at all.
  Disconnect();
  Session& s = S();
  s.tried_environment = true;
  sockaddr_in where = {};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  // inet_pton takes dotted IPv4 only, so a host name is refused as well. After ntohl the first
  // octet is the top byte, and the shift compares just that with 127.
  if (inet_pton(AF_INET, host.c_str(), &where.sin_addr) != 1 || ntohl(where.sin_addr.s_addr) >> 24 != 127) {
    *error = "a served board is reached on the loopback address only, not " + host;
    return false;
  }
  s.socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.socket < 0 || connect(s.socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    *error = "cannot connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    // Comes after the message is built, since closing the socket may overwrite errno.
    Disconnect();
    return false;
  }
  const int one = 1;
  // Each call sends a request and waits for its answer; without this, small packets could be held
  // back to be merged.
  setsockopt(s.socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Writer hello;
  hello.U32(options.shared_memory ? kHelloSharedMemory : 0);
  std::vector<uint8_t> data;
  uint32_t pid = 0, cpus = 0, flash_size = 0;
  int32_t fd = -1, flash_fd = -1;
  uint64_t ram_size = 0;
  // A placeholder until the greeting has succeeded. The || chain then reads the fields in wire
  // order and stops at the first one missing.
  Reader r(nullptr, 0);
  if (!Call(kHello, hello, &data) || !(r = Reader(data.data(), data.size())).U32(&pid) ||
      !r.U32(reinterpret_cast<uint32_t*>(&fd)) || !r.U64(&ram_size) || !r.U32(&cpus) ||
      !r.U32(reinterpret_cast<uint32_t*>(&flash_fd)) || !r.U32(&flash_size)) {
    *error = "the server did not answer the greeting";
    Disconnect();
    return false;
  }
  // At least one processor, so that index 0, the fallback of SetCurrentCpu, is valid.
  s.cpus = cpus ? cpus : 1;
  s.current_cpu = 0;
  if (options.shared_memory && fd >= 0 && flash_fd >= 0) {
    s.memory = OpenMemoryObject(pid, fd, O_RDWR);
    s.flash = OpenMemoryObject(pid, flash_fd, O_RDONLY);
  }
  s.shared = s.memory >= 0 && s.flash >= 0;
  // No silent change to copy mode: a caller that asked for shared memory gets an error unless both
  // objects opened. Disconnect closes the one that did.
  if (options.shared_memory && !s.shared) {
    *error = "cannot open the served board's memory object";
    Disconnect();
    return false;
  }
  detail::SetRegisterBus(&g_remote_bus);
  return true;
}

void Disconnect() {
  Session& s = S();
  // Closing the descriptors would not remove the mappings, so each view is unmapped here.
  for (auto& [linear, v] : s.views) munmap(v.base, v.size);
  s.views.clear();
  s.copies.Clear();
  if (s.memory >= 0) close(s.memory);
  if (s.flash >= 0) close(s.flash);
  if (s.socket >= 0) {
    close(s.socket);
    // Reset only if a socket was open, so a Disconnect without a connection leaves the current bus
    // alone.
    detail::SetRegisterBus(nullptr);
  }
  s.memory = s.flash = s.socket = -1;
  s.shared = false;
}

void MarkServingThread() { t_serving = true; }

bool Active() {
  // Must come first: otherwise the serving thread could send the machine's own accesses back to
  // itself as requests.
  if (t_serving) return false;
  Session& s = S();
  if (!s.tried_environment) {
    s.tried_environment = true;
    ConnectFromEnvironment();
  }
  return s.socket >= 0;
}

bool SharedMemory() { return S().shared; }
unsigned LogicalCount() { return S().cpus; }
// An index out of range selects processor 0: with four processors, 3 is kept and 4 becomes 0.
// Nothing is sent; the index goes along with later MSR, CPUID and port-write calls.
void SetCurrentCpu(unsigned index) { S().current_cpu = index < S().cpus ? index : 0; }

bool PortIn(uint16_t port, unsigned size, uint32_t* value) { return request::PortIn(g_transport, port, size, value); }

bool PortOut(uint16_t port, uint32_t value, unsigned size, const uint32_t* regs) {
  // Goes through the copy mappings in both modes; in shared mode there are none, because MapRam
  // adds to them only in copy mode.
  return S().copies.PortOut(g_transport, S().current_cpu, port, value, size, regs);
}

bool Refresh() {
  if (S().socket < 0) return false;
  return S().copies.Sync(g_transport);
}

bool MmioRead(uint64_t pa, unsigned width, uint64_t* value) { return request::MmioRead(g_transport, pa, width, value); }
bool MmioWrite(uint64_t pa, uint64_t value, unsigned width) { return request::MmioWrite(g_transport, pa, value, width); }
bool ReadMsr(uint32_t index, uint64_t* value) { return request::MsrRead(g_transport, S().current_cpu, index, value); }
bool WriteMsr(uint32_t index, uint64_t value) { return request::MsrWrite(g_transport, S().current_cpu, index, value); }

bool Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs4[4]) {
  return request::Cpuid(g_transport, S().current_cpu, leaf, subleaf, regs4);
}

bool Clock(uint64_t advance_ns, uint64_t* now_ns) { return request::Clock(g_transport, advance_ns, now_ns); }

bool FirmwareTable(uint32_t signature, std::string* bytes) {
  std::vector<uint8_t> data;
  if (!request::FirmwareTable(g_transport, signature, &data)) return false;
  bytes->assign(data.begin(), data.end());
  return true;
}

uint64_t Allocate(uint32_t length) { return request::Allocate(g_transport, length); }
bool Free(uint64_t pa) { return request::Free(g_transport, pa); }

// A null result has two meanings: with *registers true the range is MMIO and has to be reached by
// register accesses, with false it was refused or could not be mapped.
uint8_t* MapRam(uint64_t pa, uint32_t length, bool* registers) {
  Session& s = S();
  *registers = false;
  uint32_t kind = kRangeRefused;
  uint64_t offset = 0;
  if (!request::Classify(g_transport, pa, length, &kind, &offset)) return nullptr;
  if (kind == kRangeMmio) *registers = true;
  if (kind != kRangeRam && kind != kRangeFlash) return nullptr;
  const bool read_only = kind == kRangeFlash;
  if (!s.shared) return s.copies.Map(g_transport, pa, length, read_only);
  // A view of the object's pages from the one holding pa (a flash window's
  // offset is page-aligned like its base).
  const uint64_t first_page = pa & ~uint64_t{kPageSize - 1};
  View v;
  // Rounds the end up to whole pages. With 4096-byte pages, pa 0x1F80 and length 0x100 give
  // first_page 0x1000 and size 0x2000, as the range crosses into a second page.
  v.size = (pa + length - first_page + kPageSize - 1) & ~uint64_t{kPageSize - 1};
  // The offset belongs to pa, so it steps back by the same distance into the page; mmap accepts
  // only page-aligned offsets.
  const uint64_t object_page = offset - (pa - first_page);
  // Flash pages are private: a store to a ROM window stays the process's own.
  v.base = mmap(nullptr, v.size, PROT_READ | PROT_WRITE, read_only ? MAP_PRIVATE : MAP_SHARED,
                read_only ? s.flash : s.memory, static_cast<off_t>(object_page));
  if (v.base == MAP_FAILED) return nullptr;
  // Adds that distance again: in the example the caller gets base + 0xF80.
  uint8_t* linear = static_cast<uint8_t*>(v.base) + (pa - first_page);
  s.views.emplace(linear, v);
  return linear;
}

void UnmapRam(uint8_t* linear) {
  Session& s = S();
  // Only the exact pointer MapRam returned is found; in copy mode views is empty and the call
  // falls through to the copies.
  auto it = s.views.find(linear);
  if (it != s.views.end()) {
    munmap(it->second.base, it->second.size);
    s.views.erase(it);
    return;
  }
  s.copies.Unmap(g_transport, linear);
}

}  // namespace sim::vekio::client
