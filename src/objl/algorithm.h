#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "objl/types.h"

namespace objl {

// A load that cannot go on: bad content of an OBJ file. The message names the file and the line.
class ParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace algorithm {

// White space for tokens is the space and the horizontal tab only; "\r" is an ordinary character.
inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The first word of `in`, or "" for a line of white space only.
std::string_view first_token(std::string_view in);
// Everything after the first word, without white space at either end ("" for a single word).
std::string_view tail_of(std::string_view in);

std::string firstToken(const std::string& in);
std::string tail(const std::string& in);

// Replaces `out` with the fields of `in` between occurrences of `token`: a delimiter at the start
// and each delimiter right after another give an empty field, a delimiter at the very end gives
// none, and an empty `in` gives no fields.
void split(const std::string& in, std::vector<std::string>& out, std::string token);

// Calls visit(field) for each field of `in` split at the one-character `delimiter`, by the rule of
// split(). Returns the number of fields.
template <typename Visit>
std::size_t for_each_field(std::string_view in, char delimiter, Visit&& visit) {
  if (in.empty()) return 0;
  std::size_t count = 0, start = 0;
  for (;;) {
    std::size_t stop = in.find(delimiter, start);
    if (stop == std::string_view::npos) {
      if (start < in.size()) {
        visit(in.substr(start));
        ++count;
      }
      return count;
    }
    visit(in.substr(start, stop - start));
    ++count;
    start = stop + 1;
  }
}

enum class Conversion { ok, no_number, out_of_range };

// A float field: strtof's conversion of the longest numeric prefix after leading white space.
// A result below float's normal range is taken as a zero of the same sign.
Conversion to_float_general(std::string_view text, float& out);

// mantissa / 10^fraction rounded to float as strtof rounds it, for a mantissa of at most 2^24 and
// at most nine fraction digits. Up to seven fraction digits a double product does it: the product
// is within 2^-51 of the quotient, while a quotient that is not a float lies at least
// 2^-26 / 10^7 of its size away from the nearest midpoint between floats (and none lies on one),
// so rounding the product to float cannot cross a midpoint. Longer fractions take the single
// division of two exact floats, which is correctly rounded at once.
inline float short_decimal_value(uint32_t mantissa, int fraction) {
  static constexpr double inverse[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
  static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
  if (fraction <= 7) return static_cast<float>(static_cast<double>(mantissa) * inverse[fraction]);
  return static_cast<float>(mantissa) / powers[fraction];
}

// The leading decimal digits among the 8 bytes at p (which must be readable): returns how many
// there are (0 to 8) and sets `value` to the number they form. Eight bytes are looked at together.
inline int eight_digits(const char* p, uint64_t& value) {
  uint64_t chunk;
  std::memcpy(&chunk, p, 8);
  // A byte is a digit when its high nibble is 3 and its low nibble is below 10.
  uint64_t not_digit =
      ((chunk & 0xF0F0F0F0F0F0F0F0u) ^ 0x3030303030303030u) |
      (((chunk & 0x0F0F0F0F0F0F0F0Fu) + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u);
  int count = not_digit ? __builtin_ctzll(not_digit) / 8 : 8;
  value = 0;
  if (count == 0) return 0;
  // Digits to the top bytes (the first digit is the lowest byte), then pairs, quads, eights.
  uint64_t digits = (chunk & 0x0F0F0F0F0F0F0F0Fu) << (8 * (8 - count));
  digits = (digits * 2561) >> 8;
  digits = ((digits & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  value = ((digits & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
  return count;
}

// Reads the common number at p in one pass: [-]digits[.digits] of at most nine digits whose value
// fits float's 24-bit significand, converted exactly (short_decimal_value). Moves p past it, or
// returns false with p unchanged for anything else. What follows the number is not looked at.
//
// Digits are read eight at a time where the bytes up to `readable` allow it. `readable` is at or
// after `end`; when it is after, a byte that is not a digit must stand at `end` or just before it,
// so that no number runs on past `end`.
inline bool read_short_decimal(const char*& p, const char* end, const char* readable, float& out) {
  const char* q = p;
  if (q == end) return false;
  const bool negative = *q == '-';
  q += negative;
  uint32_t mantissa = 0;
  int digits = 0, fraction = 0;
  uint64_t part = 0;
  int count = 0;
  if (readable - q >= 2 && static_cast<unsigned>(*q - '0') < 10 && q[1] == '.') {
    mantissa = static_cast<uint32_t>(*q - '0');  // one digit before the point: the common case
    digits = 1;
    ++q;
  } else if (readable - q >= 8 && (count = eight_digits(q, part)) < 8) {
    mantissa = static_cast<uint32_t>(part);
    digits = count;
    q += count;
  } else {
    for (; q < end && static_cast<unsigned>(*q - '0') < 10; ++q, ++digits)
      mantissa = mantissa * 10 + static_cast<uint32_t>(*q - '0');
  }
  if (q < end && *q == '.') {
    ++q;
    if (readable - q >= 8 && (count = eight_digits(q, part)) < 8 && digits + count <= 9) {
      static constexpr uint32_t scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
      mantissa = mantissa * scales[count] + static_cast<uint32_t>(part);
      digits += count;
      fraction = count;
      q += count;
    } else {
      for (; q < end && static_cast<unsigned>(*q - '0') < 10; ++q, ++digits, ++fraction)
        mantissa = mantissa * 10 + static_cast<uint32_t>(*q - '0');
    }
  }
  if (digits == 0 || digits > 9 || mantissa > (uint32_t{1} << 24)) return false;
  float value = short_decimal_value(mantissa, fraction);
  out = negative ? -value : value;
  p = q;
  return true;
}

inline bool read_short_decimal(const char*& p, const char* end, float& out) {
  return read_short_decimal(p, end, end, out);
}

// A float field that is nothing but the common number.
inline bool short_decimal(std::string_view text, float& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  float value;
  if (!read_short_decimal(p, end, value) || p != end) return false;
  out = value;
  return true;
}

// True when `text` ends with `suffix` (case-sensitive).
inline bool ends_with(const std::string& text, std::string_view suffix) {
  return std::string_view(text).ends_with(suffix);
}

inline Conversion to_float(std::string_view text, float& out) {
  return short_decimal(text, out) ? Conversion::ok : to_float_general(text, out);
}

// An integer field: strtol's base-10 conversion, which must fit in a signed 32-bit integer.
inline Conversion to_int(std::string_view text, int32_t& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
    ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (!(p < end && *p >= '0' && *p <= '9')) return Conversion::no_number;
  int64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > int64_t{INT32_MAX} + 1) return Conversion::out_of_range;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return Conversion::out_of_range;
  out = static_cast<int32_t>(value);
  return Conversion::ok;
}

// The element an OBJ index selects: 1 is the first, -1 the last read so far. Index 0, an index
// outside the list and a text that is no integer throw std::out_of_range with the reason.
template <typename T>
const T& getElement(const std::vector<T>& elements, const std::string& index);

// The position in `size` elements that `index` selects, or -1 with the reason in `reason`.
inline int64_t element_position(std::size_t size, std::string_view index, const char** reason) {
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

}  // namespace algorithm
}  // namespace objl
