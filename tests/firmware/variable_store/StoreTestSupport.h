// A store over a byte vector with the memory operations, and helpers to
// write and read variables on it the way the services do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/variable_store/store/VarStore.h"

namespace store_test {

using Bytes = std::vector<uint8_t>;

EFI_GUID MakeGuid(uint32_t N);
Bytes Text(const std::string& S);

// Installs malloc-backed allocation for the store and collects its reports.
struct Environment {
  Environment();
  ~Environment();
  std::vector<std::pair<uint32_t, uint32_t>> reports;
};

struct MemoryStore {
  explicit MemoryStore(size_t Size = 0x10000, size_t RecordsOffset = 0, uint8_t Properties = STORE_PROP_NON_VOLATILE);
  Bytes image;
  NVRAM_STORE store{};
  void Rescan() { ScanStore(&store); }

  EFI_STATUS Set(const std::u16string& Name, const EFI_GUID& Guid, const Bytes& Data, uint32_t Attributes = 3);
  bool Get(const std::u16string& Name, const EFI_GUID& Guid, Bytes* Data = nullptr, uint32_t* Attributes = nullptr);
  EFI_STATUS Delete(const std::u16string& Name, const EFI_GUID& Guid);
  size_t Used() const { return (size_t)(store.FreePointer - store.Start); }
};

}  // namespace store_test
