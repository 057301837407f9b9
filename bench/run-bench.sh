#!/bin/sh
# Builds and runs the crypto benchmarks against OpenSSL and prints the ratios.
#   bench/run-bench.sh [build-dir]      (default: build/bench, RelWithDebInfo, linux64)
# Goals: SHA-256 at least 0.9x OpenSSL's throughput; RSA-2048 verification at most 1.5x its time;
# secure flash operation 4 at most 1.2x OpenSSL's SHA-256 of the same capsule; the 8192 block
# digests at least OpenSSL's speed digesting the blocks one after the other.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
cmake -S "$root" -B "$build" -G Ninja -DBOARD_FLAVOR=linux64 -DBOARD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target crypto_bench secure_flash_bench -j 4 >/dev/null
json=$(mktemp)
trap 'rm -f "$json"' EXIT
json2=$(mktemp)
trap 'rm -f "$json" "$json2"' EXIT
"$build/bench/crypto_bench" --benchmark_out="$json" --benchmark_out_format=json
# SetMethod operation 4 on a full capsule against OpenSSL's SHA-256 of the same bytes.
"$build/bench/secure_flash_bench" --benchmark_out="$json2" --benchmark_out_format=json
python3 - "$json" "$json2" <<'PY'
import json, sys
runs = [r for f in sys.argv[1:] for r in json.load(open(f))["benchmarks"]]
goals = {"Sha256": ("speed_vs_openssl", ">=", 0.9), "Rsa2048Verify": ("time_vs_openssl", "<=", 1.5),
         "Operation4": ("time_vs_openssl", "<=", 1.2), "BlockDigests": ("speed_vs_openssl", ">=", 1.0)}
print()
print("%-28s %18s %18s  %s" % ("benchmark (ours)", "speed vs OpenSSL", "time vs OpenSSL", "goal"))
for run in runs:
    if not run["name"].split("/")[0].endswith("_Ours") or "time_vs_openssl" not in run:
        continue
    base = run["name"].split("/")[0][3:-5]
    goal = goals.get(base)
    verdict = ""
    if goal:
        value = run[goal[0]]
        ok = value >= goal[2] if goal[1] == ">=" else value <= goal[2]
        verdict = "%s %s %.2f: %s" % (goal[0], goal[1], goal[2], "met" if ok else "MISSED")
    print("%-28s %17.2fx %17.2fx  %s" % (base, run["speed_vs_openssl"], run["time_vs_openssl"], verdict))
PY
# The variable services (ratios to a map lookup and a memcpy of the store in the same run).
cmake --build "$build" --target variable_bench Brevane -j 4 >/dev/null
"$build/bench/variable_bench"
# A runtime update of the whole flash through the update library, every region new and nothing
# new (SMIs, erase and write commands, bytes compared; time against a 32 MiB compare and copy).
cmake --build "$build" --target update_bench -j 4 >/dev/null
"$build/bench/update_bench"
