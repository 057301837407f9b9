// The update library's exports: 17 data objects and 5 functions, all named
// VEKEX_*; the DLL builds export exactly these through TeslumX64.def /
// TeslumIa32.def, the Linux builds through default visibility.
#pragma once

#include <stdint.h>

#include "os/include/Vekio.h"
#include "os/include/WinApi.h"

#if defined(_WIN32)
#define TESLUM_DATA
#define TESLUM_API
#define TESLUM_LOADER_ENTRY
#else
// Default visibility keeps a symbol in the shared object's dynamic table even when the build hides
// the others with -fvisibility=hidden; without it a lookup by name would fail there.
#define TESLUM_DATA __attribute__((visibility("default")))
#define TESLUM_API __attribute__((visibility("default")))
#define TESLUM_LOADER_ENTRY __attribute__((visibility("default")))
#endif

extern "C" {
// The array sizes are part of what callers link against or read by address. Text that ends in a
// null has one character less than the extent, here 31.
extern TESLUM_DATA char VEKEX_mb[32];
extern TESLUM_DATA char VEKEX_customer[8];
extern TESLUM_DATA char VEKEX_major_version[4];
extern TESLUM_DATA char VEKEX_minor_version[4];
extern TESLUM_DATA DWORD VEKEX_hardware_compatible_version;
extern TESLUM_DATA DWORD VEKEX_flash_size;
extern TESLUM_DATA char VEKEX_date[12];
extern TESLUM_DATA DWORD VEKEX_caller_id;
extern TESLUM_DATA char VEKEX_Model_String[32];
extern TESLUM_DATA DWORD VEKEX_systemflag;
extern TESLUM_DATA DWORD VEKEX_pmbase;
extern TESLUM_DATA DWORD VEKEX_A_S5_Pkg;
extern TESLUM_DATA DWORD VEKEX_logo;
extern TESLUM_DATA DWORD VEKEX_product;
extern TESLUM_DATA DWORD VEKEX_boot_block_version;
extern TESLUM_DATA DWORD VEKEX_block_count;
extern TESLUM_DATA char VEKEX_message[128];

TESLUM_API DWORD VEKEX_check_bios_sw_version(void);
TESLUM_API DWORD VEKEX_get_bios_image(BYTE* buffer, DWORD* length);
// ULONG_PTR is as wide as a pointer, 4 bytes in a 32-bit build and 8 in a 64-bit one, so a
// caller's declaration must match the width.
TESLUM_API DWORD VEKEX_check_bios_image(BYTE* image, ULONG_PTR context, DWORD flags);
TESLUM_API DWORD VEKEX_update_bios_firmware(BYTE* image, ULONG_PTR context, DWORD flags);
TESLUM_API DWORD VEKEX_platform_specific_update_pre_check(int32_t check, DWORD* result);
}
