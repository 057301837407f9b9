# Sourced by the wine tests: the wine they use (WINE, default `wine`) with
# no display and no debug output, the prefix the wine_prefix fixture made
# (WINE_TEST_PREFIX), and a served board for the run. A prerequisite that is
# missing ends the test with 77 (skipped) and the reason, never a pass.
: "${WINE:=wine}"
export WINEDEBUG=-all
export WINEPREFIX=${WINE_TEST_PREFIX:-}
unset DISPLAY WAYLAND_DISPLAY

skip() {
  echo "skipped: $*"
  exit 77
}

need_wine() {
  command -v "$WINE" >/dev/null 2>&1 || skip "wine cannot start: '$WINE' is not installed (tools/setup/deps.sh installs it)"
  [ -n "$WINEPREFIX" ] || skip "WINE_TEST_PREFIX names no wine prefix"
  [ -f "$WINEPREFIX/.ready" ] || skip "the wine prefix $WINEPREFIX is not initialised (test wine_prefix)"
}

need_file() {
  [ -f "$1" ] || skip "$1 is missing ($2)"
}

# start_board FLASH [ARGS...]: `boardsim serve --flash FLASH` on a free
# loopback port; sets board_port and board_pid. The port comes from the
# server's first line, nothing waits on a timer.
start_board() {
  local flash=$1
  shift
  coproc BOARD { exec env -u BOARD_SERVER "$boardsim" serve --port 0 --flash "$flash" "$@" 2>"$work/serve.log"; }
  board_pid=$BOARD_PID
  local line=""
  read -r line <&"${BOARD[0]}" || true
  board_port=${line##*:}
  if [[ "$line" != "serving on 127.0.0.1:"* ]]; then
    echo "FAIL: boardsim serve did not start: '$line'"
    cat "$work/serve.log"
    exit 1
  fi
}

stop_board() {
  kill -TERM "$board_pid" 2>/dev/null
  wait "$board_pid" 2>/dev/null
}

# on_board COMMAND...: the command with BOARD_SERVER naming the served board.
on_board() {
  BOARD_SERVER=127.0.0.1:$board_port "$@"
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
