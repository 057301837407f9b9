/*
 * Runs SMBus transfers on two host controllers by driving their I/O registers and polling for the
 * outcome. SmbusTransaction looks the type up in a table of protocol and direction, claims the
 * controller, clears old status, loads command, address and data, starts the protocol and waits.
 * The byte helpers are thin calls into it with a count of 1. Nothing is kept in memory between
 * calls: the shared state is the hardware itself, so the claim, the status clears and the final
 * release must keep their order.
 */
#include "plugin/platform/Smbus.h"

#include "plugin/platform/Registers.h"

namespace {

// Registers relative to the controller's base.
constexpr WORD kStatus = 0x00;   // bit 0 busy, 1 done, 2-4 errors, 7 byte done
constexpr WORD kStatus2 = 0x01;
constexpr WORD kControl = 0x02;  // bits 2-4 protocol, bit 6 start, 0x02 kill
constexpr WORD kCommand = 0x03;
constexpr WORD kAddress = 0x04;
constexpr WORD kData0 = 0x05;    // also the block count
constexpr WORD kData1 = 0x06;
constexpr WORD kBlockData = 0x07;
constexpr WORD kSemaphore = 0x08;
constexpr WORD kAuxControl = 0x0D;

constexpr BYTE kBusy = 0x01;
constexpr BYTE kDone = 0x02;
constexpr BYTE kErrors = 0x1C;
// Either outcome ends a wait: 0x02 | 0x1C = 0x1E.
constexpr BYTE kFinished = kDone | kErrors;
constexpr BYTE kByteDone = 0x80;
constexpr BYTE kKill = 0x02;
constexpr BYTE kStart = 0x40;
constexpr BYTE kPecControl = 0xA0;
constexpr BYTE kAuxPec = 0x01;
constexpr BYTE kHostClaim = 0x10;
constexpr BYTE kHostRelease = 0x20;
constexpr BYTE kBlockProtocol = 0x14;

constexpr WORD kIoDelayPort = 0xED;
constexpr DWORD kClaimTries = 100;
constexpr DWORD kBusyRounds = 3;
constexpr DWORD kBusyAttempts = 101;
constexpr DWORD kStatusReads = 99;
constexpr DWORD kDoneWaits = 0x20000;

// Controller 1's chipset side: ACPI MMIO words and the two extra ports.
constexpr DWORD kSmbus1Enable = 0xFED80300;   // bit 16
constexpr DWORD kSmbus1PortMux = 0xFED802A8;  // bits 26-27
constexpr WORD kSmbus1Extra = 0xB29;
constexpr WORD kSmbus1Pins = 0xB35;

struct TypeRow {
  DWORD type;
  bool read;
  BYTE protocol;
  DWORD data_bytes;  // moved through data 0/1; 0 with the block protocol = count bytes
};
constexpr TypeRow kTypes[] = {
    {kSmbusSendByte, false, 0x04, 0},     {kSmbusReadByteData, true, 0x08, 1}, {kSmbusWriteByteData, false, 0x08, 1},
    {kSmbusReadWord, true, 0x0C, 2},      {kSmbusWriteWord, false, 0x0C, 2},   {kSmbusBlockRead, true, 0x14, 0},
    {kSmbusBlockWrite, false, 0x14, 0},
};

const TypeRow* FindType(DWORD type) {
  for (const TypeRow& row : kTypes)
    if (row.type == type) return &row;
  return nullptr;
}

// The values read are discarded; the two port reads only pass time between a register write and
// the read that checks it.
void IoDelay() {
  PortRead8(kIoDelayPort);
  PortRead8(kIoDelayPort);
}

void OrPort(WORD port, BYTE bits) { PortWrite8(port, static_cast<BYTE>(PortRead8(port) | bits)); }
void AndPort(WORD port, BYTE keep) { PortWrite8(port, static_cast<BYTE>(PortRead8(port) & keep)); }

// A failed read returns before the write, so a made-up 0 never replaces the bits outside clear and
// set. With clear 3 << 26 and set 1 << 26, 0x0C000000 becomes 0x04000000 and the other bits stay.
void UpdateMmio32(DWORD address, DWORD clear, DWORD set) {
  DWORD value = 0;
  if (MmioRead32(address, &value) != kAccessOk) return;
  MmioWrite32(address, (value & ~clear) | set);
}

// The claim bit counts as won only when it reads back as set, hence the delay and second read
// after each write.
void Claim(WORD base) {
  for (DWORD i = 0; i < kClaimTries; ++i) {
    OrPort(base + kSemaphore, kHostClaim);
    IoDelay();
    if (PortRead8(base + kSemaphore) & kHostClaim) return;
  }
  // No claim: the transaction goes on anyway.
}

// Up to three rounds of writing `clear` until bit 0 reads clear, with the
// kill value written to `kill_at` between rounds.
bool ClearBusyBit(WORD reg, BYTE clear, WORD kill_at) {
  // At most 3 * 101 = 303 clearing writes, with the kill value sent before the second and third
  // rounds only.
  for (DWORD round = 0; round < kBusyRounds; ++round) {
    if (round > 0) PortWrite8(kill_at, kKill);
    for (DWORD attempt = 0; attempt < kBusyAttempts; ++attempt) {
      PortWrite8(reg, clear);
      IoDelay();
      if ((PortRead8(reg) & kBusy) == 0) return true;
    }
  }
  return false;
}

// Stops reading at the first done or error bit. With none pending it uses up its 99 reads, and the
// clearing write follows in both cases.
void ClearStatus(WORD base) {
  for (DWORD i = 0; i < kStatusReads; ++i)
    if (PortRead8(base + kStatus) & kFinished) break;
  PortWrite8(base + kStatus, 0xFF);
}

}  // namespace

