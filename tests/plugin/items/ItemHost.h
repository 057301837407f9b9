// The loaded plug-in on a simulated board, reached only through the host
// stand-in's describe/get/set entries, with the hardware's view next to it:
// the SMU's requests, CMOS bytes, variable fields, EC registers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/core/ItemRecords.h"
#include "sim/board/Board.h"
#include "sim/board/PlatformVariables.h"
#include "sim/norvex/NorvexHost.h"
#include "sim/oem/BoardVariables.h"
#include "sim/win32/Win32Sim.h"

class ItemHost : public ::testing::Test {
 protected:
  explicit ItemHost(const sim::BoardOptions& options = sim::BoardOptions()) : board(options) {}

  // Loads the plug-in; what the board answers at load time must be set up
  // before.
  void Load() { ASSERT_TRUE(host.Load(sim::DefaultPluginPath())) << host.LastError(); }

  // Index of the registered item, or the registered count when absent.
  size_t IndexOf(DWORD id) {
    for (size_t i = 0; i < host.Items().size(); ++i)
      if (Describe(i).ItemId == id) return i;
    return host.Items().size();
  }
  bool Registered(DWORD id) { return IndexOf(id) < host.Items().size(); }
  ITEM_DESCRIPTOR Describe(size_t index) {
    ITEM_DESCRIPTOR d;
    std::memset(&d, 0xCC, sizeof d);
    host.Describe(index, &d);
    return d;
  }
  ITEM_DESCRIPTOR DescribeId(DWORD id) {
    const size_t index = IndexOf(id);
    EXPECT_LT(index, host.Items().size()) << std::hex << id;
    return Describe(index);
  }
  ITEM_VALUE Get(DWORD id, void* buffer = nullptr, DWORD buffer_size = 0) {
    ITEM_VALUE v{};
    v.Value = 0xDEADBEEF;
    v.Buffer = buffer;
    v.BufferSize = buffer_size;
    const size_t index = IndexOf(id);
    EXPECT_LT(index, host.Items().size()) << std::hex << id;
    EXPECT_EQ(host.Get(index, &v), &v);
    return v;
  }
  DWORD GetValue(DWORD id) {
    const ITEM_VALUE v = Get(id);
    EXPECT_EQ(v.Status & ~0x20u, 1u) << std::hex << id;
    return v.Value;
  }
  ITEM_VALUE Set(DWORD id, DWORD value, DWORD flags) {
    ITEM_VALUE v{};
    v.Value = value;
    v.Flags = flags;
    const size_t index = IndexOf(id);
    EXPECT_LT(index, host.Items().size()) << std::hex << id;
    EXPECT_EQ(host.Set(index, &v), &v);
    return v;
  }

  // Variable fields as the firmware stores them.
  uint32_t Ocmr(uint32_t offset, uint32_t size) {
    return sim::VariableBytes(board.variables(), sim::oem::kOcmrSettingsName, sim::oem::kOcmrSettingsGuid, offset, size);
  }
  void SetOcmr(uint32_t offset, uint32_t size, uint32_t value) {
    ASSERT_TRUE(sim::SetVariableBytes(board.variables(), sim::oem::kOcmrSettingsName, sim::oem::kOcmrSettingsGuid,
                                      offset, size, value));
  }
  uint32_t AutoDetect(uint32_t offset, uint32_t size) {
    return sim::VariableBytes(board.variables(), sim::oem::kAutoDetectDataName, sim::oem::kZelkSetupGuid, offset, size);
  }
  void SetAutoDetect(uint32_t offset, uint32_t size, uint32_t value) {
    ASSERT_TRUE(sim::SetVariableBytes(board.variables(), sim::oem::kAutoDetectDataName, sim::oem::kZelkSetupGuid,
                                      offset, size, value));
  }

  bool Traced(const std::string& line) {
    for (const std::string& call : sim::win32::DebugOutput().Calls())
      if (call == line) return true;
    return false;
  }

  sim::Board board;
  sim::NorvexHost host;
};

inline sim::BoardOptions WithProcessor(const sim::ProcessorModel& model) {
  sim::BoardOptions options;
  options.processor = &model;
  return options;
}
