# Shared by the boardsim command-line test scripts (sourced, not run):
# a scratch folder $work removed on exit, fail() that counts, expect_exit,
# and finish() that reports and sets the exit status.

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_exit CODE COMMAND...: runs it, keeps its output in $out.
expect_exit() {
  local want=$1
  shift
  out=$("$@" 2>&1)
  local got=$?
  [ "$got" = "$want" ] || fail "'$*' exited $got, expected $want: $out"
}

# finish WHAT: the last line of a script.
finish() {
  [ "$failures" = 0 ] && echo "all $1 checks passed"
  exit $((failures != 0))
}
