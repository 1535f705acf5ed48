/*
 * Scans /proc/meminfo line by line for MemAvailable and turns its KiB figure into bytes; the
 * result stays UINT64_MAX unless that line is found and parsed.
 */
#include "memory/available.h"

#include <cstdio>
#include <cstring>

namespace kesp {

uint64_t available_memory() {
  std::FILE* info = std::fopen("/proc/meminfo", "re");
  if (!info) return UINT64_MAX;
  uint64_t available = UINT64_MAX;
  char line[256];
  while (std::fgets(line, sizeof line, info)) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      available = static_cast<uint64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(info);
  return available;
}

}  // namespace kesp
