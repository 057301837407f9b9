#!/usr/bin/env bash
# boardsim's item and crypto commands through the command line. Each check
# prints what failed; the script fails when any did.
set -u
boardsim=$1
halting_module=$2    # a module image whose entry halts
resetting_module=$3  # one whose entry requests a reset
. "$(dirname "$0")/CliCheck.sh"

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

# Items are listed by group with their values in units; a set carries the
# persist and apply bits the user asked for.
expect_exit 0 "$boardsim" items
grep -q "^Power (group 0x0B" <<<"$out" || fail "items has no power group: $out"
grep -Eq "PPT Value\[W\].* [0-9]+\.[0-9] W " <<<"$out" || fail "items shows no watts: $out"
expect_exit 0 "$boardsim" items set 0x0B060061 88 --persist --apply --json
grep -q '"flags":3' <<<"$out" || fail "items set flags: $out"
grep -q '"shown":"88 W"' <<<"$out" || fail "items set read back in watts: $out"
expect_exit 0 "$boardsim" items get 0x13060040 --json
grep -q '"shown":"on"' <<<"$out" || fail "items LED switch: $out"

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

# sensors: every group-0x06 reading with its unit on the default board, no
# value for a sensor that is not there, JSON for scripts, --watch rounds.
expect_exit 0 "$boardsim" sensors
grep -Eq '^CPU +0x06030012 +45\.0 °C +35\.0 \.\. 125\.0 °C *$' <<<"$out" || fail "sensors CPU: $out"
grep -Eq '^\+12V +0x06020080 +12\.096 V ' <<<"$out" || fail "sensors +12V: $out"
grep -Eq '^Chassis Fan 1P2 +0x06040053 +995 RPM ' <<<"$out" || fail "sensors fan: $out"
grep -Eq '^T Sensor +0x06030024 +- \(no sensor\)' <<<"$out" || fail "sensors missing sensor: $out"
[ "$(grep -c ' 0x060[234]' <<<"$out")" = 29 ] || fail "sensors: not every reading shown: $out"
expect_exit 0 "$boardsim" sensors --json
grep -q '"name":"T Sensor","kind":"temperature","unit":"°C","reading":null' <<<"$out" || fail "sensors json null: $out"
grep -q '"name":"1.8V PLL Voltage","kind":"voltage","unit":"V","reading":1.803' <<<"$out" || fail "sensors json volts: $out"
expect_exit 0 "$boardsim" sensors --watch 1 --count 2 --json
[ "$(grep -c '"sensors"' <<<"$out")" = 2 ] || fail "sensors --watch rounds: $out"
expect_exit 2 "$boardsim" sensors --watch 0

# fan: show and set through the host; the EC's and Super I/O's view after.
expect_exit 0 "$boardsim" fan sources 1 gpu cpu
grep -Eq '^1 +Chassis Fan 1 +GPU Temperature, CPU$' <<<"$out" || fail "fan sources: $out"
expect_exit 0 "$boardsim" fan curve 1p2 30:20 50:40 70:90
grep -Eq '^Chassis Fan 1P2 .* 30:20 50:40 70:90$' <<<"$out" || fail "fan curve: $out"
expect_exit 2 "$boardsim" fan curve 1p2 1:1 2:2 3:3 4:4 5:5
expect_exit 0 "$boardsim" fan ec 1p3 tolerance 300 150 --json
grep -q '"port":"1p3","name":"Chassis Fan 1P3","pwm_dc":"DC","step_up":0,"step_down":0,"rpm_mode":false,"fan_off":false,"tolerance_1":300,"tolerance_2":150' <<<"$out" ||
  fail "fan ec tolerance: $out"
expect_exit 0 "$boardsim" fan low-speed cpu on
grep -Eq '^CPU Fan +auto \(detect\) +PWM +PWM pin +on$' <<<"$out" || fail "fan low-speed: $out"
expect_exit 0 "$boardsim" fan mode sys dc
grep -Eq '^SYS Fan +DC +DC ' <<<"$out" || fail "fan mode: $out"
expect_exit 2 "$boardsim" fan mode sys turbo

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
cp "$resetting_module" "$work/modules/Quillon.so"
BOARD_MODULE_DIR="$work/modules" expect_exit 0 "$boardsim" boot
grep -q "Quillon .*reset 0x00000006" <<<"$out" || fail "boot table with a resetting module: $out"

# usb: a device plugged on a root port is enumerated by Quillon; its
# descriptor comes back through the driver call; unplugging removes it.
expect_exit 0 "$boardsim" usb plug xhci 2 super descriptor xhci 1 --json
grep -q '"descriptor xhci slot 1: 12 01 00 03 00 00 00 09 09 12 07 51' <<<"$out" || fail "usb descriptor: $out"
grep -q '"slot":1,"address":1,"id":"0x1209:0x5107","controller":4,"port":2' <<<"$out" || fail "usb device table: $out"
expect_exit 0 "$boardsim" usb plug uhci 1 unplug uhci 1
grep -q "device table (0 present)" <<<"$out" || fail "usb unplug: $out"
# usb: a polled interrupt endpoint's reports reach the device table; the repeat timer ticks
expect_exit 0 "$boardsim" usb plug ohci 1 low poll ohci 1 report ohci 1 02 00 04 repeat ohci on run 40 --json
grep -q '"reports":1,"last_report":"02 00 04"' <<<"$out" || fail "usb poll: $out"
grep -q 'repeat ticks [1-9]' <<<"$out" || fail "usb repeat: $out"
expect_exit 2 "$boardsim" usb plug fdd 1

# bootcfg: through the RAMA buffer and SMI 0xDA as an ACPI method.
expect_exit 0 "$boardsim" bootcfg fan 1 --json
grep -q '"fan":1,"control":"[A-Z]*","step_value":[0-9]*,"profile":"[A-Z]*","source":"' <<<"$out" || fail "bootcfg fan: $out"
expect_exit 1 "$boardsim" bootcfg item get NoSuchQuestion
grep -q "EFI_NOT_FOUND" <<<"$out" || fail "bootcfg item of no variable: $out"
expect_exit 2 "$boardsim" bootcfg fan 7
expect_exit 2 "$boardsim" bootcfg order 12345

finish "boardsim command"
