#!/usr/bin/env bash
# skipped-without-wine.sh TEST_SCRIPT ARGS...: the wine test run where wine
# cannot start (WINE names no program) must end as skipped (77) with the
# reason, never as a pass or a failure.
set -u
out=$(WINE=/nonexistent/wine "$@" 2>&1)
rc=$?
if [ "$rc" != 77 ] || ! grep -q "^skipped: wine cannot start: '/nonexistent/wine' is not installed" <<<"$out"; then
  echo "FAIL: without wine the test exited $rc: $out"
  exit 1
fi
echo "without wine: $out"
