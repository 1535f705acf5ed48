#include "entries/slice_geometry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "workspace/error.h"

namespace kesp {
namespace {

// A line buffer of 4096 bytes holds at most 4095 bytes of a line and its terminating zero.
constexpr std::size_t piece_limit = 4095;

// isspace in the C locale.
inline bool is_c_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// One plain decimal number ([sign] digits [. digits] [e [sign] digits]) that ends at white space
// or the end of the text, converted exactly as strtof would. Anything else (hexadecimal, inf,
// nan, range errors, odd endings) returns false and is left to sscanf itself.
bool scan_plain_float(const char*& p, const char* end, float& out) {
  const char* q = p;
  if (*q == '+' || *q == '-') ++q;
  const char* digits = q;
  bool nonzero = false;
  int count = 0;
  for (; q < end && is_digit(*q); ++q, ++count)
    nonzero |= *q != '0';
  if (q < end && *q == '.') {
    for (++q; q < end && is_digit(*q); ++q, ++count)
      nonzero |= *q != '0';
  }
  if (count == 0) return false;
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    if (q < end && (*q == '+' || *q == '-')) ++q;
    if (!(q < end && is_digit(*q))) return false;
    while (q < end && is_digit(*q))
      ++q;
  }
  if (q < end && !(is_c_space(*q) || *q == '\0')) return false;
  float value;
  const char* start = *p == '+' ? digits : p;
  std::from_chars_result result = std::from_chars(start, q, value);
  if (result.ec != std::errc() || result.ptr != q) return false;
  // Subnormal and overflowing results are where conversions may differ: leave them to sscanf.
  if (!(std::isnormal(value) || (value == 0 && !nonzero))) return false;
  out = value;
  p = q;
  return true;
}

}  // namespace

// The common number, read in one pass: [-]digits[.digits] of at most nine digits that fit float's
// significand, ending at white space or the end of the text. One exact division by a power of ten
// rounds it as strtof does.
inline bool scan_short_float(const char*& p, const char* end, float& out) {
  static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
  const char* q = p;
  const bool negative = *q == '-';
  q += negative;
  uint32_t mantissa = 0;
  int digits = 0, fraction = 0;
  for (; q < end && is_digit(*q); ++q, ++digits)
    mantissa = mantissa * 10 + (*q - '0');
  if (q < end && *q == '.') {
    for (++q; q < end && is_digit(*q); ++q, ++digits, ++fraction)
      mantissa = mantissa * 10 + (*q - '0');
  }
  if ((q < end && !is_c_space(*q) && *q != '\0') || digits == 0 || digits > 9 ||
      mantissa > (uint32_t{1} << 24)) {
    return false;
  }
  float value = static_cast<float>(mantissa) / powers[fraction];
  out = negative ? -value : value;
  p = q;
  return true;
}

int scan_three_floats(const char* begin, const char* end, float out[3]) {
  const char* p = begin;
  for (int i = 0; i < 3; ++i) {
    while (p < end && is_c_space(*p))
      ++p;
    if (p == end || *p == '\0') return i;
    if (scan_short_float(p, end, out[i])) continue;
    if (!scan_plain_float(p, end, out[i])) {
      char line[piece_limit + 1];
      std::size_t length = std::min<std::size_t>(end - begin, piece_limit);
      std::memcpy(line, begin, length);
      line[length] = '\0';
      int converted = std::sscanf(line, " %f %f %f", &out[0], &out[1], &out[2]);
      return converted < 0 ? 0 : converted;
    }
  }
  return 3;
}

int scan_three_unsigned(const char* begin, const char* end, uint32_t out[3]) {
  const char* p = begin;
  for (int i = 0; i < 3; ++i) {
    while (p < end && is_c_space(*p))
      ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (!(p < end && is_digit(*p))) return i;
    // strtoul: an overflowing value is ULONG_MAX whatever the sign; otherwise a minus negates.
    uint64_t value = 0;
    bool overflow = false;
    const char* digits = p;
    for (; p < end && is_digit(*p); ++p) {
      uint64_t digit = static_cast<uint64_t>(*p - '0');
      // Up to 19 digits cannot overflow; only longer numbers need the check.
      if (p - digits >= 19 && value > (UINT64_MAX - digit) / 10) overflow = true;
      value = value * 10 + digit;
    }
    if (overflow) {
      value = UINT64_MAX;
    } else if (negative) {
      value = 0 - value;
    }
    out[i] = static_cast<uint32_t>(value);
  }
  return 3;
}

