#include "base/report.h"

#include <time.h>

#include <cstdarg>

#include "base/error.h"
#include "base/format.h"

namespace kesp {

void Reporter::progress(const char* format, ...) {
  if (!writable()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
}

void Reporter::progress_text(const char* a, const char* b, const char* c) {
  if (!writable()) return;
  for (const char* text : {a, b, c})
    fputs_unlocked(text, out_);
}

void Reporter::result(const char* format, ...) {
  // Tests the stream alone, since writable() would also hold the result back in a quiet run.
  if (std::ferror(out_)) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
  std::fflush(out_);
}

void Reporter::flush(Flush when) {
  if (!writable()) return;
  // The coarse clock (a few milliseconds fine) is plenty for 50 ms and a sixth of the cost of the
  // fine one: it is asked once for every entry of a push of many.
  timespec time;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &time);
  const int64_t at = int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
  if (when == if_due && at - flushed_ < 50'000'000) return;
  flushed_ = at;
  std::fflush(out_);
}

void Reporter::warning(const std::string& message) {
  ++warnings_;
  // A dry run reports every warning; --strict then only makes it fail.
  if (options_.strict && !options_.check) {
    throw FatalError("kesp_proc: error: " + message + " (--strict)\n");
  }
  std::fflush(out_);
  std::fprintf(err_, "kesp_proc: warning: %s\n", message.c_str());
}

void Reporter::note(const std::string& message) {
  if (!options_.meter && !options_.check) return;
  std::fflush(out_);
  std::fprintf(err_, "kesp_proc: %s\n", message.c_str());
}

void Reporter::error(const std::string& message) {
  ++errors_;
  std::fflush(out_);
  std::fprintf(err_, "kesp_proc: error: %s\n", message.c_str());
}

namespace {

// A number of bytes or files for the meter: "12.3 MB", "4567 files".
std::string amount(double value, const char* unit) {
  // Byte units are decimal: 2,500,000,000 gives "2.50 GB" and 4,567 gives "5 kB".
  if (std::string(unit) != "bytes") return format("%.0f %s", value, unit);
  if (value >= 1e9) return format("%.2f GB", value / 1e9);
  if (value >= 1e6) return format("%.1f MB", value / 1e6);
  return format("%.0f kB", value / 1e3);
}

}  // namespace

Reporter::Meter::Meter(Reporter& report, std::string label, uint64_t total, const char* unit)
    : report_(report),
      label_(std::move(label)),
      unit_(unit),
      total_(total),
      start_(std::chrono::steady_clock::now()),
      shown_(start_) {}

Reporter::Meter::~Meter() {
  if (!report_.options_.meter) return;
  std::lock_guard<std::mutex> hold(lock_);
  // Goes back to the start of the line and erases it, but only if show has drawn one.
  if (visible_) std::fputs("\r\033[K", report_.err_);
}

void Reporter::Meter::advance(uint64_t amount) {
  // Counted before the early returns, so work from a thread that finds the lock taken still
  // appears in the next line drawn.
  done_ += amount;
  if (!report_.options_.meter) return;
  // Only one thread draws, at most ten times a second, and only after the first half second.
  std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
  if (!hold.owns_lock()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::milliseconds(500) ||
      now - shown_ < std::chrono::milliseconds(100)) {
    return;
  }
  shown_ = now;
  show(false);
}

void Reporter::Meter::show(bool) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double done = static_cast<double>(done_.load());
  std::string line = "\r\033[K" + label_ + ": " + amount(done, unit_);
  // A total of 0 stands for an unknown amount, and the line then shows only what is done.
  if (total_ > 0) line += " of " + amount(static_cast<double>(total_), unit_);
  if (seconds > 0) line += " (" + amount(done / seconds, unit_) + "/s)";
  std::fputs(line.c_str(), report_.err_);
  std::fflush(report_.err_);
  visible_ = true;
}

}  // namespace kesp
