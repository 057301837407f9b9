#!/usr/bin/env bash
# boardsim's item and crypto commands through the command line. Each check
# prints what failed; the script fails when any did.
set -u
boardsim=$1
halting_module=$2  # a module image whose entry halts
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

# The flash part persists in --flash FILE across runs; an item listing with
# --flash takes the file as an option value, not as a word.
flash="$work/flash.bin"
printf 'Zelk' >"$work/four.bin"
expect_exit 0 "$boardsim" flash write NVRAM "$work/four.bin" --flash "$flash"
[ "$(stat -c %s "$flash")" = 33554432 ] || fail "flash file is not 32 MiB"
expect_exit 0 "$boardsim" flash read --flash "$flash" 0xFFBE0000 4
grep -q "0x01BE0000: 5A 65 6C 6B" <<<"$out" || fail "flash read through the window: $out"
expect_exit 0 "$boardsim" flash read 0x1BE0000 4 --flash "$flash" --out "$work/back.bin"
cmp -s "$work/four.bin" "$work/back.bin" || fail "flash read --out differs"
# Programming over programmed bytes cannot set bits: reported, exit 1.
printf '\xff\xff' >"$work/ones.bin"
expect_exit 1 "$boardsim" flash write NVRAM "$work/ones.bin" --flash "$flash"
grep -q "cannot set" <<<"$out" || fail "set-bit program not reported: $out"
expect_exit 0 "$boardsim" flash erase NVRAM --flash "$flash"
grep -q "NVRAM .* 32 " <<<"$out" || fail "erase counters: $out"
expect_exit 0 "$boardsim" items --flash "$flash"
expect_exit 0 "$boardsim" flash layout --json
grep -q '"name":"NVRAM_BACKUP","offset":"0x01BC0000","size":"0x00020000"' <<<"$out" || fail "flash layout: $out"
printf 'short' >"$work/bad.bin"
expect_exit 1 "$boardsim" boot --flash "$work/bad.bin"
grep -q "not a 32 MiB flash image" <<<"$out" || fail "bad flash file: $out"
expect_exit 2 "$boardsim" flash read NoSuchRegion
# setup-names: the layout of "Setup" from SetupNameTable, through its protocol.
expect_exit 0 "$boardsim" setup-names --json
grep -q '"count":323,"size":363' <<<"$out" || fail "setup-names: $out"
expect_exit 0 "$boardsim" setup-names NvLockSetupControl --json
grep -q '"offset":103,"size":1' <<<"$out" || fail "setup-names NvLockSetupControl: $out"
expect_exit 0 "$boardsim" setup-names Sha1
grep -q "offset 38 " <<<"$out" || fail "setup-names Sha1 (exact, not Sha1Supported): $out"
expect_exit 2 "$boardsim" setup-names sha
grep -q "Sha1Supported" <<<"$out" || fail "setup-names near names: $out"

# boot: a module that halts in its entry is shown halted with its code, and
# the modules after it still start (the core took the processor back).
modules=$(dirname "$boardsim")/../../modules
mkdir "$work/modules"
cp "$halting_module" "$work/modules/Brevane.so"
cp "$modules/SetupNameTable.so" "$work/modules/SetupNameTable.so"
BOARD_MODULE_DIR="$work/modules" expect_exit 0 "$boardsim" boot --json
grep -q '"name":"Brevane","built":true,"status":"halted","status_value":"[^"]*","resident":false,"halt_code":"0x000A0001"' <<<"$out" ||
  fail "boot with a halting module: $out"
grep -q '"name":"SetupNameTable","built":true,"status":"EFI_SUCCESS"' <<<"$out" || fail "boot after a halt: $out"
BOARD_MODULE_DIR="$work/modules" expect_exit 0 "$boardsim" boot
grep -q "halted 0x000A0001" <<<"$out" || fail "boot table with a halting module: $out"

[ "$failures" = 0 ] && echo "all boardsim command checks passed"
exit $((failures != 0))
