#include "base/positioned_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

// The pieces land in order from the offset on, whatever their sizes: empty ones, pieces longer
// than one call writes (cut between calls), many small ones that fill a call, and more pieces than
// one call takes.
TEST(PositionedWrite, PiecesLandInOrderAcrossCallsOfBoundedSize) {
  test::TempDir dir;
  std::mt19937 random(7);
  auto bytes = [&](std::size_t size) {
    std::string text(size, '\0');
    for (char& c : text)
      c = static_cast<char>(random());
    return text;
  };
  const std::size_t most = kesp::most_per_write;
  const std::vector<std::vector<std::size_t>> cases = {
      {0, 5, 0},
      {3 * most + 17},
      {most - 1, 2, most, 0, most + 1},
      std::vector<std::size_t>(IOV_MAX + 300, 3000),  // more than a call takes, and 3 MiB more
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    std::vector<std::string> texts;
    std::vector<iovec> pieces;
    std::string expected(100, 'h');  // the offset's bytes, written before
    for (std::size_t size : cases[c])
      texts.push_back(bytes(size));
    for (std::string& text : texts) {
      pieces.push_back({text.data(), text.size()});
      expected += text;
    }
    const std::string path = (dir / ("f" + std::to_string(c))).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, expected.data(), 100, 0), 100);
    ASSERT_TRUE(kesp::write_all_at(fd, pieces, 100)) << c;
    close(fd);
    EXPECT_TRUE(test::read_file(path) == expected) << c;
  }
}

}  // namespace
