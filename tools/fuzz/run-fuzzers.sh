#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz": clang, ASan + UBSan) and runs each of them for a
# while over a seed corpus made from the crypto test fixtures and shared/testdata.
#   tools/fuzz/run-fuzzers.sh [--seconds N]     N seconds per target (default 10)
# Exits non-zero when a target crashes, leaks or trips a sanitizer; the crashing input is kept
# in build/fuzz/artifacts/. A longer run is just a bigger --seconds; the corpus in
# build/fuzz/corpus/ grows from run to run.
set -euo pipefail

seconds=10
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --seconds=*) seconds=${1#--seconds=}; shift ;;
    -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
    *) echo "run-fuzzers.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"
build=$repo/build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

echo "== fuzz: configure and build ($build)"
cmake --preset fuzz >/dev/null
cmake --build "$build" --target crypto_fuzzers variable_store_fuzzers serve_fuzzers fuzz_usb_drivers plugin_fuzzers secure_flash_fuzzers boot_config_fuzzers fuzz_update_image capsule -j "$jobs"

# Seeds: freshly made fixtures (openssl) and the external vectors beside the repository.
seeds=$build/seeds
mkdir -p "$seeds"
if [ ! -f "$seeds/fixtures/fixtures.stamp" ]; then
  if ! tests/firmware/crypto_pkcs7/make_fixtures.sh "$seeds/fixtures" >/dev/null 2>&1; then
    echo "fuzz: could not make the openssl fixtures; seeding from shared/testdata only"
  fi
fi
shared=""
for candidate in "$(git rev-parse --show-toplevel 2>/dev/null || echo "$repo")/../shared/testdata" "$repo/../shared/testdata"; do
  if [ -d "$candidate" ]; then
    shared=$(cd "$candidate" && pwd)
    break
  fi
done
[ -z "$shared" ] && echo "fuzz: shared/testdata not found; seeding from the fixtures only"

# seed_dir NAME PATTERNS...: a directory of the matching seed files for one target.
seed_dir() {
  local dir=$seeds/$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  local roots=("$seeds/fixtures")
  [ -n "$shared" ] && roots+=("$shared/x509" "$shared/pkcs7")
  local root pattern
  for root in "${roots[@]}"; do
    [ -d "$root" ] || continue
    for pattern in "$@"; do
      find "$root" -type f -name "$pattern" -size -64k -exec cp -t "$dir" {} + 2>/dev/null || true
    done
  done
  echo "$dir"
}

# PKCS#1 v1.5 and PSS blocks as the RSA public operation leaves them, with their digest:
# selector byte 1 (32-byte digest), the 256-byte block, the digest.
pkcs1_seeds() {
  local dir
  dir=$(seed_dir pkcs1)
  local f=$seeds/fixtures
  [ -f "$f/leaf.key" ] || { echo "$dir"; return; }
  openssl dgst -sha256 -binary "$f/content.bin" > "$dir/.digest"
  local mode
  for mode in pkcs1 pss; do
    local opts=(-pkeyopt digest:sha256 -pkeyopt rsa_padding_mode:$mode)
    [ $mode = pss ] && opts+=(-pkeyopt rsa_pss_saltlen:8)
    openssl pkeyutl -sign -inkey "$f/leaf.key" -in "$dir/.digest" "${opts[@]}" -out "$dir/.sig" 2>/dev/null || continue
    openssl pkeyutl -verifyrecover -inkey "$f/leaf.key" -in "$dir/.sig" -pkeyopt rsa_padding_mode:none \
      -out "$dir/.block" 2>/dev/null || continue
    { printf '\001'; cat "$dir/.block" "$dir/.digest"; } > "$dir/$mode.seed"
  done
  rm -f "$dir"/.digest "$dir"/.sig "$dir"/.block
  echo "$dir"
}

# Variable store areas: an area with records as Brevane writes them (from the linux64 tree's
# boardsim when it is built), and communication requests of each command.
nvram_seeds() {
  local dir
  dir=$(seed_dir nvram)
  local boardsim=$repo/build/linux64/tools/boardsim/boardsim
  if [ -x "$boardsim" ]; then
    local flash=$dir/.flash
    "$boardsim" vars set Seed 12345678-1234-1234-1234-123456789ABC --data seed --flash "$flash" >/dev/null 2>&1 || true
    "$boardsim" nvram export "$dir/area.bin" --flash "$flash" >/dev/null 2>&1 || true
    rm -f "$flash"
    [ -f "$dir/area.bin" ] && head -c 8192 "$dir/area.bin" >"$dir/area-head.bin"
  fi
  echo "$dir"
}
comm_seeds() {
  local dir
  dir=$(seed_dir comm)
  # get variable "A" (NameSize 4, DataSize 4); query; exit boot services.
  printf '\x00\x00\x00\x00\x00\x00\x00\xc0%016d\x03\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00A\x00\x00\x00data' 0 >"$dir/get.bin"
  printf '\x03\x00\x00\x00\x00\x00\x00\xc0\x03\x00\x00\x00%028d' 0 >"$dir/query.bin"
  printf '\x05\x00\x00\x00\x00\x00\x00\xc0' >"$dir/exit.bin"
  echo "$dir"
}

