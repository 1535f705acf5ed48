/*
 * Settles once per process whether large buffers go on huge or small pages. A setting of "on" or
 * "off" decides alone; otherwise sysfs is searched for a virtio balloon that reports free pages,
 * and only when one does is /proc/buddyinfo summed and compared with small_pages_room. The parsers
 * work on text that small_file has read, so an unreadable file arrives as empty text and leads to
 * huge pages or, for the reporting order, to the default.
 */
#include "memory/page_choice.h"

#include <dirent.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "memory/populate.h"

namespace kesp {

namespace {

// The whole of a small file of the system's, empty when it cannot be read.
std::string small_file(const std::string& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "re")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      text.append(buffer, got);
    std::fclose(file);
  }
  return text;
}

// Whether a virtio balloon of this machine reports free memory to its host.
bool balloon_reports() {
  const std::string driver = "/sys/bus/virtio/drivers/virtio_balloon";
  DIR* devices = opendir(driver.c_str());
  if (!devices) return false;
  bool reports = false;
  while (const dirent* entry = readdir(devices)) {
    // Device entries are named virtio0, virtio1 and so on; the directory also holds control files
    // such as bind.
    if (std::strncmp(entry->d_name, "virtio", 6) != 0) continue;
    if (reports_free_pages(small_file(driver + "/" + entry->d_name + "/features"))) {
      reports = true;
      break;
    }
  }
  closedir(devices);
  return reports;
}

// The smallest block the system reports, as a power of two of pages: the kernel's setting where
// it shows it, else the huge-page size (its default).
int reporting_order() {
  const std::string text = small_file("/sys/module/page_reporting/parameters/page_reporting_order");
  char* end = nullptr;
  const long order = std::strtol(text.c_str(), &end, 10);
  // Text without a number, or an order outside 1 to 20, falls back to 9: 2^9 pages of 4 KiB make 2
  // MiB.
  if (end == text.c_str() || order <= 0 || order > 20) return 9;
  return static_cast<int>(order);
}

// A value that page_setting does not recognise counts as automatic here, through value_or.
bool choose() {
  switch (page_setting(std::getenv("KESP_HUGE_PAGES")).value_or(PageSetting::automatic)) {
    case PageSetting::huge:
      return true;
    case PageSetting::small:
      return false;
    case PageSetting::automatic:
      break;
  }
  if (!balloon_reports()) return true;
  return free_below_order(small_file("/proc/buddyinfo"), reporting_order()) < small_pages_room;
}

}  // namespace

std::optional<PageSetting> page_setting(const char* value) {
  if (!value || *value == '\0' || std::strcmp(value, "auto") == 0) return PageSetting::automatic;
  if (std::strcmp(value, "on") == 0) return PageSetting::huge;
  if (std::strcmp(value, "off") == 0) return PageSetting::small;
  return std::nullopt;
}

bool reports_free_pages(std::string_view balloon_features) {
  constexpr std::size_t reporting_bit = 5;  // VIRTIO_BALLOON_F_REPORTING
  // Text shorter than six characters counts as not reporting, so the index stays in range.
  return balloon_features.size() > reporting_bit && balloon_features[reporting_bit] == '1';
}

uint64_t free_below_order(std::string_view buddyinfo, int order) {
  uint64_t total = 0;
  while (!buddyinfo.empty()) {
    const std::size_t newline = buddyinfo.find('\n');
    std::string_view line = buddyinfo.substr(0, newline);
    buddyinfo.remove_prefix(newline == std::string_view::npos ? buddyinfo.size() : newline + 1);
    // "Node 0, zone   Normal   9803   8218 ...": the free blocks of each order, from order 0.
    const std::size_t zone = line.find("zone");
    if (zone == std::string_view::npos) continue;
    line.remove_prefix(zone + 4);
    const std::size_t name = line.find_first_not_of(' ');
    if (name == std::string_view::npos) continue;
    line.remove_prefix(name);
    // When nothing follows the name, find gives npos; min keeps the cut within the line.
    const std::size_t name_end = std::min(line.find(' '), line.size());
    // The whole name is compared, so DMA32 is still counted.
    if (line.substr(0, name_end) == "DMA") continue;
    line.remove_prefix(name_end);
    // The bound is exclusive: order 9 sums the columns 0 to 8, and a line with fewer columns ends
    // early.
    for (int k = 0; k < order; ++k) {
      const std::size_t digits = line.find_first_not_of(' ');
      if (digits == std::string_view::npos) break;
      line.remove_prefix(digits);
      uint64_t blocks = 0;
      const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), blocks);
      if (error != std::errc()) break;
      line.remove_prefix(static_cast<std::size_t>(end - line.data()));
      // With 4 KiB pages, 9803 blocks of order 0 add 40,153,088 bytes and 8218 of order 1 add
      // 67,321,856.
      total += blocks * (uint64_t{page_size} << k);
    }
  }
  return total;
}

bool huge_pages_wanted() {
  // The static is initialised once, even with several threads calling, so later changes to the
  // environment or to free memory do not alter the answer.
  static const bool wanted = choose();
  return wanted;
}

}  // namespace kesp
