// boardsim run (the default command): the whole board. The firmware modules
// start on the SMM core, then the host loads the plug-in, which registers
// its items; every item is described and read once.
#include <cstdio>

#include "tools/boardsim/Commands.h"
#include "tools/boardsim/Sections.h"

namespace boardsim {

int CmdRun(const Args& args) {
  LoadedBoard loaded(args);
  const std::vector<ModuleRun> modules = StartPlatformModules(loaded.board);
  if (!LoadPlugin(loaded, args)) return 1;
  const std::vector<ItemRow> items = ReadItems(loaded.host);
  if (args.json) {
    Json json;
    json.BeginObject();
    PrintModules(modules, &json);
    PrintItems(items, &json);
    json.EndObject().Print();
    return 0;
  }
  std::printf("== firmware modules (SMM)\n");
  PrintModules(modules, nullptr);
  std::printf("\n== plug-in items (CORVANE32 through the host)\n");
  PrintItems(items, nullptr);
  return 0;
}

}  // namespace boardsim