# Capsule seeds (first selector byte: 0 capsule, 2 header search in memory, 3 through the flash;
# second: the stand-in signature verdicts): the start of a signed capsule and its header file.
capsule_seeds() {
  local dir
  dir=$(seed_dir capsule)
  local tool
  tool=$(find "$build" -type f -name capsule -perm -u+x | head -n 1)
  [ -n "$tool" ] || { echo "$dir"; return; }
  openssl genrsa -out "$dir/.key" 2048 2>/dev/null || { echo "$dir"; return; }
  if "$tool" build --default-image --key "$dir/.key" -o "$dir/.cap" >/dev/null 2>&1; then
    { printf '\000\003'; head -c 16000 "$dir/.cap"; } > "$dir/rsa.seed"
    { printf '\002\003'; tail -c +$((0x1000 + 0x1C00048 + 1)) "$dir/.cap" | head -c $((0x102C + 64)); } > "$dir/file.seed"
    { printf '\003\003'; tail -c +$((0x1000 + 0x1C00048 + 1)) "$dir/.cap" | head -c $((0x102C + 64)); } > "$dir/flash.seed"
  fi
  rm -f "$dir"/.key "$dir"/.cap
  echo "$dir"
}

declare -A seed_of
seed_of[fuzz_der]=$(seed_dir der '*.der' '*.crt' '*.p7' '*.p7s' '*.p7b')
seed_of[fuzz_x509]=$(seed_dir x509 '*.der' '*.crt')
seed_of[fuzz_pkcs7]=$(seed_dir pkcs7 '*.p7' '*.p7s' '*.p7b' 'enveloped.der')
seed_of[fuzz_pkcs1]=$(pkcs1_seeds)
seed_of[fuzz_nvram_scan]=$(nvram_seeds)
seed_of[fuzz_var_comm]=$(comm_seeds)
# USB drivers: a few inputs per path (selector, length of the own input, own input, register stream).
usb_seeds() {
  local dir
  dir=$(seed_dir usb)
  local s
  for s in 0 1 2 3 4 5 6 7 9 10 11 240 241 242 243; do printf '%b' "$(printf '\\x%02x\\x12\\x00' "$s")" | cat - /dev/zero | head -c 64 > "$dir/path$s"; done
  # A configuration descriptor: configuration, interface, bulk IN, bulk OUT, interrupt IN.
  printf '\x08\x27\x00\x09\x02\x27\x00\x01\x01\x00\x80\x32\x09\x04\x00\x00\x03\xff\x00\x00\x00\x07\x05\x81\x02\x00\x02\x00\x07\x05\x02\x02\x00\x02\x00\x07\x05\x83\x03\x08\x00\x0a' > "$dir/config"
  echo "$dir"
}
seed_of[fuzz_usb_drivers]=$(usb_seeds)

seed_of[fuzz_capsule]=$(capsule_seeds)

