#!/usr/bin/env bash
# with-served-board.sh BOARDSIM [--copy] COMMAND...: starts `BOARDSIM serve`
# on a free loopback port, runs COMMAND as its client (BOARD_SERVER set;
# --copy: BOARD_SERVER_COPY=1, the mode of a process that cannot map the
# board's memory), then stops the server. Exit 77 (skipped) without a
# 64-bit boardsim. Nothing waits on a timer: the port is read from the
# server's first line.
set -u
boardsim=$1
shift
copy=0
if [ "${1:-}" = "--copy" ]; then
  copy=1
  shift
fi
if [ ! -x "$boardsim" ]; then
  echo "no boardsim at $boardsim (build the linux64 preset): skipped"
  exit 77
fi
coproc SERVER { exec env -u BOARD_SERVER "$boardsim" serve --port 0 2>/dev/null; }
server_pid=$SERVER_PID
line=""
read -r line <&"${SERVER[0]}" || true
port=${line##*:}
if [[ "$line" != "serving on 127.0.0.1:"* ]] || [ -z "$port" ]; then
  echo "boardsim serve did not start: '$line'"
  kill "$server_pid" 2>/dev/null
  exit 1
fi
if [ "$copy" = 1 ]; then
  BOARD_SERVER=127.0.0.1:$port BOARD_SERVER_COPY=1 "$@"
else
  BOARD_SERVER=127.0.0.1:$port "$@"
fi
rc=$?
kill -TERM "$server_pid" 2>/dev/null
wait "$server_pid" 2>/dev/null
exit $rc
