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
// result convert here, rounding exactly as strtof does; everything else is left to strtof itself.
bool plain_float(std::string_view text, float& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && is_c_space(*p))
    ++p;
  if (p == end) return false;
  const char* start = p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*start == '+') start = p;
  if (p < end && *p == '-') return false;
  uint64_t mantissa = 0;
  int digits = 0, significant = 0, scale = 0;
  for (; p < end && is_digit(*p); ++p, ++digits) {
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
      significant += mantissa != 0;
    } else {
      ++scale;
    }
  }
  if (p < end && *p == '.') {
    for (++p; p < end && is_digit(*p); ++p, ++digits) {
      if (significant < 19) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        significant += mantissa != 0;
        --scale;
      }
    }
  }
  if (digits == 0) return false;
  bool exponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* e = p + 1;
    if (e < end && (*e == '+' || *e == '-')) ++e;
    if (!(e < end && is_digit(*e))) return false;  // strtof would stop before the 'e'
    while (e < end && is_digit(*e))
      ++e;
    p = e;
    exponent = true;
  }
  // What follows the number must not be able to extend it (hexadecimal, more digits...).
  if (p < end && (*p == 'x' || *p == 'X' || *p == '.')) return false;

  // Exact in one operation: the digits fit in float's 24-bit significand and the power of ten
  // is itself a float (10^10 = 2^10 x 9765625), so the product or quotient is rounded once.
  static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                     1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  if (!exponent && significant < 19 && mantissa <= (uint64_t{1} << 24) && scale >= -10 &&
      scale <= 0) {
    float value = static_cast<float>(mantissa) / powers[-scale];
    out = negative ? -value : value;
    return true;
  }
  float value;
  std::from_chars_result result = std::from_chars(start, p, value);
  if (result.ec != std::errc() || result.ptr != p) return false;
  if (!(std::isnormal(value) || (value == 0 && mantissa == 0))) return false;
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

Conversion to_float_general(std::string_view text, float& out) {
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
