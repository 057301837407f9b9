// ACPI table discovery of the plug-in: the RSDP scan, the RSDT walk and the
// cached FADT copy. Results are kept for the life of the process.
#pragma once

#include "os/include/WinApi.h"

// Table signatures: the four ASCII characters read as a little-endian word.
constexpr DWORD kSignatureFacp = 0x50434146;  // "FACP"
constexpr DWORD kSignatureDsdt = 0x54445344;  // "DSDT"
// GetSystemFirmwareTable provider "ACPI", 'A' in the most significant byte.
constexpr DWORD kFirmwareProviderAcpi = 0x41435049;

constexpr DWORD kFadtCopySize = 4096;
// FADT fields the plug-in reads (byte offsets).
constexpr DWORD kFadtFirmwareCtrl = 36;
constexpr DWORD kFadtDsdt = 40;
constexpr DWORD kFadtSmiCmd = 48;
constexpr DWORD kFadtPm1aEvtBlk = 56;

// Physical address of the first RSDT table with the signature, 0 if none.
DWORD FindAcpiTable(DWORD signature);

// 1 when the buffer was filled with the table, 0 otherwise.
DWORD ReadAcpiTable(DWORD signature, void* buffer, DWORD size);

// The FADT as read once through ReadAcpiTable("FACP"); null while it cannot
// be read.
const BYTE* FadtCopy();

// Forgets every cached discovery result of this file (RSDT address, FADT
// copy, the GetSystemFirmwareTable lookup). The plug-in itself never calls
// it; a test that builds a new board does.
void ForgetAcpiDiscovery();
