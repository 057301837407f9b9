// The served board's server through raw sockets: it answers well-formed
// requests, closes a connection that sends a malformed or oversized one,
// and keeps serving after a client is killed mid-request.
#include "sim/serve/Server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <thread>

#include "sim/board/Board.h"
#include "sim/serve/Protocol.h"

namespace {

using namespace sim::serve;

// A blocking loopback client that owns one socket from constructor to destructor, so a test ends a
// connection by letting its Peer go out of scope. Failures come back as false or nullopt and the
// caller asserts on them. Pass it by reference: a copy would close the same descriptor again.
class Peer {
 public:
  explicit Peer(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A constructor can't return the result, so it is kept for Connected().
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  }
  ~Peer() { close(fd_); }
  bool Connected() const { return connected_; }
  bool Send(const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
    // without it SIGPIPE would end the whole test process. A partial send counts as failure too.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The answer's payload (status first); nullopt when the server closed.
  std::optional<std::vector<uint8_t>> Answer(uint16_t* op = nullptr) {
    // The length field counts the payload alone, so reading exactly that many bytes after the
    // header leaves the stream at the start of the next answer. The version is read only to get
    // past it.
    uint8_t header[kHeaderSize];
    if (!Receive(header, sizeof header)) return std::nullopt;
    Reader r(header, sizeof header);
    uint32_t length = 0;
    uint16_t version = 0, answer_op = 0;
    r.U32(&length);
    r.U16(&version);
    r.U16(&answer_op);
    if (op) *op = answer_op;
    std::vector<uint8_t> payload(length);
    if (!Receive(payload.data(), length)) return std::nullopt;
    return payload;
  }
  std::optional<std::vector<uint8_t>> Call(uint16_t op, const Writer& request) {
    if (!Send(Frame(op, request.bytes))) return std::nullopt;
    return Answer();
  }
  bool Closed() {
    uint8_t byte;
    // recv gives 0 only for an orderly close. It blocks until the server acts, and an answer byte
    // or an error both make this false.
    return recv(fd_, &byte, 1, 0) == 0;
  }
  int fd() const { return fd_; }

 private:
  // TCP may deliver an answer in pieces, so this loops until size bytes are in. A close (0) and an
  // error (-1) both give false; a size of 0 succeeds without touching the socket, as an empty
  // payload needs.
  bool Receive(uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n = recv(fd_, data, size, 0);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
};

uint32_t Status(const std::vector<uint8_t>& payload) {
  // A payload too short to hold a status keeps 0xFFFFFFFF instead of being read past its end.
  uint32_t status = ~0u;
  if (payload.size() >= 4) std::memcpy(&status, payload.data(), 4);
  return status;
}

// Runs the server on its own thread against a board that the test can also inspect directly. Tests
// look at the board after an answer has arrived, when the request's effects are in place.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Port 0 lets the system pick a free port, which the tests read from Port(). Listening comes
    // before the thread starts, so the port is known when a test body begins.
    ASSERT_TRUE(server.Listen("127.0.0.1", 0, &error)) << error;
    thread = std::thread([this] { server.Run(); });
  }
  void TearDown() override {
    server.Stop();
    // Stop must come first, since join waits for Run to return. The thread isn't joinable when
    // Listen failed, because TearDown still runs after a fatal failure in SetUp.
    if (thread.joinable()) thread.join();
  }
  // A CMOS write and read back: proof that a connection is served.
  bool Served(Peer& peer, uint8_t value) {
    Writer index, data, read_index;
    // A port write's fixed part is 4 + 2 + 1 + 1 + 4 bytes, seven 4-byte registers and a 4-byte
    // page count, 44 in all. The page count here is 0, so no page entries follow.
    index.U32(0).U16(0x70).U8(1).U8(0).U32(0x41);
    for (int i = 0; i < 7; ++i) index.U32(0);
    index.U32(0);
    data.U32(0).U16(0x71).U8(1).U8(0).U32(value);
    for (int i = 0; i < 7; ++i) data.U32(0);
    data.U32(0);
    Writer in;
    in.U16(0x71).U8(1).U8(0);
    auto a = peer.Call(kPortOut, index);
    auto b = peer.Call(kPortOut, data);
    // The index is selected again so that the read doesn't depend on it outliving the data write.
    auto c = peer.Call(kPortOut, index);
    auto d = peer.Call(kPortIn, in);
    // A port read answers 8 bytes, the status and a 32-bit value, so the low byte of the value is
    // at offset 4.
    if (!a || !b || !c || !d || Status(*d) != kOk || d->size() != 8) return false;
    return (*d)[4] == value;
  }

