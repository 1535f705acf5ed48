#pragma once

#include <cstdio>
#include <string>

namespace kesp {

// Where a run's messages go: progress lines on standard output (the lines a user and a viewer's
// tooling know, written exactly), nothing else there. The driver owns one for the run and hands it
// down with the run context.
class Reporter {
 public:
  explicit Reporter(std::FILE* out = stdout) : out_(out) {}

  // Writes formatted progress, unless the run is quiet or the output was closed by its reader
  // (`kesp_proc study.lua | head -1`): then the work goes on and nothing more is written.
  void progress(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The end of an entry's or a push's lines: the output is flushed, so that a piped run shows its
  // progress as it happens.
  void flush();

  void set_quiet(bool quiet) { quiet_ = quiet; }

 private:
  bool writable() const { return !quiet_ && !std::ferror(out_); }

  std::FILE* out_;
  bool quiet_ = false;
};

}  // namespace kesp
