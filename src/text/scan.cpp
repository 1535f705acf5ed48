/*
 * Converts text to floats and 32-bit integers, with strtof as the fallback for floats. The general
 * reader skips white space and tries the plain decimal reader first; what that one refuses is read
 * again from a terminated copy. Results are stored only on success.
 */
#include "text/scan.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kesp::text {

bool read_plain_float(const char*& p, const char* end, float& out) {
  const char* q = p;
  if (q == end) return false;
  const bool negative = *q == '-';
  if (*q == '+' || *q == '-') ++q;
  const char* unsigned_start = q;  // from_chars takes no '+'
  uint64_t mantissa = 0;
  int digits = 0, significant = 0, scale = 0;
  // Keeps up to 19 significant digits, which always fit in 64 bits; leading zeros do not count.
  // Each whole digit dropped after that raises the scale instead. "12.50" gives mantissa 1250 and
  // scale -2, hence 1250 / 100 = 12.5.
  for (; q < end && is_digit(*q); ++q, ++digits) {
    if (significant < 19) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
      significant += mantissa != 0;
    } else {
      ++scale;
    }
  }
  if (q < end && *q == '.') {
    for (++q; q < end && is_digit(*q); ++q, ++digits) {
      if (significant < 19) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
        significant += mantissa != 0;
        --scale;
      }
    }
  }
  // Refuses a lone sign or point, while "5." and ".5" pass.
  if (digits == 0) return false;
  bool exponent = false;
  if (q < end && (*q == 'e' || *q == 'E')) {
    const char* e = q + 1;
    if (e < end && (*e == '+' || *e == '-')) ++e;
    if (!(e < end && is_digit(*e))) return false;  // strtof would stop before the 'e'
    while (e < end && is_digit(*e))
      ++e;
    q = e;
    exponent = true;
  }
  // What follows the number must not be able to extend it (hexadecimal, more digits...).
  if (q < end && (*q == 'x' || *q == 'X' || *q == '.')) return false;

  // Exact in one operation: the digits fit in float's 24-bit significand and the power of ten
  // is itself a float (10^10 = 2^10 x 9765625), so the quotient is rounded once. Eight or nine
  // digits take short_decimal_value's exact reading.
  static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                     1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  float value;
  if (!exponent && significant < 19 && mantissa <= (uint64_t{1} << 24) && scale >= -10 &&
      scale <= 0) {
    value = static_cast<float>(mantissa) / powers[-scale];
    value = negative ? -value : value;
  } else if (!exponent && mantissa < 1000000000 && scale >= -9 && scale <= 0) {
    value = short_decimal_value(static_cast<uint32_t>(mantissa), -scale);
    value = negative ? -value : value;
  } else {
    // A minus is left for from_chars to read, so this branch does not negate the value itself.
    const char* start = negative ? p : unsigned_start;
    std::from_chars_result result = std::from_chars(start, q, value);
    if (result.ec != std::errc() || result.ptr != q) return false;
    // A nonzero number that came out subnormal or as zero is refused: "1e-40" goes back to the
    // caller, "0e5" passes.
    if (!(std::isnormal(value) || (value == 0 && mantissa == 0))) return false;
  }
  out = value;
  p = q;
  return true;
}

Conversion to_float_general(std::string_view text, float& out, std::size_t* used) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && is_c_space(*p))
    ++p;
  if (read_plain_float(p, end, out)) {
    if (used) *used = static_cast<std::size_t>(p - text.data());
    return Conversion::ok;
  }
  std::string copy(text);  // strtof needs a terminated text
  char* stop = nullptr;
  // strtof leaves errno alone on success, so an old ERANGE would make a written "inf" look like an
  // overflow such as "1e50".
  errno = 0;
  float value = std::strtof(copy.c_str(), &stop);
  if (used) *used = static_cast<std::size_t>(stop - copy.c_str());
  if (stop == copy.c_str()) return Conversion::no_number;
  if (std::isinf(value) && errno == ERANGE) return Conversion::out_of_range;
  // Subnormal results become zero with their sign kept.
  if (value != 0 && !std::isnormal(value) && !std::isnan(value) && !std::isinf(value)) {
    value = std::copysign(0.0f, value);
  }
  out = value;
  return Conversion::ok;
}

Conversion to_int(std::string_view text, int32_t& out, std::size_t* used) {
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
    // Checked after each digit, so the 64-bit value cannot overflow however long the run is. The
    // limit is one above INT32_MAX to let "-2147483648" through; the check after the sign is
    // applied refuses the same digits without a minus.
    if (value > int64_t{INT32_MAX} + 1) return Conversion::out_of_range;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return Conversion::out_of_range;
  out = static_cast<int32_t>(value);
  if (used) *used = static_cast<std::size_t>(p - text.data());
  return Conversion::ok;
}

}  // namespace kesp::text
