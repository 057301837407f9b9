// The parts of boardsim's output that several commands show: the firmware
// modules started on the board (cmd_boot.cpp) and the plug-in's items
// (cmd_items.cpp). Each prints as a table, or into a JSON object when given one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/include/WinApi.h"
#include "sim/board/Board.h"
#include "sim/norvex/NorvexHost.h"
#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Output.h"

namespace boardsim {

struct ModuleRun {
  std::string name;
  bool built = false;
  EFI_STATUS status = EFI_NOT_STARTED;
  bool resident = false;
  bool halted = false;
  uint32_t halt_code = 0;
  std::vector<sim::smm::StatusCodeRecord> status_codes;
  std::vector<uint32_t> post_codes;
};

// Starts the built firmware modules in the platform order on the board's SMM core.
std::vector<ModuleRun> StartPlatformModules(sim::Board& board);
void PrintModules(const std::vector<ModuleRun>& runs, Json* json);

struct ItemRow {
  DWORD id;
  std::string name;
  DWORD attributes;
  DWORD value;
  DWORD status;
};

// The host is destroyed first, so the plug-in is unloaded while its board
// still exists.
struct LoadedBoard {
  sim::Board board;
  sim::NorvexHost host;
};

// False (after a message) when the plug-in cannot be loaded.
bool LoadPlugin(LoadedBoard& loaded, const Args& args);
// One describe and one get of every registered item.
std::vector<ItemRow> ReadItems(sim::NorvexHost& host);
void PrintItems(const std::vector<ItemRow>& rows, Json* json);

}  // namespace boardsim
