/*
 * Builds the board's ACPI tables as byte vectors and copies them into machine memory. The work
 * runs from the leaves up: the FACS and DSDT get their addresses first because the FADT stores
 * them, the FADT and extra tables come next because the RSDT lists them, and the RSDP, which
 * points at the RSDT, is last. A table with the standard header is checksummed once its bytes are
 * final. Memory is written after all tables are built, so malformed options or a full table area
 * throw before any table reaches machine RAM.
 */
#include <cstring>
#include <stdexcept>

#include "sim/acpi/AcpiTables.h"
#include "sim/acpi/Aml.h"
#include "sim/machine/Machine.h"

namespace sim::acpi {

namespace {

using Bytes = std::vector<uint8_t>;

// PutText copies the ID strings by fixed length without a terminator, so a shorter string would
// put its NUL, or bytes beyond it, into the header.
constexpr char kOemId[] = "ZELK  ";       // 6 characters
constexpr char kOemTableId[] = "ZLKBOARD";  // 8 characters
constexpr uint32_t kOemRevision = 0x01072009;
constexpr char kCreatorId[] = "BSIM";
constexpr uint32_t kCreatorRevision = 0x00000001;

// System description table header (36 bytes):
//   0 Signature[4]  4 Length  8 Revision  9 Checksum  10 OEMID[6]
//   16 OEM Table ID[8]  24 OEM Revision  28 Creator ID[4]  32 Creator Revision
constexpr size_t kHeaderLength = 36;

// FADT (ACPI 2.0, revision 3): byte offsets of the fields the board fills.
enum FadtOffset : size_t {
  kFirmwareCtrl = 36,
  kDsdt = 40,
  kPreferredPmProfile = 45,
  kSciInt = 46,
  kSmiCmd = 48,
  kAcpiEnable = 52,
  kAcpiDisable = 53,
  kPm1aEvtBlk = 56,
  kPm1aCntBlk = 64,
  kPmTmrBlk = 76,
  kGpe0Blk = 80,
  kPm1EvtLen = 88,
  kPm1CntLen = 89,
  kPmTmrLen = 91,
  kGpe0BlkLen = 92,
  kCentury = 108,
  kIapcBootArch = 109,
  kFlags = 112,
  kResetReg = 116,  // Generic Address Structure, 12 bytes
  kResetValue = 128,
  kXFirmwareCtrl = 132,
  kXDsdt = 140,
  kXPm1aEvtBlk = 148,
  kXPm1aCntBlk = 172,
  kXPmTmrBlk = 208,
  kXGpe0Blk = 220,
  // Not a field but the table size: the X GPE1 block, left zero here, fills the last 12 bytes from
  // 232.
  kFadtLength = 244,
};
constexpr uint8_t kFadtRevision = 3;
constexpr uint16_t kGpe0Block = 0x820;
// In bytes, split by ACPI into a status half and an enable half: 8 bytes give 32 events.
constexpr uint8_t kGpe0BlockLength = 8;
// WBINVD | PROC_C1 | SLP_BUTTON | RESET_REG_SUP
constexpr uint32_t kFadtFlags = (1u << 0) | (1u << 2) | (1u << 5) | (1u << 10);

// FACS (64 bytes): 0 "FACS"  4 Length  8 Hardware Signature
//   12 Firmware Waking Vector  16 Global Lock  20 Flags
//   24 X Firmware Waking Vector[8]  32 Version  36 OSPM Flags  40 reserved
constexpr size_t kFacsLength = 64;
constexpr uint8_t kFacsVersion = 2;

// RSDP, ACPI 1.0 form (20 bytes): 0 "RSD PTR "  8 Checksum  9 OEMID[6]
//   15 Revision (0)  16 RsdtAddress
constexpr size_t kRsdpLength = 20;

// The numeric writers store little-endian and do not grow the vector; at() throws
// std::out_of_range for an offset past the end.
void Put8(Bytes& b, size_t at, uint8_t v) { b.at(at) = v; }
void Put16(Bytes& b, size_t at, uint16_t v) {
  for (size_t i = 0; i < 2; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
// at() checks the first byte alone, so the caller must ensure that at + length fits in the vector.
void PutText(Bytes& b, size_t at, const char* text, size_t length) { std::memcpy(&b.at(at), text, length); }

// Generic Address Structure: space ID, register bit width, bit offset,
// access size, 64-bit address.
void PutGas(Bytes& b, size_t at, uint8_t space, uint8_t bit_width, uint8_t access_size, uint64_t address) {
  Put8(b, at, space);
  Put8(b, at + 1, bit_width);
  Put8(b, at + 2, 0);
  // A code, not a byte count: 1 is byte, 2 word and 3 dword access, hence 3 for the 32-bit PM
  // timer.
  Put8(b, at + 3, access_size);
  Put64(b, at + 4, address);
}
constexpr uint8_t kSystemIo = 1;

// Returns the byte that brings the sum to zero modulo 256, provided the checksum field itself is
// zero during the sum. A total of 0x1F0 wraps to 0xF0 and gives 0x10.
uint8_t Checksum(const Bytes& b, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  return static_cast<uint8_t>(-sum);
}

void CheckSignature(const std::string& signature) {
  if (signature.size() != 4) throw std::invalid_argument("ACPI table signature must be 4 characters: " + signature);
}

// The body is zeroed and the checksum stays 0. A caller that appends data must store the new
// length at offset 4 and then call SealChecksum.
Bytes TableWithHeader(const std::string& signature, uint8_t revision, size_t length) {
  CheckSignature(signature);
  Bytes table(length, 0);
  PutText(table, 0, signature.data(), 4);
  Put32(table, 4, static_cast<uint32_t>(length));
  Put8(table, 8, revision);
  PutText(table, 10, kOemId, 6);
  PutText(table, 16, kOemTableId, 8);
  Put32(table, 24, kOemRevision);
  PutText(table, 28, kCreatorId, 4);
  Put32(table, 32, kCreatorRevision);
  return table;
}

// Must follow the last change to the table. Clearing byte 9 first lets a table be sealed again
// without counting its old checksum.
void SealChecksum(Bytes& table) {
  table[9] = 0;
  table[9] = Checksum(table, table.size());
}

// AML of the DSDT: the PCI root bridge and the soft-off package the OS
// expects, then the firmware's named DWORDs. Nothing before the names
// contains the characters "RAMB", so the declaration is their first
// occurrence in the table.
Bytes DsdtAml(const AcpiOptions& options) {
  AmlBytes pci0;
  // PNP0A08 is a PCI Express root bridge; the compatible ID PNP0A03 lets an OS that knows just
  // plain PCI bind to it.
  Append(pci0, NameDword("_HID", EisaId("PNP0A08")));
  Append(pci0, NameDword("_CID", EisaId("PNP0A03")));
  Append(pci0, NameByte("_UID", 0));
  AmlBytes sb = Device("PCI0", pci0);

  AmlBytes out = RootScope("_SB_", sb);
  // The first two elements are the sleep type values for the PM1a and PM1b control registers.
  Append(out, NameBytePackage("_S5_", {5, 5, 0, 0}));
  if (options.ramb_present) Append(out, NameDword("RAMB", options.ramb_address));
  for (const auto& name : options.names) Append(out, NameDword(name.name, name.value));
  return out;
}

// Hands out table addresses from the ACPI area.
class AreaAllocator {
 public:
  uint64_t Take(size_t length, size_t alignment) {
    // Rounds up to the alignment, which must be a power of two for the mask to work: 0x41 aligned
    // to 16 becomes 0x50.
    next_ = (next_ + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
    const uint64_t at = next_;
    next_ += length;
    // The end is exclusive, so a table that finishes exactly at the end of the area still fits.
    if (next_ > layout::kAcpiTablesBase + layout::kAcpiTablesSize)
      throw std::length_error("ACPI tables do not fit their memory area");
    return at;
  }

 private:
  uint64_t next_ = layout::kAcpiTablesBase;
};

}  // namespace

uint32_t SignatureOf(const std::string& text) {
  CheckSignature(text);
  uint32_t value = 0;
  // The inner cast to uint8_t keeps a character of 0x80 or above from sign-extending into the
  // higher bytes.
  for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  return value;
}

// The first match wins when signatures repeat. The pointer refers into os_visible, so changing
// that vector or destroying this object can invalidate it.
const AcpiTableRecord* AcpiTables::Find(uint32_t signature) const {
  for (const auto& record : os_visible)
    if (record.signature == signature) return &record;
  return nullptr;
}

AcpiTables BuildAcpiTables(Machine& machine, const AcpiOptions& options) {
  CheckSignature(options.fadt_signature);
  AcpiTables out;
  AreaAllocator area;

  // FACS: 64-byte aligned, global lock free.
  Bytes facs(kFacsLength, 0);
  // The FACS has neither the standard header nor a checksum, so it is filled by hand and not
  // sealed.
  PutText(facs, 0, "FACS", 4);
  Put32(facs, 4, kFacsLength);
  Put8(facs, 32, kFacsVersion);
  out.facs = area.Take(facs.size(), 64);

  Bytes dsdt = TableWithHeader("DSDT", 2, kHeaderLength);
  const Bytes aml = DsdtAml(options);
  dsdt.insert(dsdt.end(), aml.begin(), aml.end());
  // Replaces the header-only length of 36 now that the AML is attached; the checksum has to cover
  // the new value.
  Put32(dsdt, 4, static_cast<uint32_t>(dsdt.size()));
  SealChecksum(dsdt);
  out.dsdt = area.Take(dsdt.size(), 16);
  if (options.ramb_present) out.ramb = options.ramb_address;

  Bytes fadt = TableWithHeader(options.fadt_signature, kFadtRevision, kFadtLength);
  // The 32-bit pointers require the table area to lie below 4 GiB. The X fields further down
  // repeat the same addresses in 64 bits and must agree with these.
  Put32(fadt, kFirmwareCtrl, static_cast<uint32_t>(out.facs));
  Put32(fadt, kDsdt, static_cast<uint32_t>(out.dsdt));
  Put8(fadt, kPreferredPmProfile, 1);  // desktop
  Put16(fadt, kSciInt, 9);
  Put32(fadt, kSmiCmd, layout::kSmiCommandPort);
  // An OS writes these values to the SMI command port to enter and leave ACPI mode.
  Put8(fadt, kAcpiEnable, 0xA0);
  Put8(fadt, kAcpiDisable, 0xA1);
  Put32(fadt, kPm1aEvtBlk, layout::kPm1aEventBlock);
  Put32(fadt, kPm1aCntBlk, layout::kPm1aControlBlock);
  Put32(fadt, kPmTmrBlk, layout::kPmTimerBlock);
  Put32(fadt, kGpe0Blk, kGpe0Block);
  // Lengths in bytes, matching the bit widths of the X blocks below: 4 is 32 bits, 2 is 16 bits.
  Put8(fadt, kPm1EvtLen, 4);
  Put8(fadt, kPm1CntLen, 2);
  Put8(fadt, kPmTmrLen, 4);
  Put8(fadt, kGpe0BlkLen, kGpe0BlockLength);
  Put8(fadt, kCentury, 0x32);
  Put16(fadt, kIapcBootArch, 0x0003);  // legacy devices, 8042
  Put32(fadt, kFlags, kFadtFlags);
  PutGas(fadt, kResetReg, kSystemIo, 8, 1, layout::kResetControlPort);
  // The value an OS writes to the reset register; it may do so because kFadtFlags has
  // RESET_REG_SUP set.
  Put8(fadt, kResetValue, 0x06);
  Put64(fadt, kXFirmwareCtrl, out.facs);
  Put64(fadt, kXDsdt, out.dsdt);
  PutGas(fadt, kXPm1aEvtBlk, kSystemIo, 32, 2, layout::kPm1aEventBlock);
  PutGas(fadt, kXPm1aCntBlk, kSystemIo, 16, 2, layout::kPm1aControlBlock);
  PutGas(fadt, kXPmTmrBlk, kSystemIo, 32, 3, layout::kPmTimerBlock);
  PutGas(fadt, kXGpe0Blk, kSystemIo, kGpe0BlockLength * 8, 1, kGpe0Block);
  SealChecksum(fadt);
  out.fadt = area.Take(fadt.size(), 16);

  std::vector<std::pair<Bytes, uint64_t>> extras;
  for (const auto& extra : options.extra_tables) {
    Bytes table = TableWithHeader(extra.signature, 1, kHeaderLength);
    table.insert(table.end(), extra.payload.begin(), extra.payload.end());
    Put32(table, 4, static_cast<uint32_t>(table.size()));
    SealChecksum(table);
    const uint64_t at = area.Take(table.size(), 16);
    out.extra.push_back({SignatureOf(extra.signature), at, static_cast<uint32_t>(table.size())});
    // The move comes last because the record above still needs table.size().
    extras.emplace_back(std::move(table), at);
  }

  std::vector<uint32_t> entries;
  if (options.fadt_in_rsdt) entries.push_back(static_cast<uint32_t>(out.fadt));
  for (const auto& record : out.extra) entries.push_back(static_cast<uint32_t>(record.address));
  // One 32-bit address per entry after the header: two entries make a 44-byte table.
  Bytes rsdt = TableWithHeader("RSDT", 1, kHeaderLength + 4 * entries.size());
  for (size_t i = 0; i < entries.size(); ++i) Put32(rsdt, kHeaderLength + 4 * i, entries[i]);
  SealChecksum(rsdt);
  out.rsdt = area.Take(rsdt.size(), 16);

  Bytes rsdp(kRsdpLength, 0);
  PutText(rsdp, 0, "RSD PTR ", 8);
  PutText(rsdp, 9, kOemId, 6);
  Put8(rsdp, 15, 0);
  Put32(rsdp, 16, static_cast<uint32_t>(out.rsdt));
  // Byte 8 is still zero from construction, as Checksum requires. The ACPI 1.0 checksum covers
  // exactly these 20 bytes.
  rsdp[8] = Checksum(rsdp, kRsdpLength);
  // A fixed address outside the allocator, since an OS finds the RSDP by scanning the BIOS area,
  // not through a pointer.
  out.rsdp = layout::kRsdpAddress;

  machine.WritePhys(out.facs, facs.data(), facs.size());
  machine.WritePhys(out.dsdt, dsdt.data(), dsdt.size());
  machine.WritePhys(out.fadt, fadt.data(), fadt.size());
  for (const auto& [table, at] : extras) machine.WritePhys(at, table.data(), table.size());
  machine.WritePhys(out.rsdt, rsdt.data(), rsdt.size());
  machine.WritePhys(out.rsdp, rsdp.data(), rsdp.size());

  // What an OS reaches from the RSDP.
  out.os_visible.push_back({Signature("RSDT"), out.rsdt, static_cast<uint32_t>(rsdt.size())});
  // The FACS and DSDT are reached through the FADT, so all three drop out together. They are still
  // in memory and their addresses are still returned.
  if (options.fadt_in_rsdt) {
    out.os_visible.push_back({SignatureOf(options.fadt_signature), out.fadt, kFadtLength});
    out.os_visible.push_back({Signature("FACS"), out.facs, kFacsLength});
    out.os_visible.push_back({Signature("DSDT"), out.dsdt, static_cast<uint32_t>(dsdt.size())});
  }
  for (const auto& record : out.extra) out.os_visible.push_back(record);
  return out;
}

}  // namespace sim::acpi
