// A small reader of ACPI tables and AML written from the ACPI layouts,
// independent of the builder: the tests check the builder's output with it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"

namespace acpi_test {

using Bytes = std::vector<uint8_t>;

inline uint32_t Le32(const Bytes& b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}
inline uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
inline std::string Text(const Bytes& b, size_t at, size_t length) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), length);
}

inline Bytes ReadPhys(sim::Machine& machine, uint64_t pa, size_t length) {
  Bytes out(length);
  machine.ReadPhys(pa, out.data(), length);
  return out;
}

// A whole table: the 36-byte header's Length field says how much.
inline Bytes ReadTable(sim::Machine& machine, uint64_t pa) {
  const Bytes header = ReadPhys(machine, pa, 8);
  return ReadPhys(machine, pa, Le32(header, 4));
}

inline uint8_t Sum(const Bytes& b, size_t length) {
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  return sum;
}

// PkgLength: bits 7-6 of the lead byte count the following bytes; with none
// bits 5-0 are the length, otherwise bits 3-0 are its low nibble and each
// following byte 8 more bits. Returns the length and advances `at` past the
// encoding; nothing when it runs off the end.
inline std::optional<size_t> DecodePkgLength(const Bytes& aml, size_t& at) {
  if (at >= aml.size()) return std::nullopt;
  const uint8_t lead = aml[at];
  const size_t extra = lead >> 6;
  if (at + 1 + extra > aml.size()) return std::nullopt;
  size_t length = extra == 0 ? (lead & 0x3F) : (lead & 0x0F);
  for (size_t i = 0; i < extra; ++i) length |= static_cast<size_t>(aml[at + 1 + i]) << (4 + 8 * i);
  at += 1 + extra;
  return length;
}

struct AmlName {
  std::string name;
  uint8_t type;  // the data prefix: 0x0C DWord, 0x0A Byte, 0x00 Zero, 0x12 Package
  uint32_t value;
};

// Walks a TermList of the object kinds the board's DSDT holds (Scope,
// Device, Name with an integer or package) and collects every Name. False
// when the bytes are not such a TermList ending exactly at `end`.
inline bool WalkTermList(const Bytes& aml, size_t at, size_t end, std::vector<AmlName>& names) {
  auto name_string = [&](size_t& p) -> std::optional<std::string> {
    if (p < end && aml[p] == 0x5C) ++p;  // root prefix
    if (p + 4 > end) return std::nullopt;
    std::string seg = Text(aml, p, 4);
    p += 4;
    return seg;
  };
  while (at < end) {
    const uint8_t op = aml[at];
    if (op == 0x10 || (op == 0x5B && at + 1 < end && aml[at + 1] == 0x82)) {
      size_t p = at + (op == 0x10 ? 1 : 2);
      const size_t pkg_start = p;
      auto length = DecodePkgLength(aml, p);
      if (!length || pkg_start + *length > end) return false;
      const size_t body_end = pkg_start + *length;
      if (!name_string(p)) return false;
      if (!WalkTermList(aml, p, body_end, names)) return false;
      at = body_end;
    } else if (op == 0x08) {
      size_t p = at + 1;
      auto name = name_string(p);
      if (!name || p >= end) return false;
      const uint8_t type = aml[p++];
      uint32_t value = 0;
      if (type == 0x0C) {
        if (p + 4 > end) return false;
        value = Le32(aml, p);
        p += 4;
      } else if (type == 0x0A) {
        if (p + 1 > end) return false;
        value = aml[p++];
      } else if (type == 0x12) {
        const size_t pkg_start = p;
        auto length = DecodePkgLength(aml, p);
        if (!length || pkg_start + *length > end) return false;
        p = pkg_start + *length;
      } else if (type != 0x00) {
        return false;
      }
      names.push_back({*name, type, value});
      at = p;
    } else {
      return false;
    }
  }
  return at == end;
}

}  // namespace acpi_test
