#include "objl/algorithm.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace objl::algorithm {
namespace {

inline bool is_c_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Plain decimal numbers ([sign] digits [. digits] [e [sign] digits]) with a normal or exactly zero
// result convert through from_chars, which rounds exactly as strtof does; everything else is left
// to strtof itself.
bool plain_float(std::string_view text, float& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && is_c_space(*p))
    ++p;
  if (p == end) return false;
  const char* start = p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (*start == '+') start = p;
  if (p < end && *p == '-') return false;
  int digits = 0;
  bool nonzero = false;
  for (; p < end && is_digit(*p); ++p, ++digits)
    nonzero |= *p != '0';
  if (p < end && *p == '.') {
    for (++p; p < end && is_digit(*p); ++p, ++digits)
      nonzero |= *p != '0';
  }
  if (digits == 0) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* e = p + 1;
    if (e < end && (*e == '+' || *e == '-')) ++e;
    if (!(e < end && is_digit(*e))) return false;  // strtof would stop before the 'e'
    while (e < end && is_digit(*e))
      ++e;
    p = e;
  }
  // What follows the number must not be able to extend it (hexadecimal, more digits...).
  if (p < end && (*p == 'x' || *p == 'X' || *p == '.')) return false;
  float value;
  std::from_chars_result result = std::from_chars(start, p, value);
  if (result.ec != std::errc() || result.ptr != p) return false;
  if (!(std::isnormal(value) || (value == 0 && !nonzero))) return false;
  out = value;
  return true;
}

}  // namespace

std::string_view first_token(std::string_view in) {
  std::size_t s = 0;
  while (s < in.size() && is_blank(in[s]))
    ++s;
  std::size_t e = s;
  while (e < in.size() && !is_blank(in[e]))
    ++e;
  return in.substr(s, e - s);
}

std::string_view tail_of(std::string_view in) {
  std::size_t s = 0;
  while (s < in.size() && is_blank(in[s]))
    ++s;
  while (s < in.size() && !is_blank(in[s]))
    ++s;
  while (s < in.size() && is_blank(in[s]))
    ++s;
  if (s == in.size()) return {};
  std::size_t u = in.size();
  while (is_blank(in[u - 1]))
    --u;
  return in.substr(s, u - s);
}

std::string firstToken(const std::string& in) {
  return std::string(first_token(in));
}
std::string tail(const std::string& in) {
  return std::string(tail_of(in));
}

void split(const std::string& in, std::vector<std::string>& out, std::string token) {
  out.clear();
  std::string accumulator;
  const std::size_t length = token.size();
  for (std::size_t i = 0; i < in.size(); ++i) {
    std::string piece = in.substr(i, length);
    if (piece == token) {
      if (!accumulator.empty()) {
        out.push_back(accumulator);
        accumulator.clear();
        i += length - 1;
      } else {
        out.emplace_back();
      }
    } else if (i + length >= in.size()) {
      accumulator += piece;
      out.push_back(accumulator);
      return;
    } else {
      accumulator += in[i];
    }
  }
}

Conversion to_float(std::string_view text, float& out) {
  if (plain_float(text, out)) return Conversion::ok;
  std::string copy(text);  // strtof needs a terminated text
  char* stop = nullptr;
  errno = 0;
  float value = std::strtof(copy.c_str(), &stop);
  if (stop == copy.c_str()) return Conversion::no_number;
  if (std::isinf(value) && errno == ERANGE) return Conversion::out_of_range;
  if (value != 0 && !std::isnormal(value) && !std::isnan(value) && !std::isinf(value)) {
    value = std::copysign(0.0f, value);
  }
  out = value;
  return Conversion::ok;
}

Conversion to_int(std::string_view text, int32_t& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && is_c_space(*p))
    ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (!(p < end && is_digit(*p))) return Conversion::no_number;
  int64_t value = 0;
  for (; p < end && is_digit(*p); ++p) {
    value = value * 10 + (*p - '0');
    if (value > int64_t{INT32_MAX} + 1) return Conversion::out_of_range;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return Conversion::out_of_range;
  out = static_cast<int32_t>(value);
  return Conversion::ok;
}

int64_t element_position(std::size_t size, std::string_view index, const char** reason) {
  int32_t n = 0;
  Conversion conversion = to_int(index, n);
  if (conversion != Conversion::ok) {
    *reason = conversion == Conversion::no_number ? "is not a number" : "is out of range";
    return -1;
  }
  if (n == 0) {
    *reason = "is 0 (indices start at 1)";
    return -1;
  }
  int64_t position = n < 0 ? static_cast<int64_t>(size) + n : int64_t{n} - 1;
  if (position < 0 || position >= static_cast<int64_t>(size)) {
    *reason = "selects no element";
    return -1;
  }
  return position;
}

template <typename T>
const T& getElement(const std::vector<T>& elements, const std::string& index) {
  const char* reason = nullptr;
  int64_t position = element_position(elements.size(), index, &reason);
  if (position < 0) throw std::out_of_range("index '" + index + "' " + reason);
  return elements[static_cast<std::size_t>(position)];
}

template const Vector2& getElement(const std::vector<Vector2>&, const std::string&);
template const Vector3& getElement(const std::vector<Vector3>&, const std::string&);

}  // namespace objl::algorithm
