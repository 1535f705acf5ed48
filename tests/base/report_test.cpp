// The reporter: what goes to which stream, what --quiet, --strict and --check change, the meter.
#include "base/report.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/error.h"

namespace {

using kesp::Reporter;

// A stream in memory, read back whole.
class Stream {
 public:
  Stream() : file_(std::tmpfile()) {}
  ~Stream() { std::fclose(file_); }
  std::FILE* get() { return file_; }
  std::string text() {
    std::fflush(file_);
    std::string all;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;)
      all += static_cast<char>(c);
    return all;
  }

 private:
  std::FILE* file_;
};

TEST(Reporter, StreamsAndOptions) {
  struct Case {
    const char* name;
    Reporter::Options options;
    std::string out, err;
    bool throws;
  } cases[] = {
      {"plain",
       {},
       "line 1\nsummary\n",
       "kesp_proc: warning: lost\nkesp_proc: error: broken\n",
       false},
      {"quiet",
       {.quiet = true},
       "summary\n",
       "kesp_proc: warning: lost\nkesp_proc: error: broken\n",
       false},
      {"strict", {.strict = true}, "line 1\n", "", true},
      // A dry run reports every warning; --strict only makes the check fail.
      {"strict check",
       {.strict = true, .check = true},
       "line 1\nsummary\n",
       "kesp_proc: warning: lost\nkesp_proc: error: broken\n",
       false},
  };
  for (const Case& c : cases) {
    Stream out, err;
    Reporter report(out.get(), err.get());
    report.set_options(c.options);
    report.progress("line %d\n", 1);
    bool threw = false;
    try {
      report.warning("lost");
      report.error("broken");
      report.result("summary\n");
    } catch (const kesp::FatalError& error) {
      threw = true;
      EXPECT_STREQ(error.what(), "kesp_proc: error: lost (--strict)\n") << c.name;
    }
    EXPECT_EQ(threw, c.throws) << c.name;
    EXPECT_EQ(out.text(), c.out) << c.name;
    EXPECT_EQ(err.text(), c.err) << c.name;
    EXPECT_EQ(report.warning_count(), 1u) << c.name;
  }
}

// The meter draws nothing in the first half second, then one updating line with the amount, the
// total and a rate, and clears it at its end; without the option it draws nothing at all.
TEST(Reporter, MeterDrawsOnlyLongWorkAndClearsItsLine) {
  for (const bool shown : {true, false}) {
    Stream out, err;
    Reporter report(out.get(), err.get());
    report.set_options({.meter = shown});
    {
      Reporter::Meter meter(report, "copying 3 files", 3000000, "bytes");
      meter.advance(1000000);
      EXPECT_EQ(err.text(), "") << "too early";
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      meter.advance(1000000);
    }
    const std::string drawn = err.text();
    if (!shown) {
      EXPECT_EQ(drawn, "");
      continue;
    }
    EXPECT_EQ(drawn.rfind("\r\033[Kcopying 3 files: 2.0 MB of 3.0 MB (", 0), 0u) << drawn;
    EXPECT_NE(drawn.find(" MB/s)"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.substr(drawn.size() - 4), "\r\033[K") << "the line is cleared";
    EXPECT_EQ(out.text(), "");
  }
}

}  // namespace
