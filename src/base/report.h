#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace kesp {

// Where a run's messages go. Standard output carries the progress lines (the lines users and their
// tools know, written exactly) and nothing else; standard error carries warnings, errors and the
// progress meter. The driver owns one for the run and hands it down with the run context.
class Reporter {
 public:
  struct Options {
    bool quiet = false;    // no progress lines
    bool strict = false;   // every warning ends the run instead
    bool meter = false;    // an updating progress line on standard error for long work
    bool check = false;    // a dry run: errors are reported and the run goes on; writes nothing
    bool rebuild = false;  // nothing an earlier run wrote is reused
  };

  explicit Reporter(std::FILE* out = stdout, std::FILE* err = stderr) : out_(out), err_(err) {}

  void set_options(const Options& options) { options_ = options; }
  const Options& options() const { return options_; }

  // Writes formatted progress, unless the run is quiet or the output was closed by its reader
  // (`kesp_proc study.lua | head -1`): then the work goes on and nothing more is written.
  void progress(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Writes the three texts as progress, as progress("%s%s%s") would (each up to its first zero
  // byte), without formatting: one point of a push of a million is one such line.
  void progress_text(const char* a, const char* b, const char* c);

  // Whether progress is written: a progress line that takes work to make is made only then.
  bool shows_progress() const { return writable(); }

  // Writes a formatted result (the summary of a dry run): like progress, but also when quiet.
  void result(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The end of an entry's lines: the output is flushed, so that a piped run shows its progress as
  // it happens. `if_due` flushes when the last flush is 50 ms old (a push of many small entries
  // makes no write per entry); `now` flushes at once (the end of a push, the start of long work).
  enum Flush { if_due, now };
  void flush(Flush when = if_due);

  // A loss the run goes on with (something ignored, replaced or not stored): one line
  // "kesp_proc: warning: <message>" on standard error. Under --strict it ends the run instead:
  // throws kesp::FatalError with "kesp_proc: error: <message>". Callers warn before they write
  // anything of the entry the warning is about, so that a strict run leaves nothing of it.
  void warning(const std::string& message);

  // A line on standard error that says how the run goes ("geo/m.kgeo: reused, its sources are
  // unchanged"): "kesp_proc: <message>", shown with the progress meter or in a dry run.
  void note(const std::string& message);

  // An error the run reports and goes on after (a dry run checks every entry): one line
  // "kesp_proc: error: <message>" on standard error.
  void error(const std::string& message);

  uint64_t warning_count() const { return warnings_; }
  uint64_t error_count() const { return errors_; }

  // A single updating line on standard error for work that takes longer than about half a
  // second: what is done of a known amount, with a rate. Shown only with the meter option; safe
  // to advance from several threads. The line is cleared when the meter ends.
  class Meter {
   public:
    Meter(Reporter& report, std::string label, uint64_t total, const char* unit);
    ~Meter();
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    void advance(uint64_t amount);

   private:
    void show(bool last);

    Reporter& report_;
    std::string label_;
    const char* unit_;
    uint64_t total_;
    std::atomic<uint64_t> done_{0};
    std::chrono::steady_clock::time_point start_, shown_;
    std::mutex lock_;
    bool visible_ = false;
  };

 private:
  bool writable() const { return !options_.quiet && !std::ferror(out_); }

  std::FILE* out_;
  std::FILE* err_;
  Options options_;
  uint64_t warnings_ = 0, errors_ = 0;
  int64_t flushed_ = INT64_MIN / 2;  // nanoseconds on the coarse monotonic clock
};

}  // namespace kesp
