#include "entries/slice_geometry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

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

int scan_three_floats(const char* begin, const char* end, float out[3]) {
  const char* p = begin;
  for (int i = 0; i < 3; ++i) {
    while (p < end && is_c_space(*p))
      ++p;
    if (p == end || *p == '\0') return i;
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
    for (; p < end && is_digit(*p); ++p) {
      uint64_t digit = static_cast<uint64_t>(*p - '0');
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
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

SliceGeometry parse_slice_geometry(std::string_view text, const std::string& path) {
  SliceGeometry geometry;
  const char* p = text.data();
  const char* end = p + text.size();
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
        objl::Vertex vertex{};
        float xyz[3] = {0, 0, 0};
        scan_three_floats(q + 1, piece_end, xyz);
        vertex.position = {xyz[0], xyz[1], xyz[2]};
        geometry.vertices.push_back(vertex);
      } else if (q[0] == 'f') {
        uint32_t corners[3];
        if (scan_three_unsigned(q + 1, piece_end, corners) < 3) {
          throw Error(path + ":" + std::to_string(line) + ": face needs three vertex numbers");
        }
        for (uint32_t corner : corners)
          geometry.indices.push_back(corner - 1);
      }
    }
    if (newline) ++line;
    p = piece_end;
  }
  return geometry;
}

SliceGeometry read_slice_geometry(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("geometry file '" + path + "' cannot be opened: " + errno_text());
  std::string text;
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (ok && S_ISREG(info.st_mode)) text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  while (ok) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::string reason = ok ? "" : errno_text();
  close(fd);
  if (!ok) throw Error("geometry file '" + path + "' cannot be read: " + reason);
  return parse_slice_geometry(text, path);
}

}  // namespace kesp
