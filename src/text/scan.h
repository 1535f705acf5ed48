#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>

// Character classes and number readers shared by every reader of text: the OBJ and MTL loaders
// and the slice geometry reader. Each reader keeps its own rules of what a line holds; how a
// character is classed and how digits become a number is decided here, once.
namespace kesp::text {

// isspace in the C locale: space, \t, \n, \v, \f, \r.
inline bool is_c_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

enum class Conversion { ok, no_number, out_of_range };

// strtof's conversion of the longest numeric prefix of `text` after leading white space
// (decimal, exponent, hexadecimal, infinity and NaN forms); what follows the prefix is ignored.
// A result below float's normal range is taken as a zero of the same sign; one beyond its range is
// out_of_range. `used`, when given, receives the length of the white space and prefix read.
Conversion to_float_general(std::string_view text, float& out, std::size_t* used = nullptr);

// strtol's base-10 conversion of `text` (leading white space and one sign accepted, what follows
// the digits ignored); the value must fit in a signed 32-bit integer. `used`, when given, receives
// the length of the white space, sign and digits read.
Conversion to_int(std::string_view text, int32_t& out, std::size_t* used = nullptr);

// 10^k for k from 0 to 9: the scale of a whole part before k fraction digits.
inline constexpr uint32_t powers_of_ten[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};

// mantissa / 10^fraction rounded to float as strtof rounds it, for a mantissa below 10^9 and at
// most nine fraction digits.
//
// Up to 2^24, where the mantissa is itself a float: up to seven fraction digits a double product
// does it (the product is within 2^-51 of the quotient, while a quotient that is not a float lies
// at least 2^-26 / 10^7 of its size away from the nearest midpoint between floats, and none lies
// on one, so rounding the product to float cannot cross a midpoint); longer fractions take the
// single division of two exact floats, which is correctly rounded at once.
//
// Above 2^24 (eight or nine digits, as "%f" prints coordinates from 16.777216 on) the quotient is
// taken in double, correctly rounded, then rounded to float. Rounding twice goes wrong only where
// the double lands on a midpoint between floats that the quotient is not on. A midpoint is
// M * 2^e with M odd below 2^25; the quotient q = m / 10^k differs from it by an integer over
// 10^k (when e + k >= 0) or over 10^k * 2^-(e+k) (otherwise), so a q off the midpoint lies at
// least 1/m or 1/(M * 5^k) of its size away: above 2^-46 for m < 10^9 and k <= 9, far beyond the
// double's rounding of 2^-53. A q on a midpoint is a double, so it is kept exactly and rounds to
// even as strtof does.
inline float short_decimal_value(uint32_t mantissa, int fraction) {
  static constexpr double inverse[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};
  static constexpr double exact[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f};
  if (mantissa > (uint32_t{1} << 24)) {
    return static_cast<float>(static_cast<double>(mantissa) / exact[fraction]);
  }
  if (fraction <= 7) return static_cast<float>(static_cast<double>(mantissa) * inverse[fraction]);
  return static_cast<float>(mantissa) / powers[fraction];
}

// The number that the first `count` bytes of `chunk` (1 to 8 decimal digits, the first digit in
// the lowest byte) form.
inline uint64_t digits_value(uint64_t chunk, int count) {
  // Digits to the top bytes, then pairs, quads, eights.
  uint64_t digits = (chunk & 0x0F0F0F0F0F0F0F0Fu) << (8 * (8 - count));
  digits = (digits * 2561) >> 8;
  digits = ((digits & 0x00FF00FF00FF00FFu) * 6553601) >> 16;
  return ((digits & 0x0000FFFF0000FFFFu) * 42949672960001u) >> 32;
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
  value = digits_value(chunk, count);
  return count;
}

// Reads the common number at p in one pass: [-]digits[.digits] of at most nine digits, converted
// exactly (short_decimal_value). Moves p past it, or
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
      mantissa = mantissa * powers_of_ten[count] + static_cast<uint32_t>(part);
      digits += count;
      fraction = count;
      q += count;
    } else {
      for (; q < end && static_cast<unsigned>(*q - '0') < 10; ++q, ++digits, ++fraction)
        mantissa = mantissa * 10 + static_cast<uint32_t>(*q - '0');
    }
  }
  if (digits == 0 || digits > 9) return false;
  float value = short_decimal_value(mantissa, fraction);
  out = negative ? -value : value;
  p = q;
  return true;
}

inline bool read_short_decimal(const char*& p, const char* end, float& out) {
  return read_short_decimal(p, end, end, out);
}

// Reads a plain decimal number at p ([sign] digits [. digits] [e [sign] digits], no leading white
// space) whose result is a normal float or a true zero, converted exactly as strtof would, and
// moves p past it. Returns false with p unchanged where strtof might read the text differently or
// where the result is not normal: hexadecimal, infinity and NaN forms, an exponent mark without
// digits, a number directly followed by '.', 'x' or 'X', subnormal and overflowing results. The
// caller decides what may follow the number.
bool read_plain_float(const char*& p, const char* end, float& out);

}  // namespace kesp::text
