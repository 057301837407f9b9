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

// The firmware's own name of a status ("EFI_SUCCESS", ...), or its value
// in hex when the firmware has none; every command names statuses so.
std::string StatusText(EFI_STATUS status);

struct ModuleRun {
  std::string name;
  bool built = false;
  EFI_STATUS status = EFI_NOT_STARTED;
  bool resident = false;
  bool halted = false;
  bool reset = false;  // the stop was a reset request (halt_code: the byte written to 0xCF9)
  uint32_t halt_code = 0;
  std::vector<sim::smm::StatusCodeRecord> status_codes;
  std::vector<uint32_t> post_codes;
};

// The board every command that touches the flash builds: --flash FILE
// keeps the flash part in FILE (created from the default image when
// missing), so that it persists across runs.
sim::BoardOptions BoardOptionsFrom(const Args& args);

// Starts the built firmware modules in the platform order on the board's SMM core.
std::vector<ModuleRun> StartPlatformModules(sim::Board& board);
void PrintModules(const std::vector<ModuleRun>& runs, Json* json);

// One item: its descriptor (copied out of the plug-in's records) and the
// answer of one get.
struct ItemRow {
  size_t index;  // registration order
  DWORD id;
  std::string name;
  DWORD attributes;
  int32_t default_value;
  DWORD minimum;  // bits 0-23 signed value, bits 24-31 scale code
  int32_t step;
  int32_t count;
  std::vector<std::string> labels;  // Count labels, or none
  int32_t low_limit;
  int32_t high_limit;
  DWORD value;
  DWORD status;
};

// The host is destroyed first, so the plug-in is unloaded while its board
// still exists.
struct LoadedBoard {
  explicit LoadedBoard(const Args& args) : board(BoardOptionsFrom(args)) {}
  sim::Board board;
  sim::NorvexHost host;
};

// False (after a message) when the plug-in cannot be loaded.
bool LoadPlugin(LoadedBoard& loaded, const Args& args);
// One describe and one get of every registered item.
std::vector<ItemRow> ReadItems(sim::NorvexHost& host);
// With `full`, every descriptor field (Default, Minimum, Step, Count, labels,
// limits) besides ID, name, attributes, value and status.
void PrintItems(const std::vector<ItemRow>& rows, Json* json, bool full = false);
// The item's get status as boardsim names it ("done", "not supported", ...).
std::string ItemStatusName(DWORD status);

}  // namespace boardsim
