#!/usr/bin/env bash
# boardsim backup and update through the update library: a backup of a flash
# file holding the board's identity block equals the file; without it the
# backup is refused; a file that is not a capsule is refused and the flash
# stays as it was.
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
# The first run creates the file from the default image; its identity block
# (GUID at flash offset 0x1B4F000) is then erased, so the flash has none.
expect_exit 0 "$boardsim" flash erase 0x1B4F000 4096 --flash "$flash"
expect_exit 1 "$boardsim" backup "$work/none.bin" --flash "$flash"
grep -q "Incorrect bios size in DMI. (0x80000010)" <<<"$out" || fail "backup without identity: $out"
[ -e "$work/none.bin" ] && fail "a refused backup wrote its file"
# Identity GUID at flash offset 0x1F00000, "$BOOTEFI$" 0x40 after it:
# identity byte 1, version 18.07, model, maker, project tag.
{
  printf '\x19\x4F\xC1\x4C\x26\xC6\xB6\x4A\x9D\xEA\xCA\x6C\x01\xFD\x10\xCD'
  head -c 48 /dev/zero
  printf '$BOOTEFI$\0\0\x01\x12\x07'
  printf 'KVN-TARLO-K770Q-Q-VENTIS-DUAL'
  head -c 31 /dev/zero
  printf 'ZELK'
  head -c 28 /dev/zero
  printf 'Q4417'
} >"$work/identity.bin"
dd if="$work/identity.bin" of="$flash" bs=1 seek=$((0x1F00000)) conv=notrunc status=none
expect_exit 0 "$boardsim" backup "$work/backup.bin" --flash "$flash"
grep -q "Image read successfully completed." <<<"$out" || fail "backup message: $out"
cmp -s "$work/backup.bin" "$flash" || fail "the backup differs from the flash"
# Not a capsule: refused, the flash unchanged.
cp "$flash" "$work/before.bin"
head -c 4096 /dev/zero >"$work/not-a-capsule.cap"
expect_exit 1 "$boardsim" update "$work/not-a-capsule.cap" --runtime --flash "$flash"
grep -q "^check: " <<<"$out" || fail "update output: $out"
cmp -s "$work/before.bin" "$flash" || fail "a refused update changed the flash"
expect_exit 2 "$boardsim" update --flash "$flash"
[ "$failures" = 0 ] && echo "all passed"
exit $((failures != 0))
