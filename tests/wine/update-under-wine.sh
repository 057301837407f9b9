#!/usr/bin/env bash
# update-under-wine.sh BOARDSIM CAPSULE_TOOL WINDOWS_DIR TESLUM_DLL: the real
# update library under wine, hosted by TeslumHost.exe against
# `boardsim serve --flash FILE --platform-key KEY`. One wine run: the data
# exports, a backup, the check of a tampered capsule (refused), then the
# check and runtime update of a capsule signed with the platform key. After
# the server stops, the flash file is compared with the in-process run of
# the same library build for Linux (`boardsim backup` / `boardsim update`
# on the same start image and capsules), byte for byte.
set -u
boardsim=$1
capsule_tool=$2
windows_dir=$3
library=$4
here=$(dirname "$0")
source "$here/wine-common.sh"
need_wine
need_file "$boardsim" "build the linux64 preset"
need_file "$capsule_tool" "build the linux64 preset"
need_file "$windows_dir/TeslumHost.exe" "build the mingw presets"
need_file "$library" "build the mingw presets"
command -v openssl >/dev/null || skip "openssl is not installed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The platform key, and a new release that differs from the running one
# in FV_US_MAIN. The tampered capsule has one byte of the signed FV_MAIN
# changed (the image starts 0x1000 into the capsule).
openssl genrsa -out "$work/board.pem" 2048 2>/dev/null || fail "openssl genrsa"
"$capsule_tool" key --key "$work/board.pem" --kind rsa -o "$work/key.bin" >/dev/null || fail "capsule key"
"$capsule_tool" image -o "$work/new.img" --region-seed FV_US_MAIN=7 >/dev/null || fail "capsule image"
"$capsule_tool" build --image "$work/new.img" --key "$work/board.pem" -o "$work/good.cap" >/dev/null || fail "capsule build"
cp "$work/good.cap" "$work/tampered.cap"
printf '\x5A' | dd of="$work/tampered.cap" bs=1 seek=$((0x1000 + 0x1000000 + 0x2000)) conv=notrunc status=none

# In process: the same start image (made by the first command), backup,
# refused capsule, update.
board_args=(--platform-key "$work/key.bin")
"$boardsim" backup "$work/linux-backup.bin" --flash "$work/linux.bin" "${board_args[@]}" >/dev/null 2>&1 ||
  fail "boardsim backup"
"$boardsim" update "$work/tampered.cap" --runtime --flash "$work/linux.bin" "${board_args[@]}" >/dev/null 2>&1 &&
  fail "boardsim update took the tampered capsule"
"$boardsim" update "$work/good.cap" --runtime --flash "$work/linux.bin" "${board_args[@]}" >"$work/linux-update.txt" 2>/dev/null ||
  fail "boardsim update: $(cat "$work/linux-update.txt")"

start_board "$work/wine.bin" "${board_args[@]}"
on_board "$WINE" "$windows_dir/TeslumHost.exe" --library "$library" identity backup "$work/wine-backup.bin" \
  check "$work/tampered.cap" 0x10 update "$work/good.cap" 0x10 >"$work/wine.crlf" 2>"$work/wine.err"
rc=$?
stop_board
tr -d '\r' <"$work/wine.crlf" >"$work/wine.txt"
cat "$work/wine.txt"
tail -c 200 "$work/wine.err" | tr '\r' '\n' | tail -1
# The tampered check fails, so the run as a whole reports a refusal.
[ "$rc" = 1 ] || fail "TeslumHost.exe exited $rc (expected 1: one refused check): $(head -5 "$work/wine.err")"

expect_line() {
  grep -qP "$1" "$work/wine.txt" || fail "no line '$1' in the wine run"
}
expect_line '^export\tVEKEX_mb=KVN-TARLO-K770Q-Q-VENTIS-DUAL$'
expect_line '^export\tVEKEX_flash_size=0x02000000$'
expect_line '^export\tVEKEX_check_bios_sw_version\(\)=4$'
expect_line '^backup\tcode=00000000\tlength=33554432\tmessage=Image read successfully completed\.$'
expect_line '^check\tcode=80001002\t.*\tmessage=Security verification failed\.$'
expect_line '^check\tcode=00000000\t.*\tmessage=Image validation sucessfully completed\. $'
expect_line '^update\tcode=00000000\tblocks=0\t.*\tmessage=BIOS update successfully completed\. $'
grep -qP '^update\t.*\twrites=[1-9]' "$work/wine.txt" || fail "the update reported no write progress"

cmp -s "$work/wine-backup.bin" "$work/linux-backup.bin" || fail "the backup under wine differs from the in-process backup"
cmp -s "$work/wine.bin" "$work/linux.bin" || fail "the flash after the update under wine differs from the in-process run: $(cmp "$work/wine.bin" "$work/linux.bin")"
cmp -s "$work/wine.bin" "$work/linux-backup.bin" && fail "the flash did not change"
[ "$failures" = 0 ] && echo "$(basename "$library") under wine updates the flash as the in-process run does"
exit $((failures != 0))
