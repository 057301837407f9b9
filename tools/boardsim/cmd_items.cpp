// Placeholder until this command's owner lands it.
#include <cstdio>

#include "tools/boardsim/Commands.h"

namespace boardsim {
int CmdItems(const Args& args) { std::fprintf(stderr, "boardsim items: not built yet\n"); return 2; }
int CmdTrace(const Args& args) { std::fprintf(stderr, "boardsim trace: not built yet\n"); return 2; }
}  // namespace boardsim
