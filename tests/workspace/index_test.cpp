// The index writer's groups of records made as they are written: the file holds the same bytes as
// when the records are handed over whole, on the gathered path (small groups) and on the path of
// a large group written at once, where the records go out a batch at a time.
#include "workspace/index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

std::string file_bytes(const test::fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Record k of a group: its size in bytes, each byte from the group, k and its place.
std::vector<char> record_bytes(int group, std::size_t k, std::size_t size) {
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(group * 31 + k * 7 + i);
  return bytes;
}

TEST(IndexWriter, MadeRecordsAreWrittenAsWholeOnes) {
  // Record counts and sizes: gathered groups, groups of a batch or more (256 KiB) whose records do
  // not fill the last batch evenly, a group of no records, and small groups between them.
  struct Group {
    std::size_t count, size;
  } groups[] = {{3, 1024}, {700, 1000}, {0, 1024}, {2, 44}, {256, 1024}, {1, 300000}, {5, 12}};
  const char head[] = "head";
  test::TempDir made_dir, whole_dir;
  kesp::IndexWriter made(made_dir.path().string()), whole(whole_dir.path().string());
  made.start();
  whole.start();
  for (int g = 0; g < static_cast<int>(std::size(groups)); ++g) {
    const Group& group = groups[g];
    std::vector<char> records;
    for (std::size_t k = 0; k < group.count; ++k) {
      const std::vector<char> record = record_bytes(g, k, group.size);
      records.insert(records.end(), record.begin(), record.end());
    }
    made.append(kesp::GroupKind::sli, {{head, sizeof head}},
                {group.count, group.size, [g, &group](std::size_t k, void* where) {
                   const std::vector<char> record = record_bytes(g, k, group.size);
                   std::memcpy(where, record.data(), record.size());
                 }});
    whole.append(kesp::GroupKind::sli, {{head, sizeof head}, {records.data(), records.size()}});
    EXPECT_EQ(made.bytes(), whole.bytes()) << "group " << g;
  }
  made.finalise("t");
  whole.finalise("t");
  EXPECT_EQ(made.count(kesp::GroupKind::sli), std::size(groups));
  const std::string made_bytes = file_bytes(made_dir / "index.kidx");
  ASSERT_EQ(made_bytes.size(), made.bytes());
  EXPECT_TRUE(made_bytes == file_bytes(whole_dir / "index.kidx"));
}

}  // namespace
