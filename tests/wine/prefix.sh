#!/usr/bin/env bash
# The wine prefix of one test run (fixture wine_prefix): made afresh once,
# shared by the wine tests; `wineboot -i` takes its while only here.
set -u
source "$(dirname "$0")/wine-common.sh"
command -v "$WINE" >/dev/null 2>&1 || skip "wine cannot start: '$WINE' is not installed (tools/setup/deps.sh installs it)"
[ -n "$WINEPREFIX" ] || skip "WINE_TEST_PREFIX names no wine prefix"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# No Mono or Gecko: console programs need neither, and their installers
# would ask.
if ! WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >"$WINEPREFIX.log" 2>&1 || [ ! -d "$WINEPREFIX/drive_c" ]; then
  echo "FAIL: wineboot -i could not initialise $WINEPREFIX"
  cat "$WINEPREFIX.log"
  exit 1
fi
touch "$WINEPREFIX/.ready"
echo "wine prefix $WINEPREFIX ready ($("$WINE" --version 2>/dev/null))"
