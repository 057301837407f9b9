/*
 * Turns the bytes of a PE file into its machine type, characteristics, entry point and the names
 * it exports and imports, without loading it. The parse goes from the DOS header to the COFF and
 * optional headers, then the section table, and last the export and import directories. Directory
 * fields hold RVAs, so the sections have to be read before either directory can be followed. File
 * reads go through one bounds-checked reader that shares the file and the error string, and the
 * first failure ends the parse with no image.
 */
#include "tests/plugin/dll/PeImage.h"

namespace {

// Layout read here (all little-endian):
//   DOS header: "MZ" at 0, e_lfanew (32-bit) at 0x3C
//   at e_lfanew: "PE\0\0", then the COFF header (20 bytes): Machine +0,
//     NumberOfSections +2, SizeOfOptionalHeader +16, Characteristics +18
//   optional header, PE32 (Magic 0x10B): AddressOfEntryPoint +16,
//     NumberOfRvaAndSizes +92, data directories (RVA, size) from +96:
//     0 export, 1 import; PE32+ (Magic 0x20B): the same with
//     NumberOfRvaAndSizes +108 and the directories from +112
//   section headers (40 bytes each) after the optional header:
//     VirtualSize +8, VirtualAddress +12, SizeOfRawData +16, PointerToRawData +20
//   export directory: Name +12, NumberOfNames +24, AddressOfNames +32
//   import descriptors (20 bytes, ended by a zero one): OriginalFirstThunk +0,
//     Name +12, FirstThunk +16; thunks are 32-bit (PE32+: 64-bit), the top
//     bit = by ordinal, otherwise the RVA of a 2-byte hint and the
//     NUL-terminated name
class Reader {
 public:
  Reader(const std::vector<uint8_t>& file, std::string* error) : file_(file), error_(error) {}

  // Offsets are 64-bit, so at + 2 can't wrap for offsets built from 32-bit file fields. On failure
  // the output keeps its old value.
  bool U16(uint64_t at, uint16_t* v) {
    if (at + 2 > file_.size()) return Fail("read past the end");
    *v = static_cast<uint16_t>(file_[at] | (file_[at + 1] << 8));
    return true;
  }
  // The top byte is widened before its shift, because 0x80 << 24 does not fit in an int.
  bool U32(uint64_t at, uint32_t* v) {
    if (at + 4 > file_.size()) return Fail("read past the end");
    *v = file_[at] | (file_[at + 1] << 8) | (file_[at + 2] << 16) | (static_cast<uint32_t>(file_[at + 3]) << 24);
    return true;
  }
  bool String(uint64_t at, std::string* s) {
    s->clear();
    for (; at < file_.size(); ++at) {
      if (file_[at] == 0) return true;
      s->push_back(static_cast<char>(file_[at]));
    }
    return Fail("unterminated string");
  }
  struct Section {
    uint32_t va, size, raw, raw_size;
  };
  std::vector<Section> sections;
  // An RVA maps to raw + (rva - va). With va 0x2000, raw 0x600, size 0x300 and raw_size 0x200,
  // 0x2010 gives 0x610, while 0x2250 lies in the section but has no bytes in the file and fails.
  // With an empty section list, no RVA resolves.
  bool Offset(uint32_t rva, uint64_t* offset) {
    for (const Section& s : sections) {
      const uint32_t extent = s.size > s.raw_size ? s.size : s.raw_size;
      if (rva >= s.va && rva - s.va < extent) {
        if (rva - s.va >= s.raw_size) return Fail("RVA outside the section's file data");
        *offset = static_cast<uint64_t>(s.raw) + (rva - s.va);
        return true;
      }
    }
    return Fail("RVA in no section");
  }
  bool StringAt(uint32_t rva, std::string* s) {
    uint64_t at = 0;
    return Offset(rva, &at) && String(at, s);
  }
  // Keeps the first reason: "read past the end" stays in place when the caller then adds a broader
  // message.
  bool Fail(const char* why) {
    if (error_->empty()) *error_ = why;
    return false;
  }

 private:
  const std::vector<uint8_t>& file_;
  std::string* error_;
};

}  // namespace

