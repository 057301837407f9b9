#!/usr/bin/env bash
# The real DLLs under wine against the served board, as ratios to the same
# work in process (not run by the test command):
#   bench/wine-bench.sh [ROUNDS]      (default 20; needs wine and the linux64,
#                                      mingw-i686 and mingw-x64 trees built)
# - items listed per second: NORVEX.exe listing all items ROUNDS+1 times in
#   one wine process minus once (wine's start and the plug-in's load drop
#   out), against `boardsim items` minus `boardsim items get` of one item
#   (the board's construction and the load drop out);
# - a full update (check and runtime update of a capsule that changes
#   FV_US_MAIN): TeslumHost.exe under wine against `boardsim update`, each
#   whole command, plus wine's own start (TeslumHost.exe identity) to
#   subtract by eye. Wall-clock times on this machine, best of three.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-20}
boardsim=$root/build/linux64/tools/boardsim/boardsim
capsule=$root/build/linux64/tools/capsule/capsule
i686=$root/build/mingw-i686
x64=$root/build/mingw-x64
for f in "$boardsim" "$capsule" "$i686/windows/NORVEX.exe" "$i686/plugin/CORVANE32.dll" "$x64/windows/TeslumHost.exe"; do
  [ -f "$f" ] || { echo "missing $f: build the linux64, mingw-i686 and mingw-x64 presets"; exit 1; }
done
command -v wine >/dev/null || { echo "wine is not installed (tools/setup/deps.sh)"; exit 1; }
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all
unset DISPLAY
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1

# best_of COMMAND...: the least wall time of three runs, in seconds.
best_of() {
  local best="" start end t
  for _ in 1 2 3; do
    start=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || true
    end=$EPOCHREALTIME
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
serve() {
  coproc SERVER { exec "$boardsim" serve --port 0 "$@" 2>/dev/null; }
  server_pid=$SERVER_PID
  read -r line <&"${SERVER[0]}"
  port=${line##*:}
}
unserve() {
  kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

serve --flash "$work/items.bin"
lists=()
for _ in $(seq 0 "$rounds"); do lists+=(list); done
wine_once=$(best_of env BOARD_SERVER=127.0.0.1:$port wine "$i686/windows/NORVEX.exe" --plugin "$i686/plugin/CORVANE32.dll" list)
wine_many=$(best_of env BOARD_SERVER=127.0.0.1:$port wine "$i686/windows/NORVEX.exe" --plugin "$i686/plugin/CORVANE32.dll" "${lists[@]}")
unserve
linux_all=$(best_of "$boardsim" items --long --json)
linux_one=$(best_of "$boardsim" items get 0x000600A0 --json)

openssl genrsa -out "$work/board.pem" 2048 2>/dev/null
"$capsule" key --key "$work/board.pem" --kind rsa -o "$work/key.bin" >/dev/null
"$capsule" image -o "$work/new.img" --region-seed FV_US_MAIN=7 >/dev/null
"$capsule" build --image "$work/new.img" --key "$work/board.pem" -o "$work/good.cap" >/dev/null
# Every run starts from the same fresh flash file.
fresh_update_linux() {
  rm -f "$work/l.bin"
  "$boardsim" update "$work/good.cap" --runtime --platform-key "$work/key.bin" --flash "$work/l.bin"
}
# fresh_update_wine TREE LIBRARY COMMAND...: TeslumHost.exe of that tree.
fresh_update_wine() {
  rm -f "$work/w.bin"
  serve --flash "$work/w.bin" --platform-key "$work/key.bin"
  BOARD_SERVER=127.0.0.1:$port wine "$1/windows/TeslumHost.exe" --library "$1/update/$2" "${@:3}"
  unserve
}
linux_update=$(best_of fresh_update_linux)
wine_update_x64=$(best_of fresh_update_wine "$x64" TeslumX64.dll update "$work/good.cap" 0x10)
wine_update_ia32=$(best_of fresh_update_wine "$i686" TeslumIa32.dll update "$work/good.cap" 0x10)
wine_start=$(best_of fresh_update_wine "$x64" TeslumX64.dll identity)

python3 - "$rounds" "$wine_once" "$wine_many" "$linux_all" "$linux_one" "$linux_update" "$wine_update_x64" \
  "$wine_update_ia32" "$wine_start" <<'PY'
import sys
(rounds, wine_once, wine_many, linux_all, linux_one, linux_update, wine_update, wine_update_ia32,
 wine_start) = (float(x) for x in sys.argv[1:])
items = 128
wine_rate = rounds * items / max(wine_many - wine_once, 1e-9)
linux_rate = (items - 1) / max(linux_all - linux_one, 1e-9)
print(f"items listed per second: {wine_rate:10.0f} under wine, {linux_rate:10.0f} in process, ratio {wine_rate / linux_rate:.3f}")
print(f"full update (TeslumX64):  {wine_update:8.2f} s under wine, {linux_update:8.2f} s in process, ratio {wine_update / linux_update:.1f}")
print(f"full update (TeslumIa32): {wine_update_ia32:8.2f} s under wine, {linux_update:8.2f} s in process (TeslumX64), ratio {wine_update_ia32 / linux_update:.1f}")
print(f"  of which wine's start and a served board's boot (TeslumHost identity): {wine_start:.2f} s")
PY