DWORD SmbusTransaction(DWORD controller, BYTE address, BYTE command, DWORD type, DWORD pec, DWORD* count,
                       BYTE* data) {
  const TypeRow* row = FindType(type);
  // The early returns all come before the claim, so they have nothing to release.
  if (row == nullptr) return kSmbusUnsupportedType;
  if (count == nullptr || *count == 0) return kSmbusNoCount;
  if (*count > kSmbusMaxBlock) *count = kSmbusMaxBlock;
  const DWORD requested = *count;
  const bool second = controller == 1;
  const WORD base = second ? 0xB20 : 0xB00;
  const bool block = row->protocol == kBlockProtocol;

  // 1. Claim the controller and clear a busy state.
  Claim(base);
  // The second status register is handled only once the first has left the busy state. Neither
  // result stops the transaction.
  if (ClearBusyBit(base + kStatus, 0xFF, base + kControl)) ClearBusyBit(base + kStatus2, 0x3F, base + kStatus2);

  // 2.-4. Status clear, command, address, data.
  const BYTE saved_control = PortRead8(base + kControl);
  // A done or error bit left from an earlier transfer would end the wait in step 7 at once, with
  // the wrong result.
  ClearStatus(base);
  PortWrite8(base + kCommand, command);
  // Bit 0 of the address carries the direction: 0xA0 goes out as 0xA1 for a read and as 0xA0 for a
  // write.
  PortWrite8(base + kAddress, static_cast<BYTE>((address & 0xFE) | (row->read ? 1 : 0)));
  if (!row->read) {
    if (block) {
      PortWrite8(base + kData0, static_cast<BYTE>(requested));
      for (DWORD i = 0; i < requested; ++i) PortWrite8(base + kBlockData, data[i]);
    } else {
      // Outside the block protocol the table, not the caller's count, decides how many bytes move,
      // so a word transfer needs two bytes in data even with a count of 1.
      if (row->data_bytes >= 1) PortWrite8(base + kData0, data[0]);
      if (row->data_bytes >= 2) PortWrite8(base + kData1, data[1]);
    }
  } else if (block) {
    PortWrite8(base + kData0, static_cast<BYTE>(requested));
  }

  // 5.-6. Start.
  if (second) UpdateMmio32(kSmbus1Enable, 0, 1u << 16);
  BYTE control = row->protocol;
  if (pec != 0) {
    OrPort(base + kAuxControl, kAuxPec);
    control |= kPecControl;
  }
  // The protocol is written without the start bit first; the start follows once the remaining
  // setup is done. Read byte data with pec gives 0x08 | 0xA0 = 0xA8 here and 0xE8 at the start.
  PortWrite8(base + kControl, control);
  if (second) {
    UpdateMmio32(kSmbus1PortMux, 3u << 26, 0);
    AndPort(kSmbus1Extra, static_cast<BYTE>(~0x01));
    AndPort(kSmbus1Pins, static_cast<BYTE>(~0x02));
  }
  if (block) {
    PortRead8(base + kControl);  // resets the block data pointer
    if (second) {
      OrPort(kSmbus1Pins, 0x02);
      OrPort(kSmbus1Extra, 0x71);
      UpdateMmio32(kSmbus1Enable, 1u << 16, 0);
      UpdateMmio32(kSmbus1PortMux, 3u << 26, 1u << 26);
    }
  }
  PortWrite8(base + kControl, static_cast<BYTE>(control | kStart));

  // 7. Wait for done or an error.
  BYTE status = 0;
  // Bounded to 0x20000 polls. On running out, status holds the last value read, whose done bit is
  // clear, so the timeout becomes kSmbusError below.
  for (DWORD i = 0; i < kDoneWaits; ++i) {
    PortRead8(kIoDelayPort);
    status = PortRead8(base + kStatus);
    if (status & kFinished) break;
  }
  // Done alone is not enough: 0x02 is a success, 0x06 (done plus an error bit) is an error.
  const DWORD result = ((status & kDone) == 0 || (status & kErrors) != 0) ? kSmbusError : kSmbusOk;

  // 8. Data of a read.
  if (result == kSmbusOk && row->read) {
    if (block) {
      PortRead8(base + kControl);
      const DWORD reported = PortRead8(base + kData0);
      // Bytes past the caller's count are not stored.
      const DWORD keep = reported < requested ? reported : requested;
      // Reads out the reported block, up to 32 bytes, even where the caller wants less: with 4
      // requested and 6 reported, six bytes are read and acknowledged and four stored.
      for (DWORD i = 0; i < reported && i < kSmbusMaxBlock; ++i) {
        const BYTE byte = PortRead8(base + kBlockData);
        if (i < keep) data[i] = byte;
        PortWrite8(base + kStatus, kByteDone);
      }
    } else {
      data[0] = PortRead8(base + kData0);
      if (row->data_bytes >= 2) data[1] = PortRead8(base + kData1);
    }
  }
  // Done for both directions and after an error too, so a caller that reuses its count variable
  // must set it again before the next call.
  if (block) {
    const DWORD reported = PortRead8(base + kData0);
    *count = reported < kSmbusMaxBlock ? reported : kSmbusMaxBlock;
  }

  // 9. Clear, restore the control register, release.
  ClearStatus(base);
  // The mask 0x81 drops the start and kill bits and the protocol, so restoring the register cannot
  // launch or abort a transfer.
  PortWrite8(base + kControl, static_cast<BYTE>(saved_control & 0x81));
  OrPort(base + kSemaphore, kHostRelease);
  return result;
}

// A failed transaction leaves byte at 0, so the OR keeps the status intact: the result is 0x00 to
// 0xFF on success and kSmbusError otherwise.
DWORD SmbusReadByte(DWORD controller, BYTE address, BYTE reg) {
  DWORD count = 1;
  BYTE byte = 0;
  const DWORD status = SmbusTransaction(controller, address, reg, kSmbusReadByteData, 0, &count, &byte);
  return status | byte;
}

// The count of 1 only has to pass the zero check; the type's table row makes it one data byte.
DWORD SmbusWriteByte(DWORD controller, BYTE address, BYTE reg, BYTE value) {
  DWORD count = 1;
  return SmbusTransaction(controller, address, reg, kSmbusWriteByteData, 0, &count, &value);
}
