#!/usr/bin/env bash
# items-under-wine.sh BOARDSIM WINDOWS_DIR CORVANE32_DLL: the real plug-in
# under wine, hosted by NORVEX.exe against `boardsim serve`, against the
# plug-in built for Linux:
# - before the server starts, Brevane stores the S0 LED switch off in the
#   flash file's SetupLedData (`boardsim vars set`);
# - one wine run lists every item (describe and get, in Register order) and
#   then sets items of several kinds; the table compares the listing with
#   `boardsim items --long --json` item by item (the S0 switch must read
#   off, from the flash's variable), the sets with `boardsim items set`;
# - after the server stops, SetupLedData is read from the same flash file
#   through Brevane (`boardsim vars get`): the LED sets reached it.
set -u
boardsim=$1
windows_dir=$2
plugin=$3
here=$(dirname "$0")
source "$here/wine-common.sh"
need_wine
need_file "$boardsim" "build the linux64 preset"
need_file "$windows_dir/NORVEX.exe" "build the mingw-i686 preset"
need_file "$plugin" "build the mingw-i686 preset"
# The plug-in executes CPUID itself; VEKIO.dll answers it from the board only
# where the kernel can make CPUID fault (docs/windows-e2e.md).
grep -qw cpuid_fault /proc/cpuinfo || skip "this processor has no CPUID faulting: the plug-in would see the build machine's processor"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flash=$work/flash.bin

# SetupLedData bytes 3 (S0) and 4 (S5): 2 on, 1 off. The board's default
# is 02 02; the run starts from 01 02.
"$boardsim" vars set SetupLedData setup --hex 00000001020000000000000000000000 --attrs 3 --flash "$flash" >/dev/null ||
  fail "boardsim vars set SetupLedData"
led_before=$("$boardsim" vars get SetupLedData setup --json --flash "$flash")
grep -q '"hex":"0000000102' <<<"$led_before" || fail "SetupLedData before the run: $led_before"
# The sets, "ID VALUE FLAGS" (flags: 1 persist, 2 apply now): S0 on, S5
# off; the CPU load-line calibration through the EC's regulator
# controller; the PPT limit through the SMU; the CPU ratio through MSRs,
# CMOS and the SMU.
sets=("0x13060040 1 1" "0x13060044 0 1" "0x0E080020 3 3" "0x0B060061 100 3" "0x03060013 10 3")

start_board "$flash"
args=(list)
for row in "${sets[@]}"; do
  read -r id value flags <<<"$row"
  args+=(set "${id#0x}" "$value" "$flags")
done
# (Windows console output ends its lines with CR LF.)
on_board "$WINE" "$windows_dir/NORVEX.exe" --plugin "$plugin" "${args[@]}" >"$work/wine.crlf" 2>"$work/wine.err"
rc=$?
tr -d '\r' <"$work/wine.crlf" >"$work/wine.txt"
stop_board
[ "$rc" = 0 ] || fail "NORVEX.exe exited $rc: $(cat "$work/wine.err")"

"$boardsim" items --long --json >"$work/linux.json" || fail "boardsim items"
python3 "$here/compare_items.py" "$work/wine.txt" "$work/linux.json" 0x13060040:value=0 || fail "the listings differ (table above)"

# Each set: its status, then the get after it, as on Linux.
field() { tr '\t' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
for row in "${sets[@]}"; do
  read -r id value flags <<<"$row"
  options=()
  (( flags & 1 )) && options+=(--persist)
  (( flags & 2 )) && options+=(--apply)
  hex=$(printf '%08X' "$id")
  set_line=$(grep -P "^set\tid=$hex\t" "$work/wine.txt")
  after_line=$(grep -A1 -P "^set\tid=$hex\t" "$work/wine.txt" | tail -n +2)
  got="$(field "$set_line" status) $(field "$after_line" value) $(field "$after_line" status)"
  want=$("$boardsim" items set "$id" "$value" "${options[@]}" --json |
    python3 -c 'import json,sys; j=json.load(sys.stdin); print("%08X %u %08X" % (j["set_status"], j["after"]["value"], j["after"]["status"]))')
  [ "$got" = "$want" ] && echo "set $hex: status, value, status after: $got (wine) = $want (Linux)" ||
    fail "set $hex: status, value, status after: $got under wine, $want on Linux"
done

# The server side: S0 on (2), S5 off (1).
led_after=$("$boardsim" vars get SetupLedData setup --json --flash "$flash")
grep -q '"hex":"0000000201' <<<"$led_after" || fail "SetupLedData after the sets under wine: $led_after"

[ "$failures" = 0 ] && echo "the real CORVANE32.dll under wine answers as the Linux build does"
exit $((failures != 0))
