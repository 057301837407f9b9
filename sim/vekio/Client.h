// Client mode of the OS-side stand-ins: VEKIO and the kernel32 calls that
// reach the machine (clock, processor choice, firmware tables) are answered
// by a served board (boardsim serve) over sim/serve/Protocol.h instead of
// an in-process machine.
//
// RAM mappings are either views of the server's memory object (shared mode,
// Linux processes on the same host) or copies (copy mode, for a process
// that cannot map it, such as a Windows one under wine): a copy is filled
// at map time, its changed bytes go back before every port write and at
// unmap, and the pages the port write changed come back after it. Register
// mappings are trapped as in-process, each access one request.
//
// A process enters client mode by Connect(), or at its first VEKIO or
// kernel32 call when BOARD_SERVER=127.0.0.1:PORT is set (BOARD_SERVER_COPY=1
// asks for copy mode).
#pragma once

#include <cstdint>
#include <string>

namespace sim::vekio::client {

struct ConnectOptions {
  bool shared_memory = true;  // false: copy mode
};

bool Connect(const std::string& host, uint16_t port, const ConnectOptions& options, std::string* error);
void Disconnect();
// True in client mode (connecting from BOARD_SERVER on first use).
bool Active();
bool SharedMemory();
// Called by a Server on its thread: calls made there are never sent.
void MarkServingThread();

// The requests, each one round trip; false when the server refused it or
// is gone.
bool PortIn(uint16_t port, unsigned size, uint32_t* value);
// regs: 7 words loaded first, or null. Copies are synchronised around it.
bool PortOut(uint16_t port, uint32_t value, unsigned size, const uint32_t* regs);
// Copy mode: changed bytes of the copies go to the board and the pages the
// board changed come back (after time has passed: Sleep calls it). Nothing
// to do in shared mode.
bool Refresh();
bool MmioRead(uint64_t pa, unsigned width, uint64_t* value);
bool MmioWrite(uint64_t pa, uint64_t value, unsigned width);
bool ReadMsr(uint32_t index, uint64_t* value);
bool WriteMsr(uint32_t index, uint64_t value);
bool Cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs4[4]);
// Moves the board's clock on by advance_ns (0: only reads it); *now_ns
// receives the time after.
bool Clock(uint64_t advance_ns, uint64_t* now_ns);
bool FirmwareTable(uint32_t signature, std::string* bytes);
uint64_t Allocate(uint32_t length);  // physical address, 0 on failure
bool Free(uint64_t pa);

// The processors of the served board and the one the thread runs on.
unsigned LogicalCount();
void SetCurrentCpu(unsigned index);

// A RAM mapping of [pa, pa + length): a view or a copy (see above); null
// when the server refuses the range as RAM. `registers` is set when the
// range is the board's MMIO instead (the caller maps it trapped).
uint8_t* MapRam(uint64_t pa, uint32_t length, bool* registers);
void UnmapRam(uint8_t* linear);

}  // namespace sim::vekio::client
