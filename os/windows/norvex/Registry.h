// What NORVEX.dll keeps of the plug-in's Register calls, in call order,
// and how NORVEX.exe reads it back (export NorvexRegisteredItems).
#pragma once

#include "os/include/WinApi.h"

struct NorvexEntry {
  void* describe;
  void* get;
  void* set;
};

// Stores the table's address in *items and returns the number of entries.
typedef DWORD(WINAPI* NORVEX_REGISTERED_ITEMS)(const NorvexEntry** items);
