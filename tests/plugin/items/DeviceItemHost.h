// The item host with the board's devices beside it: for the fan and
// monitor items, whose effects are checked on the device models.
#pragma once

#include <string>
#include <vector>

#include "sim/board/DeviceSetupVariables.h"
#include "tests/plugin/items/ItemHost.h"

class DeviceItemHost : public ItemHost {
 protected:
  void SetUp() override { Load(); }

  // The multi-source item's read of one fan index.
  ITEM_VALUE SourceList(DWORD fan_index, DWORD* buffer, DWORD buffer_size) {
    ITEM_VALUE v{};
    v.Value = fan_index;
    v.Buffer = buffer;
    v.BufferSize = buffer_size;
    host.Get(IndexOf(kMultiSourceItem), &v);
    return v;
  }
  ITEM_VALUE SetBuffer(DWORD id, DWORD value, void* buffer, DWORD buffer_size) {
    ITEM_VALUE v{};
    v.Value = value;
    v.Buffer = buffer;
    v.BufferSize = buffer_size;
    const size_t index = IndexOf(id);
    EXPECT_LT(index, host.Items().size()) << std::hex << id;
    host.Set(index, &v);
    return v;
  }
  ITEM_VALUE SetWords(DWORD id, std::vector<DWORD> words) {
    return SetBuffer(id, 0, words.data(), static_cast<DWORD>(4 * words.size()));
  }

  sim::devices::BoardDevices& devices() { return board.devices(); }

  // A byte of a firmware variable, the variable made large enough.
  void SetVariableByte(const char16_t* name, const sim::oem::VariableGuid& guid, size_t offset, uint8_t value) {
    std::vector<uint8_t> data = board.variables().Get(name, guid).value_or(std::vector<uint8_t>{});
    if (data.size() <= offset) data.resize(offset + 1, 0);
    data[offset] = value;
    board.variables().Set(name, guid, data);
  }
  void SetSetupByte(const char16_t* name, size_t offset, uint8_t value) {
    SetVariableByte(name, sim::oem::kZelkSetupGuid, offset, value);
  }

  // The firmware holds the ACPI global lock for good.
  void FirmwareHoldsLock() { board.machine().WritePhys32(board.acpi().facs + 16, 2); }
  bool TraceHas(const std::string& text) const {
    return sim::win32::DebugOutput().Text().find(text) != std::string::npos;
  }

  static constexpr DWORD kMultiSourceItem = 0x040D002B;
};
