#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace objl {

// Reads a file in large blocks and hands out its lines without copying them. A line ends at "\n",
// which is not part of it; a carriage return stays in the line; a last line without "\n" is read
// too. Lines longer than a block are gathered whole.
class LineReader {
 public:
  // Every line handed out is followed in memory by "\n" (a last line without one gets a stand-in)
  // and by at least this many readable bytes from there on, so scans may read a few bytes ahead.
  static constexpr std::size_t readable_after = 8;

  LineReader() = default;
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens the file; on failure returns false and leaves the reason in error(). A file that is not
  // a regular file or a directory (a FIFO, a device) is refused: not_regular() is then true. With
  // a range, only the bytes from `begin` up to `end` are read.
  bool open(const std::string& path, uint64_t begin = 0, uint64_t end = UINT64_MAX);

  // The next line, valid until the following call. Returns false at the end of the file or on a
  // read error (then error() is set).
  bool next(std::string_view& line);

  // For a reader that takes whole lines straight from the buffer: the bytes read and not yet
  // handed out, from the next line's start to unread_end() (which may cut a line short). The
  // bulk_readable bytes from any place before unread_end() may be read; those past it are not the
  // file's. skip_to(next, lines) hands out the `lines` whole lines before `next` at once.
  static constexpr std::size_t bulk_readable = 32;
  const char* unread_begin() const { return buffer_.data() + begin_; }
  const char* unread_end() const { return buffer_.data() + end_; }
  void skip_to(const char* next, std::size_t lines) {
    begin_ = static_cast<std::size_t>(next - buffer_.data());
    line_number_ += lines;
  }

  // Hands every block read to see(context, data, size) as it comes: the file's bytes, each once
  // and in order.
  void observe(void (*see)(void* context, const char* data, std::size_t size), void* context) {
    see_ = see;
    context_ = context;
  }

  // 1-based number of the line last returned.
  std::size_t line_number() const { return line_number_; }
  // How far into the file reading has got.
  uint64_t position() const { return offset_; }
  const std::string& error() const { return error_; }
  bool not_regular() const { return not_regular_; }
  // The size the file had when it was opened, for a regular file (0 otherwise).
  uint64_t file_size() const { return file_size_; }

 private:
  bool fill();
  std::size_t capacity() const { return buffer_.size() - padding; }

  static constexpr std::size_t padding = bulk_readable;
  static_assert(padding >= 1 + readable_after);

  int fd_ = -1;
  uint64_t offset_ = 0, stop_ = UINT64_MAX;
  std::vector<char> buffer_;  // the block, then room for the stand-in and the bytes after it
  std::size_t begin_ = 0, end_ = 0;
  bool at_eof_ = false;
  bool not_regular_ = false;
  uint64_t file_size_ = 0;
  std::size_t line_number_ = 0;
  std::string error_;
  void (*see_)(void* context, const char* data, std::size_t size) = nullptr;
  void* context_ = nullptr;
};

}  // namespace objl
