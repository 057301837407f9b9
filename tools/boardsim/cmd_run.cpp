// boardsim run (the default command): the whole board. For now the OS side
// only: the plug-in loaded by the host, and its items.
#include "tools/boardsim/Commands.h"

namespace boardsim {
int CmdRun(const Args& args) { return CmdItems(args); }
}  // namespace boardsim
