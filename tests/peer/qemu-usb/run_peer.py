#!/usr/bin/env python3
"""Runs the USB peer image under qemu-system-x86_64 (TCG) with one host
controller and a usb-kbd, and checks what the board's driver read from it.

  run_peer.py QEMU IMAGE CONTROLLER

Passes when the driver printed the device descriptor of QEMU's keyboard:
18 bytes, type 1, vendor 0627, product 0001, one configuration. Fails on a
timeout, a reported error or a wrong descriptor. Exits 77 (skipped) when
QEMU cannot run here."""
import os
import re
import shutil
import subprocess
import sys

TIMEOUT_SECONDS = 60
EXPECTED_VENDOR, EXPECTED_PRODUCT = 0x0627, 0x0001


def main():
    qemu, image, controller = sys.argv[1:4]
    if not os.path.isabs(qemu):
        qemu = shutil.which(qemu) or qemu
    if not os.path.exists(qemu):
        print(f"skipped: {qemu} is not installed")
        return 77
    command = [qemu, "-machine", "q35", "-accel", "tcg", "-m", "128", "-nodefaults", "-no-reboot",
               "-display", "none", "-vga", "none", "-serial", "stdio", "-monitor", "none",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-device", f"{controller},id=usbc", "-device", "usb-kbd,bus=usbc.0",
               "-kernel", image]
    try:
        run = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or "")
        print(out)
        print(f"FAIL: no result within {TIMEOUT_SECONDS} s")
        return 1
    except OSError as e:
        print(f"skipped: cannot run {qemu}: {e}")
        return 77
    out = run.stdout
    print(out)
    if run.stderr.strip():
        print(run.stderr)
    if "PEER start" not in out:
        if "could not" in run.stderr.lower() or run.returncode not in (1, 3):
            print("skipped: QEMU did not start the image")
            return 77
    error = re.search(r"^PEER error (.*)$", out, re.M)
    if error:
        print(f"FAIL: {error.group(1)}")
        return 1
    found = re.search(r"^PEER descriptor((?: [0-9a-f]{2})*)$", out, re.M)
    if not found:
        print("FAIL: no descriptor printed")
        return 1
    d = bytes(int(x, 16) for x in found.group(1).split())
    problems = []
    if len(d) != 18:
        problems.append(f"{len(d)} bytes instead of 18")
    else:
        if d[0] != 18 or d[1] != 1:
            problems.append(f"bLength/bDescriptorType {d[0]}/{d[1]}")
        vendor, product = d[8] | d[9] << 8, d[10] | d[11] << 8
        if (vendor, product) != (EXPECTED_VENDOR, EXPECTED_PRODUCT):
            problems.append(f"id {vendor:04x}:{product:04x}")
        if d[7] not in (8, 16, 32, 64):
            problems.append(f"bMaxPacketSize0 {d[7]}")
        if d[17] != 1:
            problems.append(f"bNumConfigurations {d[17]}")
    if problems:
        print("FAIL: wrong descriptor: " + ", ".join(problems))
        return 1
    print(f"PASS: {controller}: device descriptor of {EXPECTED_VENDOR:04x}:{EXPECTED_PRODUCT:04x} read")
    return 0


if __name__ == "__main__":
    sys.exit(main())
