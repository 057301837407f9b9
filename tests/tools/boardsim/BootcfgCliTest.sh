#!/usr/bin/env bash
# boardsim bootcfg through the command line, on one flash file kept across
# runs: a setup item set with its default, defaults loaded, and the default
# still there at the next start. Each check prints what failed; the script
# fails when any did.
set -u
boardsim=$1
capsule_tool=$2
. "$(dirname "$0")/CliCheck.sh"
flash=$work/board.flash

expect_exit 0 "$boardsim" bootcfg item get FbDelayTime --flash "$flash" --json
default=$(sed -E 's/.*"value":([0-9]+).*/\1/' <<<"$out")
[ -n "$default" ] && [ "$default" != 4660 ] || fail "bootcfg item get: $out"

# A set with --default, readable and as JSON.
expect_exit 0 "$boardsim" bootcfg item set FbDelayTime 0x1234 --default --flash "$flash"
grep -q "FbDelayTime = 4660 (0x00001234), stored as its default" <<<"$out" || fail "bootcfg item set --default: $out"
expect_exit 0 "$boardsim" bootcfg item set FbDelayTime 7 --flash "$flash" --json
grep -q '"item":"FbDelayTime","value":7}' <<<"$out" || fail "bootcfg item set: $out"

# Loading defaults, at the next start, gives the default set above.
expect_exit 0 "$boardsim" bootcfg defaults --flash "$flash"
grep -q "defaults loaded" <<<"$out" || fail "bootcfg defaults: $out"
grep -q "Boot0002 *Hard Drive" <<<"$out" || fail "bootcfg defaults shows no boot order: $out"
expect_exit 0 "$boardsim" bootcfg item get FbDelayTime --flash "$flash" --json
grep -q '"value":4660' <<<"$out" || fail "default after defaults: $out"

# The boot order reset by defaults.
expect_exit 0 "$boardsim" bootcfg order 4,3,2,1,0 --flash "$flash" --json
expect_exit 0 "$boardsim" bootcfg defaults --flash "$flash" --json
grep -q '"defaults":"loaded"' <<<"$out" || fail "bootcfg defaults --json: $out"
expect_exit 0 "$boardsim" bootcfg --flash "$flash" --json
grep -q '"boot_order":\[{"option":"0000"' <<<"$out" || fail "boot order after defaults: $out"

# Refusals: an unknown item with its default, --default on a read.
expect_exit 1 "$boardsim" bootcfg item set NoSuchQuestion 1 --default --flash "$flash" --json
grep -q '"status":"EFI_NOT_FOUND"' <<<"$out" || fail "bootcfg item set --default of no item: $out"
expect_exit 2 "$boardsim" bootcfg item get FbDelayTime --default
expect_exit 2 "$boardsim" bootcfg defaults now

# Legacy groups: shown with their devices, reordered, and the order kept at
# the next start.
expect_exit 0 "$boardsim" bootcfg groups --flash "$flash"
grep -q "Boot0004 *USB *0003 USB: Flash Drive, 0004 USB: Card Reader" <<<"$out" || fail "bootcfg groups: $out"
expect_exit 0 "$boardsim" bootcfg groups 4 4,3 --flash "$flash" --json
grep -q '"group":"0004","description":"USB","devices":\[{"device":"0004","name":"USB: Card Reader"},{"device":"0003"' <<<"$out" ||
  fail "bootcfg groups reorder: $out"
expect_exit 0 "$boardsim" bootcfg groups --flash "$flash" --json
grep -q '"devices":\[{"device":"0004"' <<<"$out" || fail "group order at the next start: $out"
expect_exit 1 "$boardsim" bootcfg groups 4 4,1 --flash "$flash"
grep -q "EFI_INVALID_PARAMETER" <<<"$out" || fail "bootcfg groups with a device of another group: $out"
expect_exit 2 "$boardsim" bootcfg groups 4 4,xyz

# A fan's control type, step value, profile and source.
expect_exit 0 "$boardsim" bootcfg fan 1 set pwm 300 silent cpupackage --flash "$flash" --json
grep -q '"fan":1,"control":"PWM","step_value":300,"profile":"SILENT","source":"CPU Package"' <<<"$out" ||
  fail "bootcfg fan set: $out"
expect_exit 1 "$boardsim" bootcfg fan 1 set PWM 300 LOUD CPU --flash "$flash"
grep -q "EFI_INVALID_PARAMETER" <<<"$out" || fail "bootcfg fan set with an unknown profile: $out"
expect_exit 2 "$boardsim" bootcfg fan 0 set PWM 300 SILENT CPU

# With the secure flash service's write guard on the flash protocol (a
# platform key given): the NV areas are not signed, so the default is
# stored all the same.
if openssl genrsa -out "$work/board.pem" 2048 2>/dev/null; then
  "$capsule_tool" key --key "$work/board.pem" --kind rsa -o "$work/key.bin" >/dev/null || fail "capsule key"
  guarded=$work/guarded.flash
  expect_exit 0 "$boardsim" boot --platform-key "$work/key.bin" --flash "$guarded" --json
  grep -q '"name":"Ostrel","built":true,"status":"EFI_SUCCESS"[^}]*"resident":true' <<<"$out" || fail "Ostrel not resident: $out"
  expect_exit 0 "$boardsim" bootcfg item set FbDelayTime 0x42 --default --platform-key "$work/key.bin" --flash "$guarded"
  expect_exit 0 "$boardsim" bootcfg item set FbDelayTime 1 --platform-key "$work/key.bin" --flash "$guarded"
  expect_exit 0 "$boardsim" bootcfg defaults --platform-key "$work/key.bin" --flash "$guarded"
  expect_exit 0 "$boardsim" bootcfg item get FbDelayTime --flash "$guarded" --json
  grep -q '"value":66' <<<"$out" || fail "default under the write guard: $out"
fi

finish "boardsim bootcfg"
