// Placeholder until this command's owner lands it.
#include <cstdio>

#include "tools/boardsim/Commands.h"

namespace boardsim {
int CmdRun(const Args& args) { std::fprintf(stderr, "boardsim run: not built yet\n"); return 2; }
}  // namespace boardsim
