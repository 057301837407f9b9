// The update library's way to the firmware: VEKIO port writes and software
// SMIs, physical buffers found through the DSDT ("ASFH", "ANVM") or
// allocated, the variable mailbox (SMI 0xEF), the secure flash requests
// (SMIs 0x1D/0x1E/0x1F), the flash commands (SMIs 0x20..0x24) and the flash
// windows. Plain code: no heap, no language runtime.
#pragma once

#include "os/include/Vekio.h"

#if defined(_WIN32)
#define TESLUM_DIAGNOSTIC
#else
#define TESLUM_DIAGNOSTIC __attribute__((visibility("default")))
#endif

namespace teslum {

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;

constexpr u32 kFlashSize = 0x02000000;
constexpr u32 kDataBufferSize = 0x20000;
constexpr u32 kChunkSize = 0x10000;
#if defined(_WIN64) || defined(__x86_64__)
constexpr u64 kWholeFlashWindow = 0xFD00000000ull;
#else
constexpr u64 kWholeFlashWindow = 0xFE000000ull;
#endif
constexpr u64 kIdentityWindow = 0xFF000000ull;
constexpr u32 kIdentityWindowSize = 0x01000000;

// Bytes.
void Copy(void* dst, const void* src, u32 n);
void Fill(void* dst, u8 value, u32 n);
bool Equal(const void* a, const void* b, u32 n);
u32 Read32(const u8* p);
void Write32(u8* p, u32 v);

// One mapped physical range.
struct Mapping {
  VEKIO_PHYS phys = 0;
  u8* linear = nullptr;
  HANDLE handle = nullptr;
  HANDLE alloc = nullptr;  // set when the library allocated the memory
};
bool MapRange(Mapping& m, VEKIO_PHYS phys, u32 size);
bool AllocateAndMap(Mapping& m, u32 size);
void Release(Mapping& m);  // unmaps, and frees what was allocated

void PortWrite8(u16 port, u8 value);
void CmosWrite(u8 index, u8 value);
// SetPortValReg on 0xB2 with the word set at [index] (and [index + 1]).
void RaiseSmi(u8 command, int index, u64 value);

// ACPI: a table copied into a 4096-byte buffer; an integer of the DSDT.
bool FindTable(const char signature[4], u8* destination, u32 size);
bool FindDsdtInteger(const char name[4], u32* value);

// Variables (SMI 0xEF). Status values in the UEFI encoding; 0 success.
constexpr u64 kStatusError = 0x8000000000000000ull;
u64 PrepareVariables();
void ReleaseVariables();
u64 GetVariable(const char16_t* name, const u8 guid[16], u32* attributes, u32* size, void* data);
u64 SetVariable(const char16_t* name, const u8 guid[16], u32 attributes, u32 size, const void* data);

// Secure flash client.
bool SecureFlashAvailable();
bool UploadImage(const u8* image, u32 size, u32* smis);
bool RequestUpdateMethod(u8 operation, u32 image_size);

// Flash access: the whole-flash window, the data buffer and the request block.
u32 PrepareFlash();  // 0 or 0x80000020
void ReleaseFlash();
const u8* FlashView();  // the whole flash as it is now (null when not prepared)
u32 DataBufferAddress();
u8* DataBuffer();
// Fills the request block (data buffer, offset, count) and raises the SMI.
void FlashRequest(u8 command, u32 offset, u32 count);

}  // namespace teslum
