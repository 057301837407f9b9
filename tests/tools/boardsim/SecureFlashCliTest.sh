#!/usr/bin/env bash
# boardsim secure-flash and the capsule tool through the command line: a capsule signed with the
# board's platform key verifies through the SMIs, one signed with another key does not, and a
# guarded write into a signed area after operation 2 is refused.
set -u
boardsim=$1
capsule_tool=$2
. "$(dirname "$0")/CliCheck.sh"

if openssl genrsa -out "$work/board.pem" 2048 2>/dev/null && openssl genrsa -out "$work/other.pem" 2048 2>/dev/null; then
  "$capsule_tool" key --key "$work/board.pem" --kind rsa -o "$work/key.bin" >/dev/null || fail "capsule key"
  "$capsule_tool" build --default-image --key "$work/board.pem" -o "$work/good.cap" >/dev/null || fail "capsule build"
  "$capsule_tool" build --default-image --key "$work/other.pem" -o "$work/other.cap" >/dev/null || fail "capsule build"
  expect_exit 0 "$capsule_tool" show "$work/good.cap"
  grep -q "firmware id    Q4471 18.07" <<<"$out" || fail "capsule show: $out"
  expect_exit 0 "$boardsim" secure-flash verify "$work/good.cap" --platform-key "$work/key.bin"
  grep -Eq "^operation 4 +accepted" <<<"$out" || fail "secure-flash verify: $out"
  expect_exit 1 "$boardsim" secure-flash verify "$work/other.cap" --platform-key "$work/key.bin"
  expect_exit 1 "$boardsim" secure-flash
  grep -q "platform-key" <<<"$out" || fail "secure-flash without a key: $out"
  expect_exit 0 "$boardsim" secure-flash load "$work/good.cap" --method 2 --write FV_MAIN --platform-key "$work/key.bin" --json
  grep -q '"write":{"region":"FV_MAIN","status":"EFI_WRITE_PROTECTED"' <<<"$out" || fail "secure-flash guarded write: $out"
  expect_exit 0 "$boardsim" boot --platform-key "$work/key.bin"
  grep -Eq "^Ostrel +EFI_SUCCESS" <<<"$out" || fail "boot with a platform key: $out"
else
  fail "openssl could not make keys"
fi

finish "secure-flash command"
