#include "memory/available.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

namespace {

// What the system could give is told (Linux gives it), in bytes, and is no more than the machine
// has.
TEST(AvailableMemory, IsToldAndWithinTheMachines) {
  const uint64_t total =
      static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t available = kesp::available_memory();
  ASSERT_NE(available, UINT64_MAX);
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, total);
}

}  // namespace
