/*
 * Answers a board's clients from one thread that polls a wake pipe, the listening socket and the
 * open connections. Bytes that arrive gather in a connection's buffer; once a whole request is
 * there, it is carried out on the machine and answered before the next one is looked at. Memory
 * blocks belong to the connection that asked for them and are freed when it closes. Listen has to
 * succeed before Run, and Stop ends Run through the pipe. Feed sends bytes down the same path with
 * no socket.
 */
#include "sim/serve/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/include/Vekio.h"
#include "sim/machine/FlashLayout.h"
#include "sim/machine/Machine.h"
#include "sim/machine/PhysRange.h"
#include "sim/serve/Protocol.h"
#include "sim/vekio/Client.h"
#include "sim/vekio/VekioState.h"
#include "sim/win32/FirmwareTable.h"

namespace sim::serve {

struct Server::Connection {
  // -1 stands for no socket: a connection made by Feed, or one that Close has finished with and
  // Run is about to drop.
  int fd = -1;
  std::vector<uint8_t> in;                  // bytes of the request being received
  std::map<uint64_t, HANDLE> allocations;   // physical address -> VEKIO handle
};

namespace {

bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // With MSG_NOSIGNAL a client that has gone away gives an EPIPE error here instead of a SIGPIPE
    // that would end the process.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ValidPortSize(unsigned size) { return size == 1 || size == 2 || size == 4; }
bool ValidMmioWidth(unsigned width) { return width == 1 || width == 2 || width == 4 || width == 8; }

}  // namespace

Server::Server(Machine& machine) : machine_(machine) {
  int fds[2];
  // Stop writes to this pipe to wake the poll in Run. It is non-blocking so that Stop returns at
  // once even when the pipe is full.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

Server::~Server() {
  for (auto& connection : connections_) Close(*connection);
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

bool Server::Listen(const std::string& address, uint16_t port, std::string* error) {
  if (address != "127.0.0.1") {
    *error = "the board serves on 127.0.0.1 only, not on " + address;
    return false;
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  // Lets a restarted server bind its fixed port again while old connections still sit in
  // TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in where = {};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(listen_fd_, 16) != 0) {
    *error = std::string("cannot listen on 127.0.0.1:") + std::to_string(port) + ": " + std::strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t length = sizeof where;
  // With port 0 the kernel has chosen the port, so the real number is read back for Port().
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&where), &length);
  port_ = ntohs(where.sin_port);
  return true;
}

void Server::Stop() {
  const char byte = 1;
  // Nothing reads this byte back, so a Stop that comes before Run has reached its poll still
  // counts: the first poll returns at once. For the same reason a later Run on this server ends
  // immediately.
  const ssize_t ignored = write(wake_write_, &byte, 1);
  (void)ignored;
}

void Server::Run() {
  vekio::client::MarkServingThread();
  for (;;) {
    // The list is rebuilt each round with two fixed slots in front, so connections_[k] is polled
    // as fds[k + 2].
    std::vector<pollfd> fds = {{wake_read_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (auto& connection : connections_) fds.push_back({connection->fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    // Accept appends to connections_, which leaves the index mapping of this round intact. The new
    // connection is polled from the next round on.
    if (fds[1].revents & POLLIN) Accept();
    for (size_t i = 2; i < fds.size(); ++i) {
      // Hang-ups and errors are reported without being asked for; Receive then sees the end or the
      // error from recv and the connection is closed.
      if (!fds[i].revents) continue;
      Connection& connection = *connections_[i - 2];
      if (!Receive(connection)) Close(connection);
    }
    // Closed connections are removed after the loop, since erasing inside it would shift the
    // indexes that fds still refers to.
    std::erase_if(connections_, [](const auto& c) { return c->fd < 0; });
  }
}

void Server::Accept() {
  sockaddr_in peer = {};
  socklen_t length = sizeof peer;
  const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (peer.sin_family != AF_INET || ntohl(peer.sin_addr.s_addr) >> 24 != 127) {
    close(fd);  // bound to loopback, so this does not happen; refused all the same
    return;
  }
  const int one = 1;
  // Answers are small and the client waits for each one, so they are sent without Nagle's delay.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto connection = std::make_unique<Connection>();
  connection->fd = fd;
  connections_.push_back(std::move(connection));
  ++stats_.connections;
}

// Takes what arrived, and serves every whole request in it.
bool Server::Receive(Connection& connection) {
  uint8_t chunk[65536];
  // One recv per round keeps a busy client from holding up the others. What is left in the socket
  // makes the next poll report it again.
  const ssize_t n = recv(connection.fd, chunk, sizeof chunk, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;  // gone (a client killed mid-request ends here)
  connection.in.insert(connection.in.end(), chunk, chunk + n);
  return ServeBuffered(connection);
}

// Layout of the stream: header (length u32, version u16, op u16) and
// `length` payload bytes, again and again (Protocol.h). The header is
// checked before any of the payload is waited for.
bool Server::ServeBuffered(Connection& connection) {
  for (;;) {
    // True with an incomplete request means "wait": the bytes stay in the buffer and the next
    // Receive adds to them.
    if (connection.in.size() < kHeaderSize) return true;
    Reader header(connection.in.data(), kHeaderSize);
    uint32_t length = 0;
    uint16_t version = 0, op = 0;
    header.U32(&length);
    header.U16(&version);
    header.U16(&op);
    // The length is limited before it is used, or a header could make the server buffer up to 4
    // GiB for one request.
    if (version != kVersion || length > kMaxRequest) {
      ++stats_.closed_malformed;
      return false;
    }
    if (connection.in.size() < kHeaderSize + length) return true;
    if (!Handle(connection, op, connection.in.data() + kHeaderSize, length)) {
      ++stats_.closed_malformed;
      return false;
    }
    ++stats_.requests;
    // Handle's payload pointer points into this buffer, so the request is removed only after it
    // has been served.
    connection.in.erase(connection.in.begin(), connection.in.begin() + kHeaderSize + length);
  }
}

bool Server::Feed(const uint8_t* data, size_t size) {
  // The descriptor stays -1, so Handle sends nothing and Close has no socket to close but still
  // frees allocated blocks. A stream that ends inside a request counts as well formed and gives
  // true.
  Connection connection;
  connection.in.assign(data, data + size);
  const bool open = ServeBuffered(connection);
  Close(connection);
  return open;
}

// A piece of a flash window reads as the part even where a device's
// registers sit inside the window's addresses (a copy of the whole window
// is read a piece at a time), as the in-process mapping of the window does.
const uint8_t* Server::Readable(uint64_t pa, uint64_t length) {
  // Register windows and refused ranges fall through to the flash lookup. Both callers check for
  // null: kReadPhys refuses the request, ChangedPages skips the page.
  if (vekio::detail::MappableKind(machine_, pa, length) == PhysRangeKind::kMemory) return machine_.RamPointer(pa, length);
  return machine_.FlashWindowPointer(pa, length);
}

// The count and the bytes of each held page whose digest no longer matches.
void Server::ChangedPages(const std::vector<std::pair<uint64_t, uint64_t>>& held, Writer& out) {
  // The count comes before the pages in the answer but is known only at the end, so the pages are
  // collected apart.
  Writer changed;
  uint32_t count = 0;
  for (const auto& [pa, digest] : held) {
    // A page that is not aligned or not readable is left out without an error, just like one that
    // has not changed.
    const uint8_t* page = pa % kPageSize == 0 ? Readable(pa, kPageSize) : nullptr;
    if (page == nullptr || PageDigest(page) == digest) continue;
    changed.U64(pa).Raw(page, kPageSize);
    ++count;
  }
  out.U32(count).Raw(changed.bytes.data(), changed.bytes.size());
}

// May be called twice on a connection: the map is then empty and the descriptor already -1.
void Server::Close(Connection& connection) {
  for (const auto& [pa, handle] : connection.allocations) FreePhysMemory(handle);
  connection.allocations.clear();
  if (connection.fd >= 0) close(connection.fd);
  connection.fd = -1;
}

// Layouts: see Protocol.h. Every request is read field by field with its
// exact length checked; a request of the wrong length is malformed.
bool Server::Handle(Connection& connection, uint16_t op, const uint8_t* payload, size_t size) {
  Reader in(payload, size);
  Writer out;
  // Failures take two forms below. A status other than kOk is answered and the connection stays
  // open; returning false sends no answer and closes it.
  uint32_t status = kOk;
  Writer data;
  Cpu& cpu = machine_.Processor();
  // The chosen processor stays current after the request, so an operation that depends on it has
  // to select its own first.
  auto select_cpu = [&](uint32_t index) {
    if (index >= cpu.LogicalCount()) return false;
    cpu.SetCurrent(index);
    return true;
  };
  switch (op) {
    case kHello: {
      uint32_t flags = 0;
      if (!in.U32(&flags) || in.Left()) return false;
      const bool shared = (flags & kHelloSharedMemory) != 0;
      // Descriptor numbers mean something only within this process, so its pid goes with them.
      // Without the shared-memory flag both are sent as -1, which is 0xFFFFFFFF on the wire.
      data.U32(static_cast<uint32_t>(getpid())).U32(static_cast<uint32_t>(shared ? machine_.RamFd() : -1));
      data.U64(machine_.RamSize()).U32(cpu.LogicalCount());
      data.U32(static_cast<uint32_t>(shared ? machine_.Flash().Fd() : -1)).U32(static_cast<uint32_t>(flash::kFlashSize));
      break;
    }
    case kPortIn: {
      uint16_t port = 0;
      uint8_t width = 0, pad = 0;
      if (!in.U16(&port) || !in.U8(&width) || !in.U8(&pad) || in.Left()) return false;
      if (!ValidPortSize(width)) {
        status = kRefused;
        break;
      }
      data.U32(machine_.PortIn(port, width));
      break;
    }
    case kPortOut: {
      uint32_t cpu_index = 0, value = 0, pages = 0, regs[7];
      uint16_t port = 0;
      uint8_t width = 0, has_regs = 0;
      if (!in.U32(&cpu_index) || !in.U16(&port) || !in.U8(&width) || !in.U8(&has_regs) || !in.U32(&value))
        return false;
      for (uint32_t& r : regs)
        if (!in.U32(&r)) return false;
      // Each held page takes 16 bytes, an address and a digest, so 3 pages need exactly 48 more.
      // Once this holds, the reads in the loop below cannot run short, which is why their results
      // are not checked.
      if (!in.U32(&pages) || pages > kMaxSyncPages || in.Left() != pages * 16ull) return false;
      if (!ValidPortSize(width) || !select_cpu(cpu_index)) {
        status = kRefused;
        break;
      }
      if (has_regs) {
        SmiRegisters& r = cpu.Registers();
        r = {regs[0], regs[1], regs[2], regs[3], regs[4], regs[5], regs[6]};
      }
      std::vector<std::pair<uint64_t, uint64_t>> held(pages);
      for (auto& [pa, digest] : held) {
        in.U64(&pa);
        in.U64(&digest);
      }
      // The digests describe the client's copies from before the write, and the comparison runs
      // after it, so pages changed by the write travel back in the same answer.
      machine_.PortOut(port, value, width);
      data.U32(0);
      ChangedPages(held, data);
      break;
    }
    case kSync: {
      uint32_t pages = 0;
      if (!in.U32(&pages) || pages > kMaxSyncPages || in.Left() != pages * 16ull) return false;
      std::vector<std::pair<uint64_t, uint64_t>> held(pages);
      for (auto& [pa, digest] : held) {
        in.U64(&pa);
        in.U64(&digest);
      }
      ChangedPages(held, data);
      break;
    }
    case kMmioRead: {
      uint64_t pa = 0;
      uint8_t width = 0, pad[3];
      if (!in.U64(&pa) || !in.U8(&width) || !in.Raw(pad, 3) || in.Left()) return false;
      // Trapped access is for registers alone; RAM and flash addresses are refused here and go
      // through kReadPhys or, for RAM, kWritePhys.
      if (!ValidMmioWidth(width) || vekio::detail::MappableKind(machine_, pa, width) != PhysRangeKind::kRegisterWindow) {
        status = kRefused;
        break;
      }
      data.U64(machine_.MmioRead(pa, width));
      break;
    }
    case kMmioWrite: {
      uint64_t pa = 0, value = 0;
      uint8_t width = 0, pad[3];
      if (!in.U64(&pa) || !in.U64(&value) || !in.U8(&width) || !in.Raw(pad, 3) || in.Left()) return false;
      if (!ValidMmioWidth(width) || vekio::detail::MappableKind(machine_, pa, width) != PhysRangeKind::kRegisterWindow) {
        status = kRefused;
        break;
      }
      machine_.MmioWrite(pa, value, width);
      break;
    }
    case kReadPhys: {
      uint64_t pa = 0;
      uint32_t length = 0;
      if (!in.U64(&pa) || !in.U32(&length) || in.Left()) return false;
      // The limit is tested before the lookup, so an answer carries at most kMaxTransfer bytes of
      // memory.
      const uint8_t* bytes = length <= kMaxTransfer ? Readable(pa, length) : nullptr;
      if (bytes == nullptr) {
        status = kRefused;
        break;
      }
      data.Raw(bytes, length);
      break;
    }
    case kWritePhys: {
      uint64_t pa = 0;
      if (!in.U64(&pa) || in.Left() > kMaxTransfer) return false;
      // The request has no length field: whatever follows the address is the data to write.
      const size_t length = in.Left();
      if (vekio::detail::MappableKind(machine_, pa, length) != PhysRangeKind::kMemory) {
        status = kRefused;
        break;
      }
      std::memcpy(machine_.RamPointer(pa, length), in.Here(), length);
      break;
    }
    case kMsrRead:
    case kMsrWrite: {
      uint32_t cpu_index = 0, index = 0;
      uint64_t value = 0;
      // Only a write carries a value; for a read the short circuit skips that field, and a value
      // sent anyway is left over and makes the request malformed.
      if (!in.U32(&cpu_index) || !in.U32(&index) || (op == kMsrWrite && !in.U64(&value)) || in.Left()) return false;
      if (cpu_index >= cpu.LogicalCount()) {
        status = kRefused;
        break;
      }
      if (op == kMsrRead)
        data.U64(cpu.ReadMsrOn(cpu_index, index));
      else
        cpu.WriteMsrOn(cpu_index, index, value);
      break;
    }
    case kCpuid: {
      uint32_t cpu_index = 0, leaf = 0, subleaf = 0;
      if (!in.U32(&cpu_index) || !in.U32(&leaf) || !in.U32(&subleaf) || in.Left()) return false;
      if (!select_cpu(cpu_index)) {
        status = kRefused;
        break;
      }
      const CpuidResult r = cpu.Cpuid(leaf, subleaf);
      data.U32(r.eax).U32(r.ebx).U32(r.ecx).U32(r.edx);
      break;
    }
    case kClock: {
      uint64_t advance = 0;
      if (!in.U64(&advance) || in.Left()) return false;
      machine_.Clock().Advance(advance);
      data.U64(machine_.Clock().Nanoseconds());
      break;
    }
    case kClassify: {
      uint64_t pa = 0;
      uint32_t length = 0;
      if (!in.U64(&pa) || !in.U32(&length) || in.Left()) return false;
      const PhysRangeKind kind = vekio::detail::MappableKind(machine_, pa, length);
      uint64_t offset = 0;
      // RAM's offset is the physical address itself, while a flash offset is counted from the
      // start of the flash data. Registers and refused ranges report 0.
      if (kind == PhysRangeKind::kMemory) offset = pa;
      if (kind == PhysRangeKind::kFlashWindow)
        offset = static_cast<uint64_t>(machine_.FlashWindowPointer(pa, length) - machine_.Flash().Data());
      data.U32(kind == PhysRangeKind::kMemory           ? kRangeRam
               : kind == PhysRangeKind::kRegisterWindow ? kRangeMmio
               : kind == PhysRangeKind::kFlashWindow    ? kRangeFlash
                                                        : kRangeRefused);
      data.U64(offset);
      break;
    }
    case kAllocate: {
      uint32_t length = 0;
      if (!in.U32(&length) || in.Left()) return false;
      HANDLE handle = nullptr;
      const uint64_t pa = AllocatePhysMemory(length, &handle);
      // The handle is kept so that kFree or Close can release the block. A failed allocation is
      // answered as kOk with address 0 and leaves no entry.
      if (pa != 0) connection.allocations[pa] = handle;
      data.U64(pa);
      break;
    }
    case kFree: {
      uint64_t pa = 0;
      if (!in.U64(&pa) || in.Left()) return false;
      auto it = connection.allocations.find(pa);
      if (it == connection.allocations.end()) {
        status = kRefused;  // not this connection's block
        break;
      }
      FreePhysMemory(it->second);
      connection.allocations.erase(it);
      break;
    }
    case kFirmwareTable: {
      uint32_t signature = 0;
      if (!in.U32(&signature) || in.Left()) return false;
      constexpr DWORD kAcpiProvider = 0x41435049;
      // The first call, with no buffer, gets the size; the second fills a buffer of that size. A
      // size of 0 means there is no such table.
      const DWORD needed = win32::detail::GetSystemFirmwareTable(kAcpiProvider, signature, nullptr, 0);
      if (needed == 0 || needed > kMaxTransfer) {
        status = kNotFound;
        break;
      }
      std::vector<uint8_t> table(needed);
      win32::detail::GetSystemFirmwareTable(kAcpiProvider, signature, table.data(), needed);
      data.Raw(table.data(), table.size());
      break;
    }
    default:
      return false;
  }
  out.U32(status).Raw(data.bytes.data(), data.bytes.size());
  const std::vector<uint8_t> answer = Frame(static_cast<uint16_t>(op | kAnswer), out.bytes);
  return connection.fd < 0 || SendAll(connection.fd, answer.data(), answer.size());
}

}  // namespace sim::serve
