#!/usr/bin/env bash
# boardsim's item and crypto commands through the command line. Each check
# prints what failed; the script fails when any did.
set -u
boardsim=$1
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

# items --long shows every descriptor field; a known item by ID.
expect_exit 0 "$boardsim" items --long
for column in Default Minimum Step Count Limits Labels; do
  grep -q "$column" <<<"$out" || fail "items --long has no $column column"
done
expect_exit 0 "$boardsim" items get 0x00070005 --json
grep -q '"name":"New CPU Installed"' <<<"$out" || fail "items get: $out"
grep -q '"step":1,"count":2' <<<"$out" || fail "items get descriptor: $out"
expect_exit 0 "$boardsim" items get 00060001
grep -q "value       64 " <<<"$out" || fail "items get value: $out"

# A set of a read-only item is refused through the host and changes nothing.
expect_exit 1 "$boardsim" items set 0x00060001 5 --json
grep -q '"set_status_name":"not supported"' <<<"$out" || fail "items set status: $out"
grep -q '"value":64' <<<"$out" || fail "items set read back: $out"

# Refusals of what the user typed.
expect_exit 2 "$boardsim" items get 0x12345678
expect_exit 2 "$boardsim" items get not-an-id
expect_exit 2 "$boardsim" items set 0x00060001 seven
expect_exit 2 "$boardsim" items frobnicate

# Digests of files read in bulk agree with OpenSSL's, for sizes around the
# block boundaries and one of several MiB.
for size in 0 1 55 56 64 1000 3145728; do
  head -c "$size" /dev/urandom >"$work/in.bin"
  for algorithm in sha1 sha256 sha384 sha512; do
    expect_exit 0 "$boardsim" crypto hash "$algorithm" "$work/in.bin"
    ours=${out%% *}
    theirs=$(openssl dgst -"$algorithm" -r "$work/in.bin" | cut -d' ' -f1)
    [ "$ours" = "$theirs" ] || fail "crypto hash $algorithm of $size bytes: $ours, OpenSSL $theirs"
  done
done
expect_exit 2 "$boardsim" crypto hash sha256 "$work/missing.bin"
# A pipe has no size to map by: it is read whole.
printf 'abc' >"$work/abc.bin"
expect_exit 0 "$boardsim" crypto hash sha256 <(cat "$work/abc.bin")
[ "${out%% *}" = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" ] || fail "hash of a pipe: $out"

[ "$failures" = 0 ] && echo "all boardsim command checks passed"
exit $((failures != 0))
