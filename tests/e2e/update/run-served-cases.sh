#!/usr/bin/env bash
# run-served-cases.sh LINUX64_BUILD HOST: the update cases (the 64-bit
# driver update_served_test of LINUX64_BUILD) with HOST, a host program of
# this build, as the client of that tree's `boardsim serve`. Exit 77
# (skipped, with the reason) when the linux64 tree is not built.
set -u
linux64=$1
host=$2
driver=$linux64/tests/e2e/update/update_served_test
boardsim=$linux64/tools/boardsim/boardsim
for need in "$driver" "$boardsim"; do
  if [ ! -x "$need" ]; then
    echo "SKIPPED: $need is missing (build the linux64 preset: its boardsim serves these cases)"
    exit 77
  fi
done
UPDATE_E2E_BOARDSIM=$boardsim UPDATE_E2E_HOST=$host exec "$driver"
