#!/usr/bin/env bash
# Builds every configuration once and runs every test:
#   mingw-i686  the real Windows DLLs (their export/import tables are checked by linux64 tests)
#               and the Windows stand-ins (os/windows) the linux64 wine tests run them with
#   mingw-x64   the 64-bit Windows DLLs and stand-ins
#   linux32     the 32-bit plug-in on the simulated board
#   linux64     firmware modules, simulated board, tools, the rest of the tests
#   asan        the linux64 tests again with AddressSanitizer and UBSan
#   fuzz        short libFuzzer runs of every parser (clang, ASan + UBSan)
# SKIP_ASAN=1 leaves out the sanitizer pass; FUZZ_SECONDS sets each fuzz run.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup/deps.sh
jobs=$(nproc)
presets=(mingw-i686 mingw-x64 linux32 linux64)
test_presets=(linux32 linux64)
if [ "${SKIP_ASAN:-0}" != 1 ]; then
  presets+=(asan)
  test_presets+=(asan)
fi
for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
failed=0 passed_total=0 failed_total=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for preset in "${test_presets[@]}"; do
  echo "== test $preset"
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log" || failed=1
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$summary" ]; then
    failed=1
    continue
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  passed_total=$((passed_total + total - bad))
  failed_total=$((failed_total + bad))
done
if [ -x tools/fuzz/run-fuzzers.sh ]; then
  echo "== fuzz (short runs)"
  if tools/fuzz/run-fuzzers.sh --seconds "${FUZZ_SECONDS:-10}"; then
    passed_total=$((passed_total + 1))
  else
    failed=1
    failed_total=$((failed_total + 1))
  fi
fi
echo
echo "all: $passed_total passed, $failed_total failed"
exit $failed
