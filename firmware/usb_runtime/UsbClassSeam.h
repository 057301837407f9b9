// The seam between the USB runtime core with its controller drivers and the
// class-level code that comes with device enumeration, the hub, keyboard and
// mouse emulation and mass storage. Each routine here has a working default
// in UsbClassSeam.cpp; the class-level code replaces that file.
#pragma once

#include "firmware/usb_runtime/UsbRuntime.h"

// Requests served by class-level code: 0x26 (device lookup), 0x2B and 0x2F
// (keyboard LEDs), 0x33 (class-specific request).
VOID UsbClassRequest(UINT8* Request);
// Storage sub-table entry Sub (0..15) of request 0x27.
VOID UsbStorageRequest(UINT8 Sub, UINT8* Request);
// Keyboard work of the periodic SMI for one HID device.
VOID UsbKeyboardPeriodic(UINT8* Device);
// Clears the modifier list and stops key repeat (requests 0x30, 0x31).
VOID UsbClearKeyboardState(VOID);
// Run once by the entry routine: the class drivers' fill lists (the
// default registers its report routine, callback index 1).
VOID UsbClassStart(VOID);
// One tick of the repeat timer a controller drives.
VOID UsbRepeatTick(UINT8* Hc);
