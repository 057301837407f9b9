// A small reader of PE images (PE32 and PE32+), enough to check what a DLL exports
// and imports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct PeImage {
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t magic = 0;
  uint32_t entry_point = 0;  // RVA
  std::string export_dll_name;
  std::set<std::string> exports;
  // DLL name as written in the import descriptor -> imported names
  // (ordinal imports as "#n").
  std::map<std::string, std::set<std::string>> imports;
};

// Null with a reason in *error when the bytes are no PE32 image this reader
// understands.
std::optional<PeImage> ReadPeImage(const std::vector<uint8_t>& file, std::string* error);
