#include "workspace/write_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support/run.h"

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// A private anonymous mapping on small pages, none of them resident yet.
class Buffer {
 public:
  explicit Buffer(std::size_t size) : size_(size) {
    bytes_ = static_cast<char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (bytes_ == MAP_FAILED) bytes_ = nullptr;
    if (bytes_) madvise(bytes_, size, MADV_NOHUGEPAGE);
  }
  ~Buffer() {
    if (bytes_) munmap(bytes_, size_);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  char* bytes() const { return bytes_; }
  std::size_t size() const { return size_; }
  // Writes the bytes up to `end`, as a compressor writing its output would.
  void produce(std::size_t end) { std::memset(bytes_, 0x5a, end); }

 private:
  char* bytes_;
  std::size_t size_;
};

// The file's size, once it reaches `size` (or after ten seconds, for a test that fails).
off_t size_once_at_least(int fd, off_t size) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct stat info;
  while (fstat(fd, &info) == 0 && info.st_size < size &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return info.st_size;
}

std::string zeros(std::size_t size) {
  return std::string(size, '\0');
}

// The writer keeps its lead over the bytes produced so far: it waits there while the producer
// does, follows when the producer goes on, and ends when the producer is done.
TEST(WriteAhead, KeepsItsLeadOverTheProducerAndEndsWhenItIsDone) {
  test::TempDir dir;
  const std::string path = (dir / "file").string();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(fd, 0);
  Buffer buffer(64 * mib);
  ASSERT_NE(buffer.bytes(), nullptr);
  std::atomic<bool> done{false};
  uint64_t written = 0;
  buffer.produce(4 * mib);
  std::thread writer(
      [&] { written = kesp::write_ahead(fd, buffer.bytes(), buffer.size(), buffer.size(), done); });

  const off_t lead = static_cast<off_t>(kesp::write_ahead_lead);
  EXPECT_EQ(size_once_at_least(fd, 4 * mib + lead), 4 * mib + lead);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  struct stat info;
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(info.st_size, 4 * mib + lead) << "ran ahead of its lead while the producer waited";

  buffer.produce(20 * mib);
  EXPECT_EQ(size_once_at_least(fd, 20 * mib + lead), 20 * mib + lead);
  done = true;
  writer.join();
  close(fd);
  EXPECT_EQ(written, 20 * mib + kesp::write_ahead_lead);
  EXPECT_EQ(test::read_file(path), zeros(written));
}

// It stops on its own at `most`, at a write that fails, and does nothing once the producer is
// done.
TEST(WriteAhead, StopsAtTheMostAtAFailedWriteAndWhenDone) {
  test::TempDir dir;
  const std::string path = (dir / "file").string();
  Buffer buffer(16 * mib);
  ASSERT_NE(buffer.bytes(), nullptr);
  buffer.produce(buffer.size());
  struct Case {
    const char* what;
    int flags;
    uint64_t most;
    bool done;
    uint64_t written;
  } cases[] = {
      {"at most", O_WRONLY, 3 * mib + 5, false, 3 * mib + 5},
      {"a failed write", O_RDONLY, 64 * mib, false, 0},
      {"done", O_WRONLY, 64 * mib, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = open(path.c_str(), c.flags | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    const std::atomic<bool> done{c.done};
    EXPECT_EQ(kesp::write_ahead(fd, buffer.bytes(), buffer.size(), c.most, done), c.written);
    close(fd);
    EXPECT_EQ(test::read_file(path), zeros(c.written));
  }
}

}  // namespace
