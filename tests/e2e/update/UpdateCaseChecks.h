// What every runner checks after one case of the table: the library's
// answers, the backup against the flash before, and the flash after against
// the expected image (or byte for byte unchanged; for a capsule left for the
// next reset only the variable store may take the records).
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "tests/e2e/update/HostSequence.h"
#include "tests/e2e/update/UpdateCases.h"
#include "tools/capsule/image/Layout.h"

namespace update_e2e {

inline void ExpectCaseOutcome(const UpdateCase& c, const HostResult& r, const Bytes& before, const Bytes& after) {
  EXPECT_EQ(r.version, 4u);
  EXPECT_EQ(r.backup_code, 0u);
  EXPECT_TRUE(r.backup == before) << "the backup differs from the flash";
  EXPECT_EQ(r.check_code, c.check_code);
  EXPECT_EQ(r.check_message, c.check_message);
  EXPECT_EQ(r.check_blocks, c.check_blocks);
  EXPECT_EQ(r.update_called, c.check_code == 0);
  if (r.update_called) {
    EXPECT_EQ(r.update_code, c.update_code);
    EXPECT_EQ(r.update_message, c.update_message);
  }
  ASSERT_EQ(after.size(), before.size());
  if (c.flashes) {
    EXPECT_EQ(r.update_blocks, 0u);
    const Bytes expected = ExpectedFlash(before, ImageOf(c.capsule), c.flags);
    for (const auto& region : capsule::BoardRegions())
      EXPECT_EQ(std::memcmp(after.data() + region.offset, expected.data() + region.offset, region.size), 0)
          << region.name << " is not as the update should leave it";
  } else if (c.recorded_for_reset) {
    for (const auto& region : capsule::BoardRegions()) {
      if (std::strcmp(region.name, "NVRAM") == 0 || std::strcmp(region.name, "NVRAM_BACKUP") == 0) continue;
      EXPECT_EQ(std::memcmp(after.data() + region.offset, before.data() + region.offset, region.size), 0)
          << region.name << " changed";
    }
  } else {
    EXPECT_TRUE(after == before) << "the flash changed";
  }
}

}  // namespace update_e2e
