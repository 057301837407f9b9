#!/usr/bin/env bash
# boardsim vars and nvram through the command line: variables persist in
# --flash FILE across runs, the area dump shows their records, an exported
# area checks and imports back.
set -u
boardsim=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_exit() {
  local want=$1
  shift
  out=$("$@" 2>&1)
  local got=$?
  [ "$got" = "$want" ] || fail "'$*' exited $got, expected $want: $out"
}
flash="$work/flash.bin"
guid=12345678-1234-1234-1234-123456789ABC

expect_exit 0 "$boardsim" vars set Greeting $guid --data "hello board" --flash "$flash"
expect_exit 0 "$boardsim" vars set Raw $guid --hex "00 01 fe ff" --attrs 3 --flash "$flash"
printf 'from a file' >"$work/data.bin"
expect_exit 0 "$boardsim" vars set FromFile $guid --file "$work/data.bin" --flash "$flash"
# A new run on the same flash file reads them back.
expect_exit 0 "$boardsim" vars get Greeting $guid --flash "$flash"
grep -q "hello board" <<<"$out" || fail "vars get text: $out"
expect_exit 0 "$boardsim" vars get Raw $guid --json --flash "$flash"
grep -q '"attributes":3,"size":4,"hex":"0001FEFF"' <<<"$out" || fail "vars get --json: $out"
expect_exit 0 "$boardsim" vars get FromFile $guid --hex --flash "$flash"
grep -q "from a file" <<<"$out" || fail "vars get --hex: $out"
expect_exit 0 "$boardsim" vars list --json --flash "$flash"
grep -q '"name":"Greeting","guid":"12345678-1234-1234-1234-123456789ABC","attributes":7' <<<"$out" || fail "vars list: $out"
expect_exit 0 "$boardsim" vars query --json
grep -q '"store":"volatile","status":"EFI_SUCCESS","maximum_storage":65536,"remaining":65520,"maximum_variable":65494' <<<"$out" ||
  fail "vars query: $out"
# Names under the global GUID follow its table.
expect_exit 1 "$boardsim" vars set NotGlobal global --data x --flash "$flash"
grep -q EFI_INVALID_PARAMETER <<<"$out" || fail "global name refused: $out"
expect_exit 2 "$boardsim" vars get Greeting not-a-guid
expect_exit 2 "$boardsim" vars set Greeting $guid
expect_exit 0 "$boardsim" vars delete Raw $guid --flash "$flash"
expect_exit 1 "$boardsim" vars get Raw $guid --flash "$flash"

# The area in flash: records with their states, free space, the GUID table.
expect_exit 0 "$boardsim" nvram dump --flash "$flash"
grep -q "state 0x0F (valid, in use)" <<<"$out" || fail "nvram dump state: $out"
grep -Eq "valid +0x83 .*Greeting" <<<"$out" || fail "nvram dump record: $out"
grep -Eq "deleted +0x02 .*Raw" <<<"$out" || fail "nvram dump deleted record: $out"
grep -q "GUID table: " <<<"$out" || fail "nvram dump GUID table: $out"
expect_exit 0 "$boardsim" nvram export "$work/area.bin" --flash "$flash"
expect_exit 0 "$boardsim" nvram check "$work/area.bin" --json
grep -q '"usable":true' <<<"$out" || fail "nvram check: $out"
head -c 1000 /dev/zero >"$work/junk.bin"
expect_exit 1 "$boardsim" nvram check "$work/junk.bin"
# Import the exported area onto a fresh board: its variables are served there.
expect_exit 0 "$boardsim" nvram import "$work/area.bin" --flash "$work/other.bin"
expect_exit 0 "$boardsim" vars get Greeting $guid --flash "$work/other.bin"
grep -q "hello board" <<<"$out" || fail "imported variable: $out"

[ "$failures" = 0 ] && echo "vars cli: all checks passed"
exit $((failures != 0))
