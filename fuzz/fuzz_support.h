#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A directory of this fuzzing process for the files a target needs on disk, under $TMPDIR (or
// /tmp). It outlives the process, which libFuzzer may end without running destructors or exit
// handlers: fuzz/run.sh gives each target a $TMPDIR of its own and removes it afterwards.
inline const std::string& fuzz_directory() {
  static const std::string directory = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kesp_fuzz_XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return directory;
}

inline std::string write_fuzz_file(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = fuzz_directory() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
  return path;
}

// Fails the run (libFuzzer reports it with the input) when an invariant does not hold.
#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)
