#include "base/bounded_writes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// Records the largest piece handed on, and keeps the bytes.
class Recorder : public std::stringbuf {
 public:
  std::streamsize largest = 0;

 protected:
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    largest = std::max(largest, count);
    return std::stringbuf::xsputn(bytes, count);
  }
};

// Everything written reaches the target in order, single characters and writes of any size, a
// large write in pieces of at most most_per_write.
TEST(BoundedWrites, LargeWritesGoOnInBoundedPieces) {
  Recorder target;
  kesp::BoundedWrites bounded(&target);
  std::ostream stream(&bounded);
  std::string large(3 * kesp::most_per_write + 5, '\0');
  for (std::size_t i = 0; i < large.size(); ++i)
    large[i] = static_cast<char>(i * 7);
  stream << "glTF" << 'x' << 42;
  stream.write(large.data(), static_cast<std::streamsize>(large.size()));
  stream << "end";
  ASSERT_TRUE(stream.flush());
  EXPECT_TRUE(target.str() == "glTFx42" + large + "end");
  EXPECT_LE(target.largest, static_cast<std::streamsize>(kesp::most_per_write));
}

}  // namespace
