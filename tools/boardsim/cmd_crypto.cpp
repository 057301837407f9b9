// Placeholder until this command's owner lands it.
#include <cstdio>

#include "tools/boardsim/Commands.h"

namespace boardsim {
int CmdCrypto(const Args& args) { std::fprintf(stderr, "boardsim crypto: not built yet\n"); return 2; }
}  // namespace boardsim
