#include "objl/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace objl {
namespace {
constexpr std::size_t block_size = 1 << 17;
}

LineReader::~LineReader() {
  if (fd_ >= 0) close(fd_);
}

bool LineReader::open(const std::string& path, uint64_t begin, uint64_t end) {
  offset_ = begin;
  stop_ = end;
  // Opened without waiting for a writer, so that a FIFO is refused rather than waited on.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  // A directory reads as an error, as it always did; anything else that is not a regular file
  // (a FIFO would block the run, a device such as /dev/zero never end) is refused.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
    not_regular_ = true;
    error_ = "not a regular file";
    return false;
  }
  // A small file needs no more than its size; the buffer grows if the file does.
  std::size_t size = block_size;
  if (S_ISREG(info.st_mode)) {
    file_size_ = static_cast<uint64_t>(info.st_size);
    uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(info.st_size), end - begin) + 1;
    if (wanted < size) size = static_cast<std::size_t>(std::max<uint64_t>(wanted, 64));
  }
  buffer_.resize(size + padding);
  return true;
}

// Moves the unread rest to the front and reads more after it; grows the buffer for long lines.
bool LineReader::fill() {
  if (at_eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity()) buffer_.resize(capacity() * 2 + padding);
  for (;;) {
    std::size_t room = capacity() - end_;
    if (stop_ - offset_ < room) room = static_cast<std::size_t>(stop_ - offset_);
    ssize_t got =
        room == 0 ? 0 : pread(fd_, buffer_.data() + end_, room, static_cast<off_t>(offset_));
    if (got < 0 && errno == ESPIPE) got = read(fd_, buffer_.data() + end_, room);  // a pipe
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = std::strerror(errno);
      at_eof_ = true;
      return false;
    }
    if (got == 0) {
      at_eof_ = true;
      return false;
    }
    if (see_) see_(context_, buffer_.data() + end_, static_cast<std::size_t>(got));
    end_ += static_cast<std::size_t>(got);
    offset_ += static_cast<uint64_t>(got);
    return true;
  }
}

bool LineReader::next(std::string_view& line) {
  std::size_t searched = begin_;
  for (;;) {
    const char* start = buffer_.data() + searched;
    const void* newline = std::memchr(start, '\n', end_ - searched);
    if (newline) {
      std::size_t stop = static_cast<const char*>(newline) - buffer_.data();
      line = std::string_view(buffer_.data() + begin_, stop - begin_);
      begin_ = stop + 1;
      ++line_number_;
      return true;
    }
    std::size_t scanned = end_ - begin_;
    if (!fill()) {
      if (!error_.empty() || end_ == begin_) return false;
      buffer_[end_] = '\n';  // the stand-in for the line end
      line = std::string_view(buffer_.data() + begin_, end_ - begin_);
      begin_ = end_;
      ++line_number_;
      return true;
    }
    searched = begin_ + scanned;
  }
}

}  // namespace objl
