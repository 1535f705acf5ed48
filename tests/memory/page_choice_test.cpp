#include "memory/page_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kesp::PageSetting;

TEST(PageChoice, SettingsAreTheThreeWordsOnly) {
  struct Case {
    const char* value;
    std::optional<PageSetting> setting;
  } cases[] = {
      {nullptr, PageSetting::automatic},
      {"", PageSetting::automatic},
      {"auto", PageSetting::automatic},
      {"on", PageSetting::huge},
      {"off", PageSetting::small},
      {"ON", std::nullopt},
      {"1", std::nullopt},
      {"off ", std::nullopt},
      {"never", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(kesp::page_setting(c.value), c.setting);
  }
}

// The features of a balloon as the system shows them: bit 0 first. This machine's balloon, which
// reports free pages (bits 1, 2, 5, 7 and 32), and the same without bit 5.
TEST(PageChoice, FreePageReportingIsBitFiveOfTheBalloonsFeatures) {
  const std::string reporting =
      "0110010100000000000000000000000010000000000000000000000000000000\n";
  std::string silent = reporting;
  silent[5] = '0';
  EXPECT_TRUE(kesp::reports_free_pages(reporting));
  EXPECT_FALSE(kesp::reports_free_pages(silent));
  EXPECT_FALSE(kesp::reports_free_pages(""));
  EXPECT_FALSE(kesp::reports_free_pages("01100"));  // a text cut before the bit
}

TEST(PageChoice, FreeMemoryBelowAnOrderIsCountedInEveryZoneButDma) {
  const std::string buddyinfo =
      "Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1"
      "      3 \n"
      "Node 0, zone    DMA32      3      1      2      3      3      4      1      1      1      3"
      "    752 \n"
      "Node 0, zone   Normal   9803   8218   9539  10950   9057   7050   4944   3041   1649    753"
      "    666 \n";
  const uint64_t page = 4096;
  // Order 0 and 1 of DMA32 and Normal: 3 + 9803 pages, and 1 + 8218 blocks of two.
  EXPECT_EQ(kesp::free_below_order(buddyinfo, 2), (3 + 9803) * page + (1 + 8218) * 2 * page);
  uint64_t below_nine = 0;
  const uint64_t dma32[] = {3, 1, 2, 3, 3, 4, 1, 1, 1};
  const uint64_t normal[] = {9803, 8218, 9539, 10950, 9057, 7050, 4944, 3041, 1649};
  for (int k = 0; k < 9; ++k)
    below_nine += (dma32[k] + normal[k]) * (page << k);
  EXPECT_EQ(kesp::free_below_order(buddyinfo, 9), below_nine);
  EXPECT_GT(below_nine, uint64_t{6} << 30);
  EXPECT_EQ(kesp::free_below_order(buddyinfo, 0), 0u);
  // A zone with fewer orders than asked for counts what it has; lines of another form, none.
  EXPECT_EQ(kesp::free_below_order("Node 1, zone  Movable 2 1\nnonsense\nzone\n", 9), 4 * page);
  EXPECT_EQ(kesp::free_below_order("", 9), 0u);
}

}  // namespace