namespace {

// Reads the lines of [p, end), which starts at a line start. A face line with fewer than three
// numbers stops the reading: `bad_line` gets its 1-based number within the range.
void parse_range(const char* p, const char* end, SliceGeometry& geometry, std::size_t& bad_line) {
  std::size_t line = 1;
  while (p < end) {
    const char* limit = p + std::min<std::size_t>(end - p, piece_limit);
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', limit - p));
    const char* piece_end = newline ? newline + 1 : limit;

    const char* q = p;
    while (q < piece_end && (*q == ' ' || *q == '\t'))
      ++q;
    if (piece_end - q >= 2 && (q[1] == ' ' || q[1] == '\t')) {
      if (q[0] == 'v') {
        objl::Vertex* vertex = geometry.vertices.reserve_more(1);
        float xyz[3] = {0, 0, 0};
        scan_three_floats(q + 1, piece_end, xyz);
        *vertex = objl::Vertex{{xyz[0], xyz[1], xyz[2]}, {}, {}};
        geometry.vertices.commit(1);
      } else if (q[0] == 'f') {
        uint32_t* corners = geometry.indices.reserve_more(3);
        if (scan_three_unsigned(q + 1, piece_end, corners) < 3) {
          bad_line = line;
          return;
        }
        corners[0] -= 1, corners[1] -= 1, corners[2] -= 1;
        geometry.indices.commit(3);
      }
    }
    if (newline) ++line;
    p = piece_end;
  }
}

}  // namespace

SliceGeometry parse_slice_geometry(std::string_view text, const std::string& path) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Halves only pay off for large texts; the split is at the first line end after the middle.
  const char* split = end;
  if (text.size() >= (std::size_t{1} << 20)) {
    const void* newline = std::memchr(begin + text.size() / 2, '\n', text.size() - text.size() / 2);
    if (newline) split = static_cast<const char*>(newline) + 1;
  }
  SliceGeometry first, second;
  std::size_t first_bad = 0, second_bad = 0;
  std::exception_ptr failure;
  std::thread worker;
  if (split < end) {
    worker = std::thread([&] {
      try {
        parse_range(split, end, second, second_bad);
      } catch (...) {
        failure = std::current_exception();
      }
    });
  }
  try {
    parse_range(begin, split, first, first_bad);
  } catch (...) {
    if (worker.joinable()) worker.join();
    throw;
  }
  if (worker.joinable()) worker.join();
  if (failure) std::rethrow_exception(failure);
  std::size_t bad_line = first_bad;
  if (bad_line == 0 && second_bad != 0) {
    bad_line = second_bad + static_cast<std::size_t>(std::count(begin, split, '\n'));
  }
  if (bad_line != 0) {
    throw Error(path + ":" + std::to_string(bad_line) + ": face needs three vertex numbers");
  }
  first.vertices.append(second.vertices.data(), second.vertices.size());
  first.indices.append(second.indices.data(), second.indices.size());
  return first;
}

SliceGeometry read_slice_geometry(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("geometry file '" + path + "' cannot be opened: " + errno_text());
  // Read straight into one buffer sized by the file, growing only if the file grows meanwhile.
  struct stat info;
  std::size_t capacity = fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                             ? static_cast<std::size_t>(info.st_size) + 1
                             : std::size_t{1} << 16;
  std::unique_ptr<char[]> text(new char[capacity]);
  std::size_t size = 0;
  bool ok = true;
  for (;;) {
    if (size == capacity) {
      std::unique_ptr<char[]> grown(new char[capacity * 2]);
      std::memcpy(grown.get(), text.get(), size);
      text = std::move(grown);
      capacity *= 2;
    }
    ssize_t got = read(fd, text.get() + size, capacity - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  std::string reason = ok ? "" : errno_text();
  close(fd);
  if (!ok) throw Error("geometry file '" + path + "' cannot be read: " + reason);
  return parse_slice_geometry(std::string_view(text.get(), size), path);
}

}  // namespace kesp
