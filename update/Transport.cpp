/*
 * Talks to the firmware through physical memory that both sides can reach: a request is written
 * into a mapped buffer, a software SMI passes the buffer's physical address, and the answer is
 * read back from the same buffer. Buffers come from a descriptor that the DSDT points to, or are
 * allocated when there is none. PrepareVariables must succeed before variables are read or
 * written, and PrepareFlash before the flash and secure flash requests. Both keep their mappings
 * in file-level state that has no lock, so callers must not overlap their calls.
 */
#include "update/Transport.h"

#include "os/include/WinApi.h"

// Bytes compared so far (a figure for the benchmark; the Windows builds do
// not export it).
extern "C" TESLUM_DIAGNOSTIC unsigned long long teslum_bytes_compared = 0;

namespace teslum {

// Copies upwards one byte at a time, so overlapping ranges come out right only when dst lies below
// src. A count of 0 touches neither pointer.
void Copy(void* dst, const void* src, u32 n) {
  u8* d = static_cast<u8*>(dst);
  const u8* s = static_cast<const u8*>(src);
  for (u32 i = 0; i < n; ++i) d[i] = s[i];
}
void Fill(void* dst, u8 value, u32 n) {
  u8* d = static_cast<u8*>(dst);
  for (u32 i = 0; i < n; ++i) d[i] = value;
}
bool Equal(const void* a, const void* b, u32 n) {
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  for (u32 i = 0; i < n; ++i)
    if (x[i] != y[i]) {
      // The differing byte counts as compared: a mismatch at index 2 adds 3.
      teslum_bytes_compared += i + 1;
      return false;
    }
  teslum_bytes_compared += n;
  return true;
}
// Assembles the value byte by byte, lowest first, so p needs no alignment: 78 56 34 12 gives
// 0x12345678. The top byte is cast first because shifting a promoted int by 24 could reach its
// sign bit.
u32 Read32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
void Write32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// Overwrites the fields without unmapping what they held, so m should be empty or released
// beforehand. alloc is left alone, which marks the memory as not ours to free.
bool MapRange(Mapping& m, VEKIO_PHYS phys, u32 size) {
  m.phys = phys;
  m.linear = MapPhysToLin(phys, size, &m.handle);
  return m.linear != nullptr;
}

// If the mapping fails after the allocation succeeded, m.alloc stays set, so Release can still
// free the memory.
bool AllocateAndMap(Mapping& m, u32 size) {
  m.phys = AllocatePhysMemory(size, &m.alloc);
  if (m.phys == 0) return false;
  m.linear = MapPhysToLin(m.phys, size, &m.handle);
  return m.linear != nullptr;
}

// Unmaps before freeing, since the view refers to the allocated memory. Resetting m makes a second
// call do nothing, and a mapping that was never filled can be passed too.
void Release(Mapping& m) {
  if (m.linear != nullptr) UnmapPhysicalMemory(m.handle, m.linear);
  if (m.alloc != nullptr) FreePhysMemory(m.alloc);
  m = Mapping();
}

void PortWrite8(u16 port, u8 value) { SetPortVal(port, value, 1); }
// The index has to go out first: port 0x71 reaches whichever CMOS byte was last selected through
// port 0x70.
void CmosWrite(u8 index, u8 value) {
  PortWrite8(0x70, index);
  PortWrite8(0x71, value);
}

// Only index 1 carries a full 64-bit value, split over words 1 and 2. At another index the upper
// half is dropped, so an address passed there must lie below 4 GiB.
void RaiseSmi(u8 command, int index, u64 value) {
  VEKIO_REGISTER_BLOCK regs = {};
  regs.Word[index] = static_cast<DWORD>(value);
  if (index == 1) regs.Word[2] = static_cast<DWORD>(value >> 32);
  SetPortValReg(0xB2, command, 1, regs);
}

// ---------------------------------------------------------------------------
// ACPI look-ups.

namespace {

// Zero doubles as "not found", so a failed scan is repeated on the next call while a hit is
// reused.
u32 g_rsdt = 0;  // RSDT address found by the BIOS-area scan (kept for the process)

bool SameSignature(const u8* at, const char* signature) {
  return at[0] == signature[0] && at[1] == signature[1] && at[2] == signature[2] && at[3] == signature[3];
}

// Copies the table at phys (its length at offset 4) into destination.
bool CopyTable(u32 phys, u8* destination, u32 size) {
  Mapping head;
  // The 36-byte header is mapped alone first, because the length needed to map the whole table is
  // inside it.
  if (!MapRange(head, phys, 36)) return false;
  const u32 length = Read32(head.linear + 4);
  Release(head);
  // A table too short for its own header or too long for the destination is refused, not cut.
  if (length < 36 || length > size) return false;
  Mapping whole;
  if (!MapRange(whole, phys, length)) return false;
  Copy(destination, whole.linear, length);
  Release(whole);
  return true;
}

// RSDP: "RSD PTR " in 0xE0000..0xFFFFF; RSDT address at 16.
bool FindRsdt() {
  if (g_rsdt != 0) return true;
  Mapping bios;
  if (!MapRange(bios, 0xE0000, 0x20000)) return false;
  // The bound keeps the address field at i + 16 to i + 19 inside the mapped area.
  for (u32 i = 0; i + 20 <= 0x20000; ++i) {
    if (Equal(bios.linear + i, "RSD PTR", 7)) {
      g_rsdt = Read32(bios.linear + i + 16);
      break;
    }
  }
  Release(bios);
  return g_rsdt != 0;
}

// RSDT walk: 32-bit entries from offset 36; for "FACP" the second walk takes
// the first table whose field at 40 points at a "DSDT".
bool FindTableInRsdt(const char signature[4], u8* destination, u32 size) {
  if (!FindRsdt()) return false;
  Mapping rsdt;
  // 1060 bytes are the 36-byte header plus 256 entries of 4 bytes; a longer table is walked only
  // that far. A length of 52 gives (52 - 36) / 4 = 4 entries, and one below 36 gives none instead
  // of wrapping around.
  if (!MapRange(rsdt, g_rsdt, 1060)) return false;
  u32 length = Read32(rsdt.linear + 4);
  if (length > 1060) length = 1060;
  const u32 count = length >= 36 ? (length - 36) / 4 : 0;
  u32 found = 0;
  for (int pass = 0; pass < 2 && found == 0; ++pass) {
    if (pass == 1 && !SameSignature(reinterpret_cast<const u8*>(signature), "FACP")) break;
    for (u32 e = 0; e < count && found == 0; ++e) {
      const u32 entry = Read32(rsdt.linear + 36 + 4 * e);
      Mapping table;
      // 44 bytes just cover the field at 40 that the second pass reads. An entry that can't be
      // mapped is skipped and the walk goes on.
      if (!MapRange(table, entry, 44)) continue;
      if (pass == 0 && SameSignature(table.linear, signature)) found = entry;
      if (pass == 1) {
        Mapping target;
        if (MapRange(target, Read32(table.linear + 40), 4) && SameSignature(target.linear, "DSDT")) found = entry;
        Release(target);
      }
      Release(table);
    }
  }
  Release(rsdt);
  return found != 0 && CopyTable(found, destination, size);
}

}  // namespace

bool FindTable(const char signature[4], u8* destination, u32 size) {
  // The function is looked up at run time, so the library still loads where kernel32 lacks it. If
  // it exists, its result is final; the RSDT walk serves only systems without it.
  HMODULE kernel = LoadLibraryA("kernel32.dll");
  FARPROC proc = kernel != nullptr ? GetProcAddress(kernel, "GetSystemFirmwareTable") : nullptr;
  if (proc != nullptr) {
    auto get = reinterpret_cast<GET_SYSTEM_FIRMWARE_TABLE>(reinterpret_cast<void*>(proc));
    const u8* s = reinterpret_cast<const u8*>(signature);
    // The table id has its first character in the lowest byte, so "FACP" becomes 0x50434146, while
    // the provider constant below has its first character in the highest.
    const DWORD id = s[0] | s[1] << 8 | s[2] << 16 | static_cast<DWORD>(s[3]) << 24;
    return get(0x41435049 /* 'ACPI' */, id, destination, size) != 0;
  }
  return FindTableInRsdt(signature, destination, size);
}

// Scan of the DSDT for 08 NAME: the 32-bit value at i + 6.
bool FindDsdtInteger(const char name[4], u32* value) {
  Mapping fadt;
  if (!AllocateAndMap(fadt, 4096)) return false;
  bool found = false;
  if (FindTable("FACP", fadt.linear, 4096)) {
    // The field at offset 40 of the FADT is the 32-bit physical address of the DSDT.
    const u32 dsdt = Read32(fadt.linear + 40);
    Mapping head;
    if (MapRange(head, dsdt, 36)) {
      const u32 length = Read32(head.linear + 4);
      Release(head);
      Mapping table;
      // Requiring more than 6 bytes keeps length - 5 in the loop condition from wrapping below
      // zero.
      if (length > 6 && MapRange(table, dsdt, length)) {
        for (u32 i = 0; i + 10 <= length && i < length - 5; ++i) {
          // In AML, 08 opens a named object, followed by four name characters, a prefix byte and
          // the data. The prefix at i + 5 is skipped untested. For example, 08 41 53 46 48 0C 00
          // 10 20 30 yields 0x30201000 for "ASFH". The first match wins.
          if (table.linear[i] == 0x08 && Equal(table.linear + i + 1, name, 4)) {
            *value = Read32(table.linear + i + 6);
            found = true;
            break;
          }
        }
        Release(table);
      }
    }
  }
  Release(fadt);
  return found;
}

// ---------------------------------------------------------------------------
// Variables: buffers of the "ANVM" descriptor or our own.

namespace {

struct VariableBuffers {
  Mapping descriptor, request, info, name, data;
  bool ready = false;
};
VariableBuffers g_vars;

// 512 bytes hold 256 UTF-16 units, which is where the limit of 255 characters plus terminator in
// FillInfo comes from; change both together.
constexpr u32 kVarRequestSize = 128, kVarInfoSize = 128, kVarNameSize = 512;

// One buffer from the descriptor (offset within it) or allocated.
bool Obtain(Mapping& m, const Mapping& descriptor, u32 at, u32 size) {
  // The descriptor stores 32-bit physical addresses. A buffer taken from it has no alloc handle,
  // so Release unmaps it without freeing it.
  if (descriptor.linear != nullptr) return MapRange(m, Read32(descriptor.linear + at), size);
  return AllocateAndMap(m, size);
}

// Turns the answer's code byte into a UEFI error: 0x8E becomes error 14, not found, and 0x85 error
// 5, buffer too small. Unlisted codes become 21, aborted.
u64 VariableStatus(u32 code) {
  switch (code) {
    case 0x82: return kStatusError | 2;
    case 0x85: return kStatusError | 5;
    case 0x86: return kStatusError | 3;
    case 0x87: return kStatusError | 7;
    case 0x8E: return kStatusError | 14;
    default: return kStatusError | 21;
  }
}

// Writes the command, raises 0xEF and maps the answer.
u64 Serve(u32 operation) {
  // Clearing the block removes the error bit at offset 24 that an earlier request may have left.
  Fill(g_vars.request.linear, 0, 48);
  Write32(g_vars.request.linear + 4, static_cast<u32>(g_vars.info.phys));
  Write32(g_vars.request.linear, operation << 8 | 0xEF);
  RaiseSmi(0xEF, 4, g_vars.request.phys);
  const u32 word = Read32(g_vars.request.linear);
  // The low byte was written as 0xEF, so finding it unchanged means that nothing answered. All
  // ones can't be confused with a value from VariableStatus.
  if ((word & 0xFF) == 0xEF) return ~0ull;
  if (Read32(g_vars.request.linear + 24) & 1) return VariableStatus((word >> 8) & 0xFF);
  return 0;
}

u64 FillInfo(const char16_t* name, const u8 guid[16], u32 attributes, u32 size) {
  u32 n = 0;
  while (name[n] != 0) {
    // Refuses a name of 256 characters or more before anything is written to the buffers.
    if (++n > 255) return kStatusError | 2;
  }
  Copy(g_vars.name.linear, name, (n + 1) * 2);
  Copy(g_vars.info.linear, guid, 16);
  Write32(g_vars.info.linear + 16, static_cast<u32>(g_vars.name.phys));
  Write32(g_vars.info.linear + 20, attributes);
  Write32(g_vars.info.linear + 24, size);
  Write32(g_vars.info.linear + 28, static_cast<u32>(g_vars.data.phys));
  return 0;
}

}  // namespace

u64 PrepareVariables() {
  ReleaseVariables();
  u32 anvm = 0;
  // No "ANVM" object means allocated buffers, but one whose descriptor can't be mapped is an error
  // without that fallback.
  if (FindDsdtInteger("ANVM", &anvm) && !MapRange(g_vars.descriptor, anvm, 24)) return kStatusError | 21;
  // A failure partway leaves the earlier buffers mapped and ready false; ReleaseVariables, which
  // also runs at the start of the next preparation, drops them.
  if (!Obtain(g_vars.request, g_vars.descriptor, 8, kVarRequestSize) ||
      !Obtain(g_vars.info, g_vars.descriptor, 12, kVarInfoSize) ||
      !Obtain(g_vars.name, g_vars.descriptor, 16, kVarNameSize) ||
      !Obtain(g_vars.data, g_vars.descriptor, 20, kDataBufferSize))
    return kStatusError | 9;  // out of resources
  g_vars.ready = true;
  return 0;
}

void ReleaseVariables() {
  Release(g_vars.data);
  Release(g_vars.name);
  Release(g_vars.info);
  Release(g_vars.request);
  Release(g_vars.descriptor);
  g_vars.ready = false;
}

u64 GetVariable(const char16_t* name, const u8 guid[16], u32* attributes, u32* size, void* data) {
  if (name == nullptr || guid == nullptr || size == nullptr) return kStatusError | 2;
  if (!g_vars.ready) return kStatusError | 3;
  // A null data pointer asks for the size and attributes alone, so the whole buffer is offered and
  // *size is not read as a limit.
  const u32 offered = data != nullptr ? *size : kDataBufferSize;
  if (offered > kDataBufferSize) return kStatusError | 2;
  u64 status = FillInfo(name, guid, 0, offered);
  if (status != 0) return status;
  Fill(g_vars.data.linear, 0, offered);
  status = Serve(1);
  // The info block's size field is read back even after an error, so a caller told that its buffer
  // is too small learns the size from *size.
  const u32 held = Read32(g_vars.info.linear + 24);
  if (status != 0) {
    *size = held;
    return status;
  }
  // Copies no more than the caller's room, yet *size then reports the full held size: with room
  // for 16 and 40 held, 16 bytes are copied and *size becomes 40.
  if (data != nullptr) Copy(data, g_vars.data.linear, *size < held ? *size : held);
  *size = held;
  if (attributes != nullptr) *attributes = Read32(g_vars.info.linear + 20);
  return 0;
}

u64 SetVariable(const char16_t* name, const u8 guid[16], u32 attributes, u32 size, const void* data) {
  if (name == nullptr || guid == nullptr || data == nullptr) return kStatusError | 2;
  if (!g_vars.ready) return kStatusError | 3;
  const u64 status = FillInfo(name, guid, attributes, size);
  if (status != 0) return status;
  Copy(g_vars.data.linear, data, size < 0x1A000 ? size : 0x1A000);
  return Serve(3);
}

// ---------------------------------------------------------------------------
// Secure flash and flash buffers ("ASFH" or our own).

namespace {

// Holds two lifetimes: ReleaseFlash drops only data, request and window, while the descriptor and
// the secure flash buffers outlive it.
struct FlashBuffers {
  bool asfh_looked_up = false;
  Mapping asfh;  // the descriptor, kept for the process
  bool secure_ready = false;
  Mapping policy, load, chunk, method;  // kept for the process
  Mapping data, request, window;        // per preparation
  int available = -1;                   // -1 not asked yet
};
FlashBuffers g_flash;

}  // namespace

u32 PrepareFlash() {
  if (!g_flash.asfh_looked_up) {
    // Set before the search, so a missing "ASFH" is not searched for again. An empty descriptor
    // then makes Obtain allocate.
    g_flash.asfh_looked_up = true;
    u32 asfh = 0;
    if (FindDsdtInteger("ASFH", &asfh)) MapRange(g_flash.asfh, asfh, 32);
  }
  const Mapping& d = g_flash.asfh;
  if (!MapRange(g_flash.window, kWholeFlashWindow, kFlashSize)) return 0x80000020;
  if (!g_flash.secure_ready) {
    if (!Obtain(g_flash.policy, d, 16, 512) || !Obtain(g_flash.load, d, 20, 256) ||
        !Obtain(g_flash.chunk, d, 24, kChunkSize) || !Obtain(g_flash.method, d, 28, 256))
      return 0x80000020;
    g_flash.secure_ready = true;
  }
  if (!Obtain(g_flash.data, d, 8, kDataBufferSize) || !Obtain(g_flash.request, d, 12, 17)) return 0x80000020;
  return 0;
}

void ReleaseFlash() {
  Release(g_flash.window);
  Release(g_flash.data);
  Release(g_flash.request);
}

// The pointer is valid only until ReleaseFlash unmaps the window.
const u8* FlashView() { return g_flash.window.linear; }
u32 DataBufferAddress() { return static_cast<u32>(g_flash.data.phys); }
u8* DataBuffer() { return g_flash.data.linear; }

// Reports no result. Data travels through DataBuffer, whose address fits the low half of the
// block's first field; the upper half is written as zero.
void FlashRequest(u8 command, u32 offset, u32 count) {
  u8* block = g_flash.request.linear;
  if (block == nullptr) return;
  Write32(block, static_cast<u32>(g_flash.data.phys));
  Write32(block + 4, 0);
  Write32(block + 8, offset);
  Write32(block + 12, count);
  RaiseSmi(command, 1, g_flash.request.phys);
}

// FlashPolicyBlock: 0 policy byte 0, 1 policy byte 1, 2 key (256), 258 status.
bool SecureFlashAvailable() {
  if (g_flash.available < 0) {
    if (!g_flash.secure_ready) {
      // The answer is cached, this one included, so PrepareFlash has to run before the first
      // question.
      g_flash.available = 0;
    } else {
      // Clears policy bytes, key and status (2 + 256 + 1 bytes), so policy bytes that nobody fills
      // in read as not available.
      Fill(g_flash.policy.linear, 0, 259);
      RaiseSmi(0x1E, 1, g_flash.policy.phys);
      g_flash.available = g_flash.policy.linear[0] != 0 && g_flash.policy.linear[1] != 0 ? 1 : 0;
    }
  }
  return g_flash.available == 1;
}

// FlashLoadBlock: 0 chunk address (8), 8 offset, 12 count, 16 status (0 stored).
bool UploadImage(const u8* image, u32 size, u32* smis) {
  // Sends pieces of up to 0x10000 bytes: a size of 0x18000 goes as 0x10000 at offset 0, then
  // 0x8000 at offset 0x10000. A size of 0 raises no SMI and returns true.
  for (u32 offset = 0; offset < size; offset += kChunkSize) {
    const u32 count = size - offset < kChunkSize ? size - offset : kChunkSize;
    u8* block = g_flash.load.linear;
    Fill(block, 0, 24);
    Write32(block, static_cast<u32>(g_flash.chunk.phys));
    Write32(block + 4, static_cast<u32>(static_cast<u64>(g_flash.chunk.phys) >> 32));
    Write32(block + 8, offset);
    Write32(block + 12, count);
    // Preset to failure, so a request that nobody handles is not taken for a stored chunk.
    block[16] = 1;
    Copy(g_flash.chunk.linear, image + offset, count);
    RaiseSmi(0x1D, 1, g_flash.load.phys);
    // Adds to the caller's count without resetting it, and counts a refused chunk too.
    if (smis != nullptr) ++*smis;
    if (block[16] != 0) return false;
  }
  return true;
}

// FlashUpdateBlock: 0 operation, 1 region mask, 21 image size, 29 status.
bool RequestUpdateMethod(u8 operation, u32 image_size) {
  u8* block = g_flash.method.linear;
  Fill(block, 0, 34);
  block[0] = operation;
  // Sets the three lowest bits of the region mask. The size field at offset 21 is unaligned, which
  // Write32 handles by storing single bytes.
  Write32(block + 1, 7);
  Write32(block + 21, image_size);
  RaiseSmi(0x1F, 1, g_flash.method.phys);
  return block[29] == 0;
}

}  // namespace teslum
