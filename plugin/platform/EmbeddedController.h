// Register access to the embedded controller through its two command/data
// channels (0x62/0x66 and 0x68/0x6C). Register 0xFF of the EC selects the
// bank the other register numbers refer to. Callers hold the ACPI global
// lock around a transaction (except the capability read at load).
#pragma once

#include "os/include/WinApi.h"

constexpr BYTE kEcBankRegister = 0xFF;
// Every wait for the EC's status gives up after this long (GetTickCount)
// and the sequence then goes on regardless.
constexpr DWORD kEcWaitMs = 4000;

BYTE EcReadRegister(BYTE reg);
void EcWriteRegister(BYTE reg, BYTE value);
BYTE Ec2ReadRegister(BYTE reg);
void Ec2WriteRegister(BYTE reg, BYTE value);
