#!/usr/bin/env bash
# boardsim vars and nvram through the command line: variables persist in
# --flash FILE across runs, the area dump shows their records, an exported
# area checks and imports back; secure-boot keys made by authvar enrol.
set -u
boardsim=$1
authvar=$2
. "$(dirname "$0")/CliCheck.sh"
flash="$work/flash.bin"
guid=12345678-1234-1234-1234-123456789ABC

expect_exit 0 "$boardsim" vars set Greeting $guid --data "hello board" --flash "$flash"
expect_exit 0 "$boardsim" vars set Raw $guid --hex "00 01 fe ff" --attrs 3 --flash "$flash"
printf 'from a file' >"$work/data.bin"
expect_exit 0 "$boardsim" vars set FromFile $guid --file "$work/data.bin" --flash "$flash"
# A new run on the same flash file reads them back.
expect_exit 0 "$boardsim" vars get Greeting $guid --flash "$flash"
grep -q "hello board" <<<"$out" || fail "vars get text: $out"
expect_exit 0 "$boardsim" vars get Raw $guid --json --flash "$flash"
grep -q '"attributes":3,"size":4,"hex":"0001FEFF"' <<<"$out" || fail "vars get --json: $out"
expect_exit 0 "$boardsim" vars get FromFile $guid --hex --flash "$flash"
grep -q "from a file" <<<"$out" || fail "vars get --hex: $out"
expect_exit 0 "$boardsim" vars list --json --flash "$flash"
grep -q '"name":"Greeting","guid":"12345678-1234-1234-1234-123456789ABC","attributes":7' <<<"$out" || fail "vars list: $out"
expect_exit 0 "$boardsim" vars query --json
grep -q '"store":"volatile","status":"EFI_SUCCESS","maximum_storage":65536,"remaining":65520,"maximum_variable":65494' <<<"$out" ||
  fail "vars query: $out"
# Names under the global GUID follow its table.
expect_exit 1 "$boardsim" vars set NotGlobal global --data x --flash "$flash"
grep -q EFI_INVALID_PARAMETER <<<"$out" || fail "global name refused: $out"
expect_exit 2 "$boardsim" vars get Greeting not-a-guid
expect_exit 2 "$boardsim" vars set Greeting $guid
expect_exit 0 "$boardsim" vars delete Raw $guid --flash "$flash"
expect_exit 1 "$boardsim" vars get Raw $guid --flash "$flash"

# The area in flash: records with their states, free space, the GUID table.
expect_exit 0 "$boardsim" nvram dump --flash "$flash"
grep -q "state 0x0F (valid, in use)" <<<"$out" || fail "nvram dump state: $out"
grep -Eq "valid +0x83 .*Greeting" <<<"$out" || fail "nvram dump record: $out"
grep -Eq "deleted +0x02 .*Raw" <<<"$out" || fail "nvram dump deleted record: $out"
grep -q "GUID table: " <<<"$out" || fail "nvram dump GUID table: $out"
expect_exit 0 "$boardsim" nvram export "$work/area.bin" --flash "$flash"
expect_exit 0 "$boardsim" nvram check "$work/area.bin" --json
grep -q '"usable":true' <<<"$out" || fail "nvram check: $out"
head -c 1000 /dev/zero >"$work/junk.bin"
expect_exit 1 "$boardsim" nvram check "$work/junk.bin"
# Import the exported area onto a fresh board: its variables are served there.
expect_exit 0 "$boardsim" nvram import "$work/area.bin" --flash "$work/other.bin"
expect_exit 0 "$boardsim" vars get Greeting $guid --flash "$work/other.bin"
grep -q "hello board" <<<"$out" || fail "imported variable: $out"

# Secure-boot enrolment with authvar payloads: setup mode, PK, KEK by PK, db by KEK, a replay.
keys="$work/keys"
mkdir -p "$keys"
sb="$work/sb.bin"
image=D719B2CB-3D3A-4596-A3BC-DAD00E67656F
for k in pk kek db; do
  expect_exit 0 "$authvar" key --cn "$k" --key "$keys/$k.pem" --cert "$keys/$k.crt"
  expect_exit 0 "$authvar" list --x509 "$keys/$k.crt" -o "$keys/$k.list"
done
expect_exit 0 "$authvar" sign --name PK --guid global --time 2026-12-24T01:00:00 --data "$keys/pk.list" --key "$keys/pk.pem" --cert "$keys/pk.crt" -o "$keys/pk.auth"
expect_exit 0 "$authvar" sign --name KEK --guid global --time 2026-12-24T02:00:00 --data "$keys/kek.list" --key "$keys/pk.pem" --cert "$keys/pk.crt" -o "$keys/kek.auth"
expect_exit 0 "$authvar" sign --name db --guid image --time 2026-12-24T03:00:00 --data "$keys/db.list" --key "$keys/kek.pem" --cert "$keys/kek.crt" -o "$keys/db.auth"
expect_exit 0 "$authvar" sign --name db --guid image --time 2026-12-24T04:00:00 --append --data "$keys/db.list" --key "$keys/db.pem" --cert "$keys/db.crt" -o "$keys/db-self.auth"
expect_exit 0 "$boardsim" vars set DeploymentModeNv 97E8965F-C761-4F48-B6E4-9FFA9CB2A2D6 --hex 01 --attrs 7 --flash "$sb"
expect_exit 0 "$boardsim" vars secure-boot --flash "$sb"
grep -q "DeploymentModeNv  1  setup" <<<"$out" || fail "setup mode shown: $out"
expect_exit 0 "$boardsim" vars set PK global --file "$keys/pk.auth" --attrs 0x27 --flash "$sb"
expect_exit 0 "$boardsim" vars set KEK global --file "$keys/kek.auth" --attrs 0x27 --flash "$sb"
expect_exit 0 "$boardsim" vars set db $image --file "$keys/db.auth" --attrs 0x27 --flash "$sb"
expect_exit 1 "$boardsim" vars set db $image --file "$keys/db.auth" --attrs 0x27 --flash "$sb"
grep -q "EFI_SECURITY_VIOLATION" <<<"$out" || fail "replayed db: $out"
expect_exit 1 "$boardsim" vars set db $image --file "$keys/db-self.auth" --attrs 0x27 --append --flash "$sb"
expect_exit 0 "$boardsim" vars --json --flash "$sb"
grep -q '{"name":"DeploymentModeNv","value":0,"meaning":"user"}' <<<"$out" || fail "user mode after PK: $out"

finish "boardsim vars"