# Served-board request streams: a greeting, a port write with one page
# digest, a physical read, one malformed header.
serve_seeds() {
  local dir
  dir=$(seed_dir serve)
  printf '\x04\x00\x00\x00\x01\x00\x01\x00\x01\x00\x00\x00' >"$dir/hello"
  { printf '\x3c\x00\x00\x00\x01\x00\x03\x00'; printf '\x00\x00\x00\x00\xb2\x00\x01\x01\x90\x00\x00\x00';
    head -c 28 /dev/zero; printf '\x01\x00\x00\x00\x00\x00\x20\x00\x00\x00\x00\x00'; head -c 8 /dev/zero; } >"$dir/port-out"
  printf '\x0c\x00\x00\x00\x01\x00\x06\x00\x00\x10\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00' >"$dir/read-phys"
  printf '\xff\xff\xff\xff\x02\x00\x01\x00' >"$dir/bad-header"
  echo "$dir"
}
seed_of[fuzz_serve]=$(serve_seeds)
# Fan item records: a source-list write, a fan curve, an EC fan setting.
fan_seeds() {
  local dir
  dir=$(seed_dir fan)
  printf '\000\000\000\000\000\005\000\000\000\022\000\003\006\377\377\377\377' > "$dir/sources"
  printf '\002\000\000\000\000\341\000\000\000\003\000\000\000\036\000\000\000\062\000\000\000\106\000\000\000\024\000\000\000\050\000\000\000\132\000\000\000' > "$dir/curve"
  printf '\006\000\000\000\000\342\000\000\000\054\001\000\000\226\000\000\000' > "$dir/tolerance"
  echo "$dir"
}
seed_of[fuzz_fan_buffers]=$(fan_seeds)
# Authenticated-write payloads: a db payload made by authvar (selector 0), a counter-based
# one (selector 1), a signature list (selector 2).
auth_seeds() {
  local dir
  dir=$(seed_dir auth)
  local tool
  tool=$(find "$repo/build/linux64" -type f -name authvar -perm -u+x 2>/dev/null | head -n 1)
  if [ -n "$tool" ] && "$tool" key --cn seed --key "$dir/.key" --cert "$dir/.crt" >/dev/null 2>&1 &&
     "$tool" list --x509 "$dir/.crt" -o "$dir/.list" >/dev/null 2>&1 &&
     "$tool" sign --name db --guid image --data "$dir/.list" --key "$dir/.key" --cert "$dir/.crt" -o "$dir/.auth" >/dev/null 2>&1 &&
     "$tool" counter --count 2 --data "$dir/.list" --key "$dir/.key" -o "$dir/.counter" >/dev/null 2>&1; then
    { printf '\000'; cat "$dir/.auth"; } > "$dir/time.seed"
    { printf '\001'; cat "$dir/.counter"; } > "$dir/counter.seed"
    { printf '\002'; cat "$dir/.list"; } > "$dir/list.seed"
  fi
  printf '\002' > "$dir/empty.seed"
  rm -f "$dir"/.key "$dir"/.crt "$dir"/.list "$dir"/.auth "$dir"/.counter
  echo "$dir"
}
seed_of[fuzz_auth_payload]=$(auth_seeds)
# "RAMA" requests (selector 0: the command steered by the next byte): the boot
# order, a setup item by name, a fan; and a store image rewrite (selector 1).
rama_seeds() {
  local dir
  dir=$(seed_dir rama)
  printf '\000\000' > "$dir/boot-order"
  { printf '\000\024\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\020\000'; printf 'F\0a\0s\0t\0B\0o\0o\0t\0'; } > "$dir/item"
  printf '\000\017\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\001\000' > "$dir/fan"
  printf '\001' > "$dir/image"
  echo "$dir"
}
seed_of[fuzz_rama]=$(rama_seeds)
# The update library's readers of flash contents: two record areas (head, a record, "SICF"),
# split at the middle of the input.
update_seeds() {
  local dir
  dir=$(seed_dir update)
  local area='_REC\000\100\000\000ABCD\005\000\000\000first\377\377\377SICF\010\000\000\000ZELKSICF'
  { printf "$area"; printf "$area"; } > "$dir/records"
  echo "$dir"
}
seed_of[fuzz_update_image]=$(update_seeds)


failed=0
mkdir -p "$build/artifacts" "$build/corpus"
for target in fuzz_der fuzz_x509 fuzz_pkcs7 fuzz_pkcs1 fuzz_nvram_scan fuzz_var_comm fuzz_auth_payload fuzz_serve fuzz_usb_drivers fuzz_fan_buffers fuzz_capsule fuzz_rama fuzz_update_image; do
  binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  if [ -z "$binary" ]; then
    echo "fuzz: $target was not built" >&2
    failed=1
    continue
  fi
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  if [ "$target" = fuzz_var_comm ] || [ "$target" = fuzz_rama ]; then
    # The module images from the linux64 tree (run-tests.sh builds it first).
    export BOARD_MODULE_DIR=$repo/build/linux64/modules
    if [ ! -f "$BOARD_MODULE_DIR/Brevane.so" ]; then
      echo "== fuzz: $target skipped: build the linux64 preset first (no $BOARD_MODULE_DIR/Brevane.so)"
      continue
    fi
  fi
  # Inputs that once crashed a target run first, every time.
  regressions=()
  [ -d "$repo/tests/fuzz/regressions/$target" ] && regressions=("$repo/tests/fuzz/regressions/$target")
  echo "== fuzz: $target for ${seconds}s"
  if ! "$binary" "$corpus" "${seed_of[$target]}" "${regressions[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=$([ "$target" = fuzz_nvram_scan ] && echo 262144 || echo 16384) -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      >"$build/$target.log" 2>&1; then
    echo "fuzz: $target FAILED (log: $build/$target.log)" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$build/$target.log" | head -n 5 >&2 || true
    failed=1
  else
    grep -E 'stat::number_of_executed_units|cov: ' "$build/$target.log" | tail -n 2 || true
  fi
done
exit $failed
