#!/usr/bin/env bash
# boardsim backup and update through the update library: a backup of a flash
# file holding the board's identity block equals the file; without it the
# backup is refused; a file that is not a capsule is refused and the flash
# stays as it was; a capsule made by the capsule tool is checked and flashed.
#   UpdateCliTest.sh BOARDSIM CAPSULE_TOOL
set -u
boardsim=$1
capsule_tool=${2:-}
. "$(dirname "$0")/CliCheck.sh"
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
# A capsule from the capsule tool, end to end from the command line: the
# board's platform key from an RSA key, a new release with every region
# reseeded, checked and flashed at runtime; the flash then holds the new
# FV_MAIN. A capsule signed with another key is refused and changes nothing.
# Without --runtime the capsule is left for the next reset and the flash
# stays as it was.
if [ -z "$capsule_tool" ]; then
  fail "no capsule tool given"
elif openssl genrsa -out "$work/board.pem" 2048 2>/dev/null && openssl genrsa -out "$work/other.pem" 2048 2>/dev/null; then
  "$capsule_tool" key --key "$work/board.pem" --kind rsa -o "$work/key.bin" >/dev/null || fail "capsule key"
  "$capsule_tool" image -o "$work/new.img" --seed 2 >/dev/null || fail "capsule image"
  cp "$work/new.img" "$work/other.img"
  "$capsule_tool" build --image "$work/new.img" --key "$work/board.pem" -o "$work/new.cap" >/dev/null || fail "capsule build"
  "$capsule_tool" build --image "$work/other.img" --key "$work/other.pem" -o "$work/other.cap" >/dev/null || fail "capsule build"
  board="$work/board.bin"
  rm -f "$board"
  keyed=(--flash "$board" --platform-key "$work/key.bin")
  expect_exit 0 "$boardsim" backup "$work/board-backup.bin" "${keyed[@]}"
  cmp -s "$work/board-backup.bin" "$board" || fail "the backup of the default image differs from the flash"
  cp "$board" "$work/board-before.bin"
  expect_exit 1 "$boardsim" update "$work/other.cap" --runtime "${keyed[@]}"
  grep -q "Security verification failed. (0x80001002)" <<<"$out" || fail "update with another key: $out"
  cmp -s "$work/board-before.bin" "$board" || fail "a refused capsule changed the flash"
  expect_exit 0 "$boardsim" update "$work/new.cap" "${keyed[@]}"
  grep -q "next reset" <<<"$out" || fail "update for the next reset: $out"
  # Only the variable store (NVRAM_BACKUP, NVRAM) takes the records.
  cmp -s -n $((0x1BC0000)) "$work/board-before.bin" "$board" &&
    cmp -s -i $((0x1C00000)) "$work/board-before.bin" "$board" || fail "an update for the next reset wrote the flash"
  expect_exit 0 "$boardsim" update "$work/new.cap" --runtime "${keyed[@]}"
  grep -Eq "BIOS update successfully completed\. +\(0x00000000\)" <<<"$out" || fail "runtime update: $out"
  grep -q "8037 blocks to write" <<<"$out" || fail "block count: $out"
  # FV_MAIN (0x1000000, 0xB50000) of the flash is the new image's.
  cmp -s -n $((0xB50000)) -i $((0x1000000)):$((0x1000000 + 0x1000)) "$board" "$work/new.cap" ||
    fail "FV_MAIN is not the capsule's after the update"
else
  fail "openssl could not make keys"
fi
finish "boardsim update"