  // The server refers to the board's machine, so the board is declared first and destroyed last.
  sim::Board board;
  Server server{board.machine()};
  std::thread thread;
};

TEST(ServerListen, RefusesAnyAddressButLoopback) {
  sim::Board board;
  Server server(board.machine());
  std::string error;
  EXPECT_FALSE(server.Listen("0.0.0.0", 0, &error));
  EXPECT_NE(error.find("127.0.0.1 only"), std::string::npos) << error;
  EXPECT_FALSE(server.Listen("192.168.1.10", 0, &error));
}

TEST_F(ServerTest, AnswersTheGreetingAndRequests) {
  Peer peer(server.Port());
  ASSERT_TRUE(peer.Connected());
  Writer hello;
  hello.U32(kHelloSharedMemory);
  uint16_t op = 0;
  ASSERT_TRUE(peer.Send(Frame(kHello, hello.bytes)));
  auto answer = peer.Answer(&op);
  ASSERT_TRUE(answer);
  // The answer carries the request's op with kAnswer set, which is why this test uses Send and
  // Answer: Call drops the op.
  EXPECT_EQ(op, kHello | kAnswer);
  ASSERT_EQ(answer->size(), 4u + 4 + 4 + 8 + 4 + 4 + 4);
  Reader r(answer->data() + 4, answer->size() - 4);
  uint32_t pid = 0, fd = 0, cpus = 0, flash_fd = 0, flash_size = 0;
  uint64_t ram = 0;
  r.U32(&pid);
  r.U32(&fd);
  r.U64(&ram);
  r.U32(&cpus);
  r.U32(&flash_fd);
  r.U32(&flash_size);
  // Descriptor numbers mean something only within the process that owns them. The server runs as a
  // thread of this one, so they and the pid compare directly.
  EXPECT_EQ(static_cast<int>(flash_fd), board.machine().Flash().Fd());
  EXPECT_EQ(flash_size, 32u << 20);
  EXPECT_EQ(pid, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(static_cast<int>(fd), board.machine().RamFd());
  EXPECT_EQ(ram, board.machine().RamSize());
  EXPECT_EQ(cpus, board.machine().Processor().LogicalCount());
  EXPECT_TRUE(Served(peer, 0x5A));
  // Looking at the board itself shows that the write reached its CMOS and wasn't merely echoed
  // back.
  EXPECT_EQ(board.chipset().cmos[0x41], 0x5A);
}

TEST_F(ServerTest, RefusesSmramAndUnclaimedRangesButKeepsTheConnection) {
  Peer peer(server.Port());
  // The second range starts 8 bytes below SMRAM and ends 8 bytes inside it, so testing the first
  // address alone would let it through. The last is refused for its length, one byte over the
  // limit.
  const struct {
    uint16_t op;
    uint64_t pa;
    uint32_t length;
  } cases[] = {
      {kReadPhys, sim::layout::kSmramBase, 16},
      {kReadPhys, sim::layout::kSmramBase - 8, 16},
      {kReadPhys, 0x40000000, 16},
      {kReadPhys, 0x1000, kMaxTransfer + 1},
  };
  // The cases share one connection, so each answer also shows that the refusal before it left the
  // connection open.
  for (const auto& c : cases) {
    Writer w;
    w.U64(c.pa).U32(c.length);
    auto answer = peer.Call(c.op, w);
    ASSERT_TRUE(answer) << std::hex << c.pa;
    EXPECT_EQ(Status(*answer), kRefused) << std::hex << c.pa;
  }
  Writer write;
  write.U64(sim::layout::kSmramBase).U32(0x11111111);
  auto answer = peer.Call(kWritePhys, write);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Status(*answer), kRefused);
  EXPECT_NE(board.machine().ReadPhys32(sim::layout::kSmramBase), 0x11111111u);
  EXPECT_TRUE(Served(peer, 0x01));
}

// Each malformed request closes its connection; the next client is served.
TEST_F(ServerTest, AMalformedOrOversizedRequestClosesThatConnectionOnly) {
  auto header = [](uint32_t length, uint16_t version, uint16_t op) {
    Writer w;
    w.U32(length).U16(version).U16(op);
    return w.bytes;
  };
  // The length cases sit next to a valid size: a port read takes 4 bytes, and a port write takes
  // 44 before its pages. Byte 40 is the low byte of the page count, so the last case promises two
  // pages and sends none.
  const struct {
    std::vector<uint8_t> bytes;
    const char* what;
  } cases[] = {
      {header(4, 2, kHello), "another version"},
      {header(kMaxRequest + 1, kVersion, kWritePhys), "longer than any request"},
      {header(0, kVersion, 0x7777), "unknown op"},
      {Frame(kPortIn, {0x70, 0x00}), "a port read two bytes short"},
      {Frame(kPortIn, {0x70, 0x00, 1, 0, 0}), "a port read one byte long"},
      {Frame(kMsrRead, {}), "an MSR read without its fields"},
      {Frame(kPortOut, std::vector<uint8_t>(kPortOutFixed - 4, 0)), "a port write whose page count is missing"},
      {Frame(kPortOut, [] { std::vector<uint8_t> b(kPortOutFixed, 0); b[40] = 2; return b; }()), "a port write short of its pages"},
  };
  // Also serves as the CMOS value, 1 to 8, so a value left by the previous case can't pass for a
  // fresh write.
  unsigned closed = 0;
  for (const auto& c : cases) {
    Peer bad(server.Port());
    // An oversized one is refused from its header alone, before any payload.
    ASSERT_TRUE(bad.Send(c.bytes)) << c.what;
    EXPECT_TRUE(bad.Closed()) << c.what;
    ++closed;
    Peer next(server.Port());
    EXPECT_TRUE(Served(next, static_cast<uint8_t>(closed))) << "after " << c.what;
  }
}

// A client killed while its request is half sent, and one that stalls
// half way: neither holds up anyone else.
TEST_F(ServerTest, AClientKilledOrStalledMidRequestLeavesTheServerServing) {
  // The kill needs a process of its own. fork copies only the calling thread, so the server goes
  // on running in the parent alone.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Peer doomed(server.Port());
    std::vector<uint8_t> half = Frame(kReadPhys, std::vector<uint8_t>(12, 0));
    // The header is whole and announces 12 bytes, but only 5 follow, so the server is left waiting
    // for 7.
    half.resize(kHeaderSize + 5);
    doomed.Send(half);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  Peer stalled(server.Port());
  const std::vector<uint8_t> whole = Frame(kPortIn, {0x71, 0x00, 1, 0});
  // Six bytes hold the length and the version but stop short of the op, so even the header is
  // incomplete.
  ASSERT_TRUE(stalled.Send({whole.begin(), whole.begin() + 6}));
  Peer next(server.Port());
  EXPECT_TRUE(Served(next, 0x77));
  // The stalled request completes and is answered in turn.
  ASSERT_TRUE(stalled.Send({whole.begin() + 6, whole.end()}));
  auto answer = stalled.Answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(Status(*answer), kOk);
  // Served left the CMOS index at 0x41, so the delayed read of port 0x71 returns the value that
  // next wrote there.
  EXPECT_EQ(answer->at(4), 0x77);
}

// A port write that raises an SMI answers with exactly the listed pages the
// SMI changed, with their new bytes: RAM, and a flash window page read back
// after the SMI wrote the part.
TEST_F(ServerTest, APortWriteReturnsThePagesItsSmiChanged) {
  sim::Machine& machine = board.machine();
  constexpr uint64_t kTouched = 0x00200000, kUntouched = 0x00201000;
  constexpr uint64_t kFlashPage = 0xFE000000ull + 0x1F00000;  // through the low whole-flash window
  // Programming can only clear bits, so the page is erased first; bytes the SMI doesn't program
  // then read 0xFF.
  machine.Flash().Erase(0x1F00000, 0x1000);
  machine.SetSmiSink([&](uint8_t command) {
    if (command != 0x5D) return;
    machine.WritePhys32(kTouched + 0x10, machine.Processor().Registers().ebx);
    const uint8_t programmed[2] = {0x12, 0x34};
    machine.Flash().Program(0x1F00020, programmed, 2);
  });
  Writer w;
  w.U32(0).U16(0xB2).U8(1).U8(1).U32(0x5D);
  const uint32_t regs[7] = {0, 0xC0DE, 0, 0, 0, 0, 0};
  for (uint32_t r : regs) w.U32(r);
  // Each entry is an address and a digest of the page taken before the SMI. A page whose bytes
  // then change no longer matches its digest and is returned; kUntouched still matches and is left
  // out.
  w.U32(4);
  w.U64(kFlashPage).U64(PageDigest(machine.FlashWindowPointer(kFlashPage, kPageSize)));
  w.U64(kTouched).U64(PageDigest(machine.RamPointer(kTouched, kPageSize)));
  w.U64(kUntouched).U64(PageDigest(machine.RamPointer(kUntouched, kPageSize)));
  w.U64(sim::layout::kSmramBase).U64(0);  // never answered: SMRAM
  Peer peer(server.Port());
  auto answer = peer.Call(kPortOut, w);
  ASSERT_TRUE(answer);
  ASSERT_EQ(Status(*answer), kOk);
  Reader r(answer->data() + 4, answer->size() - 4);
  uint32_t value = 0, changed = 0;
  uint64_t pa = 0;
  ASSERT_TRUE(r.U32(&value) && r.U32(&changed));
  ASSERT_EQ(changed, 2u);
  ASSERT_TRUE(r.U64(&pa));
  // Pages come back in the order listed, not the order written: the SMI wrote RAM first.
  EXPECT_EQ(pa, kFlashPage);
  EXPECT_EQ(r.Here()[0x20], 0x12);
  EXPECT_EQ(r.Here()[0x21], 0x34);
  EXPECT_EQ(r.Here()[0x22], 0xFF);
  ASSERT_TRUE(r.Skip(kPageSize) && r.U64(&pa));
  EXPECT_EQ(pa, kTouched);
  // Exactly one page is left, so nothing follows the second entry.
  ASSERT_EQ(r.Left(), kPageSize);
  uint32_t word = 0;
  std::memcpy(&word, r.Here() + 0x10, 4);
  EXPECT_EQ(word, 0xC0DEu);
}

}  // namespace
