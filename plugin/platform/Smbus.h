// The chipset's two SMBus host controllers (controller 0 at I/O base 0xB00,
// controller 1 at 0xB20; any other number means controller 0). One
// transaction runs from the semaphore claim to its release.
#pragma once

#include "os/include/WinApi.h"

constexpr DWORD kSmbusOk = 0;
constexpr DWORD kSmbusUnsupportedType = 1;
constexpr DWORD kSmbusNoCount = 0x80000002;  // a count of 0: the controller is not touched
constexpr DWORD kSmbusError = 0x80000007;    // device or bus error
constexpr DWORD kSmbusMaxBlock = 32;

// Transaction types: the controller protocol and direction of each.
enum SmbusType : DWORD {
  kSmbusSendByte = 3,        // write, protocol 0x04: the command is the byte sent
  kSmbusReadByteData = 4,    // read, 0x08
  kSmbusWriteByteData = 5,   // write, 0x08
  kSmbusReadWord = 6,        // read, 0x0C, two bytes
  kSmbusWriteWord = 7,       // write, 0x0C
  kSmbusBlockRead = 8,       // read, 0x14, count bytes
  kSmbusBlockWrite = 9,      // write, 0x14
};

// address is the 8-bit form (bit 0 is set for reads by the transaction).
// *count: bytes to move (capped at 32); block transfers get the
// controller's block count back in it. data holds at least *count bytes.
DWORD SmbusTransaction(DWORD controller, BYTE address, BYTE command, DWORD type, DWORD pec, DWORD* count,
                       BYTE* data);
// The status with the byte read in the low 8 bits.
DWORD SmbusReadByte(DWORD controller, BYTE address, BYTE reg);
DWORD SmbusWriteByte(DWORD controller, BYTE address, BYTE reg, BYTE value);
