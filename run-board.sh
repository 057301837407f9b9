#!/usr/bin/env bash
# Builds the 64-bit tree and runs the simulated board with the whole system
# on it. Extra arguments go to boardsim (e.g. ./run-board.sh items --json).
set -euo pipefail
cd "$(dirname "$0")"
tools/setup/deps.sh
cmake --preset linux64 >/dev/null
cmake --build --preset linux64 --target boardsim
exec build/linux64/tools/boardsim/boardsim "$@"
