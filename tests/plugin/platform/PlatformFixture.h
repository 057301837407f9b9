// A fresh simulated board per test, with the plug-in's process-wide
// discovery caches forgotten (the plug-in keeps them for its whole life).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plugin/platform/AcpiTables.h"
#include "plugin/platform/GlobalLock.h"
#include "plugin/platform/VariableMailbox.h"
#include "sim/board/Board.h"
#include "sim/vekio/VekioSim.h"

class PlatformTest : public ::testing::Test {
 protected:
  explicit PlatformTest(const sim::BoardOptions& options = sim::BoardOptions()) : board(options) {
    ForgetAcpiDiscovery();
    ForgetGlobalLockDiscovery();
    ForgetMailbox();
  }

  // MapPhysToLin calls that asked for this address.
  unsigned MapsAt(uint64_t address) const {
    unsigned n = 0;
    for (const sim::vekio::MapRecord& r : sim::vekio::MapLog()) n += r.address == address;
    return n;
  }
  std::vector<sim::IoEvent> Events(sim::IoEvent::Kind kind, uint64_t address) {
    return board.machine().Events(kind, address);
  }
  uint32_t Phys32(uint64_t address) { return board.machine().ReadPhys32(address); }

  sim::Board board;
};
