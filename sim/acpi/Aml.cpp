/*
 * Encodes AML objects as byte vectors that nest by concatenation. A package's length precedes its
 * contents, so callers build the inner body first and hand it to RootScope or Device, which add
 * the name and let Wrapped put opcode and length in front. Names go through AppendNameSeg, so a
 * malformed one throws instead of producing a table that cannot be parsed.
 */
#include "sim/acpi/Aml.h"

#include <stdexcept>

namespace sim::acpi {

namespace {

// Short names are not padded here; the caller supplies the underscores, as in "_SB_".
void AppendNameSeg(AmlBytes& out, const std::string& name) {
  if (!IsNameSeg(name)) throw std::invalid_argument("AML NameSeg must be 4 characters [A-Z_][A-Z0-9_]{3}: " + name);
  out.insert(out.end(), name.begin(), name.end());
}

// The encoded length leaves out the opcode bytes, whether there is one or two, but counts itself
// and the contents.
AmlBytes Wrapped(std::initializer_list<uint8_t> opcode, const AmlBytes& contents) {
  AmlBytes out(opcode);
  Append(out, PkgLength(contents.size()));
  Append(out, contents);
  return out;
}

}  // namespace

bool IsNameSeg(const std::string& name) {
  if (name.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const char c = name[i];
    const bool lead = (c >= 'A' && c <= 'Z') || c == '_';
    if (!(lead || (i > 0 && c >= '0' && c <= '9'))) return false;
  }
  return true;
}

AmlBytes PkgLength(size_t payload_length) {
  // One byte holds lengths up to 63 (bits 0-5). Longer: bits 7-6 of the lead
  // byte give the number of following bytes (1-3), bits 3-0 of the lead byte
  // are the low nibble and each following byte adds 8 more bits.
  if (payload_length + 1 <= 0x3F) return {static_cast<uint8_t>(payload_length + 1)};
  for (size_t extra = 1; extra <= 3; ++extra) {
    // The length includes its own bytes, so the total changes with each size tried. A payload of
    // 100 gives 102 (0x66), encoded as 0x46 0x06.
    const size_t total = payload_length + 1 + extra;
    // One, two or three following bytes give 12, 20 or 28 bits of length.
    if (total < (size_t{1} << (4 + 8 * extra))) {
      AmlBytes out{static_cast<uint8_t>((extra << 6) | (total & 0x0F))};
      for (size_t i = 0; i < extra; ++i) out.push_back(static_cast<uint8_t>(total >> (4 + 8 * i)));
      return out;
    }
  }
  throw std::length_error("AML package longer than 2^28 bytes");
}

AmlBytes NameDword(const std::string& name, uint32_t value) {
  AmlBytes out{aml::kNameOp};
  AppendNameSeg(out, name);
  out.push_back(aml::kDWordPrefix);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

AmlBytes NameByte(const std::string& name, uint8_t value) {
  AmlBytes out{aml::kNameOp};
  AppendNameSeg(out, name);
  // Zero has its own one-byte opcode, so neither prefix nor value byte is needed.
  if (value == 0) {
    out.push_back(aml::kZeroOp);
  } else {
    out.push_back(aml::kBytePrefix);
    out.push_back(value);
  }
  return out;
}

AmlBytes NameBytePackage(const std::string& name, const std::vector<uint8_t>& values) {
  // The element count is stored in a single byte.
  if (values.size() > 255) throw std::length_error("AML package of more than 255 elements");
  AmlBytes elements{static_cast<uint8_t>(values.size())};
  for (uint8_t v : values) {
    if (v == 0) {
      elements.push_back(aml::kZeroOp);
    } else {
      elements.push_back(aml::kBytePrefix);
      elements.push_back(v);
    }
  }
  AmlBytes out{aml::kNameOp};
  AppendNameSeg(out, name);
  Append(out, Wrapped({aml::kPackageOp}, elements));
  return out;
}

AmlBytes RootScope(const std::string& seg, const AmlBytes& body) {
  AmlBytes contents{aml::kRootChar};
  AppendNameSeg(contents, seg);
  Append(contents, body);
  return Wrapped({aml::kScopeOp}, contents);
}

AmlBytes Device(const std::string& name, const AmlBytes& body) {
  AmlBytes contents;
  AppendNameSeg(contents, name);
  Append(contents, body);
  return Wrapped({aml::kExtOpPrefix, aml::kDeviceOp}, contents);
}

// "PNP0A08" gives vendor 0x41D0 and product 0x0A08, so bytes 41 D0 0A 08 and the value 0x080AD041.
// Letters and hex digits must be upper case; nothing here checks them.
uint32_t EisaId(const char id[7]) {
  // Three letters compressed to 5 bits each ('A' = 1) in a big-endian
  // 16-bit word, then the four hex digits as two big-endian bytes.
  auto hex = [](char c) -> uint32_t { return c <= '9' ? c - '0' : c - 'A' + 10; };
  const uint32_t vendor = ((id[0] - 0x40u) << 10) | ((id[1] - 0x40u) << 5) | (id[2] - 0x40u);
  const uint32_t product = (hex(id[3]) << 12) | (hex(id[4]) << 8) | (hex(id[5]) << 4) | hex(id[6]);
  const uint8_t bytes[4] = {static_cast<uint8_t>(vendor >> 8), static_cast<uint8_t>(vendor),
                            static_cast<uint8_t>(product >> 8), static_cast<uint8_t>(product)};
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void Append(AmlBytes& out, const AmlBytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace sim::acpi