std::optional<PeImage> ReadPeImage(const std::vector<uint8_t>& file, std::string* error) {
  Reader r(file, error);
  PeImage image;
  uint16_t mz = 0;
  uint32_t pe_offset = 0, signature = 0;
  // 0x5A4D is "MZ" read little-endian. The comma records the reason and then yields the empty
  // result.
  if (!r.U16(0, &mz) || mz != 0x5A4D) return r.Fail("no MZ header"), std::nullopt;
  if (!r.U32(0x3C, &pe_offset) || !r.U32(pe_offset, &signature) || signature != 0x00004550)
    return r.Fail("no PE signature"), std::nullopt;
  const uint64_t coff = pe_offset + 4ull;
  uint16_t section_count = 0, optional_size = 0;
  if (!r.U16(coff, &image.machine) || !r.U16(coff + 2, &section_count) || !r.U16(coff + 16, &optional_size) ||
      !r.U16(coff + 18, &image.characteristics))
    return std::nullopt;
  const uint64_t opt = coff + 20;
  uint32_t directory_count = 0;
  if (!r.U16(opt, &image.magic) || (image.magic != 0x10B && image.magic != 0x20B))
    return r.Fail("not PE32 or PE32+"), std::nullopt;
  const bool plus = image.magic == 0x20B;
  const uint64_t directories = plus ? 112 : 96;
  const unsigned thunk_size = plus ? 8 : 4;
  if (!r.U32(opt + 16, &image.entry_point) || !r.U32(opt + directories - 4, &directory_count)) return std::nullopt;
  // Entries 0 and 1 must exist and the table must fit in the optional header. PE32 with 16 entries
  // needs 96 + 128 = 224 bytes.
  if (directory_count < 2 || directories + 8ull * directory_count > optional_size)
    return r.Fail("no directories"), std::nullopt;
  uint32_t export_rva = 0, import_rva = 0;
  if (!r.U32(opt + directories, &export_rva) || !r.U32(opt + directories + 8, &import_rva)) return std::nullopt;

  // The start comes from the header size stored in the file, not from a fixed length.
  for (uint64_t s = opt + optional_size, i = 0; i < section_count; ++i, s += 40) {
    Reader::Section section{};
    if (!r.U32(s + 8, &section.size) || !r.U32(s + 12, &section.va) || !r.U32(s + 16, &section.raw_size) ||
        !r.U32(s + 20, &section.raw))
      return std::nullopt;
    r.sections.push_back(section);
  }

  if (export_rva != 0) {
    uint64_t dir = 0;
    uint32_t name_rva = 0, name_count = 0, names_rva = 0;
    if (!r.Offset(export_rva, &dir) || !r.U32(dir + 12, &name_rva) || !r.U32(dir + 24, &name_count) ||
        !r.U32(dir + 32, &names_rva) || !r.StringAt(name_rva, &image.export_dll_name))
      return std::nullopt;
    uint64_t names = 0;
    if (name_count != 0 && !r.Offset(names_rva, &names)) return std::nullopt;
    // The names array is walked by file offset, 4 bytes per RVA. An oversized name_count ends at
    // the first failed read.
    for (uint32_t i = 0; i < name_count; ++i) {
      uint32_t rva = 0;
      std::string name;
      if (!r.U32(names + 4ull * i, &rva) || !r.StringAt(rva, &name)) return std::nullopt;
      image.exports.insert(name);
    }
  }

  if (import_rva != 0) {
    uint64_t desc = 0;
    if (!r.Offset(import_rva, &desc)) return std::nullopt;
    for (;; desc += 20) {
      uint32_t lookup = 0, name_rva = 0, first = 0;
      if (!r.U32(desc, &lookup) || !r.U32(desc + 12, &name_rva) || !r.U32(desc + 16, &first)) return std::nullopt;
      if (lookup == 0 && name_rva == 0 && first == 0) break;
      std::string dll;
      if (!r.StringAt(name_rva, &dll)) return std::nullopt;
      // The lookup adds the DLL even if no names follow, and a second descriptor with the same
      // name adds to the same set.
      std::set<std::string>& names = image.imports[dll];
      uint64_t thunk = 0;
      // OriginalFirstThunk may be zero; the names are then found through FirstThunk, which holds
      // the same entries before binding.
      if (!r.Offset(lookup != 0 ? lookup : first, &thunk)) return std::nullopt;
      for (;; thunk += thunk_size) {
        uint32_t entry = 0, high = 0;
        if (!r.U32(thunk, &entry) || (plus && !r.U32(thunk + 4, &high))) return std::nullopt;
        if (entry == 0 && high == 0) break;
        const bool by_ordinal = plus ? (high & 0x80000000u) != 0 : (entry & 0x80000000u) != 0;
        if (by_ordinal) {
          // The low 16 bits are the ordinal: 0x80000010 is recorded as #16.
          names.insert("#" + std::to_string(entry & 0xFFFF));
          continue;
        }
        std::string name;
        if (!r.StringAt(entry + 2, &name)) return std::nullopt;
        names.insert(name);
      }
    }
  }
  return image;
}
