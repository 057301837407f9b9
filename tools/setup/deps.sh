#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when missing.
set -euo pipefail
packages=(cmake ninja-build g++ g++-multilib gcc-multilib mingw-w64 binutils-mingw-w64
          clang libclang-rt-14-dev googletest libbenchmark-dev libssl-dev openssl python3
          qemu-system-x86)
# wine (64- and 32-bit) runs the real Windows DLLs in the wine tests, headless
# (console programs need no display); its 32-bit half is an i386 package.
packages+=(wine wine64 wine32:i386)
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing: ${missing[*]}"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
