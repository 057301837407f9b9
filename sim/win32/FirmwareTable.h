#pragma once

#include "os/include/WinApi.h"

namespace sim::win32::detail {

// GetSystemFirmwareTable as kernel32 exports it; reached only through
// GetProcAddress (never imported by the Windows code).
DWORD WINAPI GetSystemFirmwareTable(DWORD provider, DWORD table_id, void* buffer, DWORD size);

}  // namespace sim::win32::detail
