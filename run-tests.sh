#!/usr/bin/env bash
# Builds every configuration once and runs every test:
#   mingw-i686  the real Windows DLLs (their export/import tables are checked by linux64 tests)
#   linux32     the 32-bit plug-in on the simulated board
#   linux64     firmware modules, simulated board, tools, the rest of the tests
#   fuzz        short libFuzzer runs of every parser (clang, ASan + UBSan)
set -euo pipefail
cd "$(dirname "$0")"
tools/setup/deps.sh
jobs=$(nproc)
for preset in mingw-i686 mingw-x64 linux32 linux64; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
failed=0
for preset in linux32 linux64; do
  echo "== test $preset"
  ctest --preset "$preset" -j "$jobs" || failed=1
done
if [ -x tools/fuzz/run-fuzzers.sh ]; then
  echo "== fuzz (short runs)"
  tools/fuzz/run-fuzzers.sh --seconds "${FUZZ_SECONDS:-10}" || failed=1
fi
exit $failed
