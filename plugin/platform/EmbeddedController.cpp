/*
 * Runs the byte-wise read and write handshakes of the embedded controller over two port pairs. The
 * public functions pick a channel, and the shared routines send the command, the register number
 * and, for writes, the value, waiting on the status port around each byte.
 */
#include "plugin/platform/EmbeddedController.h"

#include "plugin/platform/Registers.h"

namespace {

struct EcChannel {
  WORD data;
  WORD command;  // command written, status read
};
constexpr EcChannel kFirstChannel = {0x62, 0x66};
constexpr EcChannel kSecondChannel = {0x68, 0x6C};

constexpr BYTE kReadCommand = 0x90;
constexpr BYTE kWriteCommand = 0x91;
constexpr BYTE kOutputFull = 0x01;  // status bit 0
constexpr BYTE kInputBusy = 0x06;   // status bits 1 and 2

// Polls the status until (status & mask) == want or the wait times out.
void WaitStatus(const EcChannel& channel, BYTE mask, BYTE want) {
  const DWORD start = GetTickCount();
  while ((PortRead8(channel.command) & mask) != want) {
    // Unsigned subtraction keeps the timeout right when the tick count wraps: start 0xFFFFFFF0 and
    // now 0x10 give 32 ms.
    if (GetTickCount() - start >= kEcWaitMs) return;
  }
}

void WaitInputEmpty(const EcChannel& channel) { WaitStatus(channel, kInputBusy, 0); }

// One byte to a port, between two input-empty waits.
void Send(const EcChannel& channel, WORD port, BYTE value) {
  WaitInputEmpty(channel);
  PortWrite8(port, value);
  WaitInputEmpty(channel);
}

BYTE ReadRegister(const EcChannel& channel, BYTE reg) {
  Send(channel, channel.command, kReadCommand);
  Send(channel, channel.data, reg);
  // The reply is ready only once the output-full bit is set. After a timeout the data port is read
  // anyway, so the caller cannot tell a late reply from a good one.
  WaitStatus(channel, kOutputFull, kOutputFull);
  return PortRead8(channel.data);
}

void WriteRegister(const EcChannel& channel, BYTE reg, BYTE value) {
  Send(channel, channel.command, kWriteCommand);
  Send(channel, channel.data, reg);
  Send(channel, channel.data, value);
}

}  // namespace

BYTE EcReadRegister(BYTE reg) { return ReadRegister(kFirstChannel, reg); }
void EcWriteRegister(BYTE reg, BYTE value) { WriteRegister(kFirstChannel, reg, value); }
BYTE Ec2ReadRegister(BYTE reg) { return ReadRegister(kSecondChannel, reg); }
void Ec2WriteRegister(BYTE reg, BYTE value) { WriteRegister(kSecondChannel, reg, value); }
