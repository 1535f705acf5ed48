#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "objl/mesh_rules.h"
#include "objl/types.h"
#include "text/scan.h"

// The text helpers of the OBJ and MTL loaders: tokens, tails, fields and the conversions of float,
// integer and index fields.
namespace objl::algorithm {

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

// Float and integer fields convert as strtof and strtol do (kesp::text).
using kesp::text::Conversion;
using kesp::text::to_int;

// A float field that is nothing but the common number.
inline bool short_decimal(std::string_view text, float& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  float value;
  if (!kesp::text::read_short_decimal(p, end, value) || p != end) return false;
  out = value;
  return true;
}

// A float field: strtof's conversion of the longest numeric prefix after leading white space.
// A result below float's normal range is taken as a zero of the same sign.
inline Conversion to_float(std::string_view text, float& out) {
  return short_decimal(text, out) ? Conversion::ok : kesp::text::to_float_general(text, out);
}

// Why a coordinate of a v, vt or vn line is refused.
enum class CoordinateFault { none, no_number, out_of_range, trailing, not_finite };

// A coordinate: the whole token is one number, read as a float field is, and finite; only white
// space (the carriage return of a CR LF line end) may follow it. A token whose number is followed
// by anything else ("1,5", "12abc", "3.5.5") is refused, with what follows in `rest`.
inline CoordinateFault to_coordinate(std::string_view text, float& out, std::string_view& rest) {
  if (short_decimal(text, out)) return CoordinateFault::none;
  std::size_t used = 0;
  const Conversion conversion = kesp::text::to_float_general(text, out, &used);
  if (conversion == Conversion::no_number) return CoordinateFault::no_number;
  if (conversion == Conversion::out_of_range) return CoordinateFault::out_of_range;
  rest = text.substr(used);
  while (!rest.empty() && kesp::text::is_c_space(rest.front()))
    rest.remove_prefix(1);
  if (!rest.empty()) return CoordinateFault::trailing;
  if (!std::isfinite(out)) return CoordinateFault::not_finite;
  return CoordinateFault::none;
}

// True when `text` ends with `suffix` (case-sensitive).
inline bool ends_with(const std::string& text, std::string_view suffix) {
  return std::string_view(text).ends_with(suffix);
}

// Whether an index text of which to_int converted the first `used` bytes holds nothing after them
// but carriage returns (the end of a CR LF line). to_int takes "3x" and "3#" as 3, as the helpers'
// rule says; the readers of OBJ files refuse a face index that goes on after its digits, as they
// refuse such a coordinate.
inline bool ends_after_digits(std::string_view text, std::size_t used) {
  return text.find_first_not_of('\r', used) == std::string_view::npos;
}

// The position in `size` elements that the index text selects (mesh_rules::resolve_index), or -1
// with the reason in `reason`. `used`, when given, receives the length of the text converted.
inline int64_t element_position(std::size_t size, std::string_view index, const char** reason,
                                std::size_t* used = nullptr) {
  int32_t n = 0;
  Conversion conversion = to_int(index, n, used);
  if (conversion != Conversion::ok) {
    *reason = conversion == Conversion::no_number ? "is not a number" : "is out of range";
    return -1;
  }
  if (n == 0) {
    *reason = "is 0 (indices start at 1)";
    return -1;
  }
  uint64_t position;
  if (!rules::resolve_index(n, size, position)) {
    *reason = "selects no element";
    return -1;
  }
  return static_cast<int64_t>(position);
}

// The element an OBJ index selects: 1 is the first, -1 the last read so far. Index 0, an index
// outside the list and a text that is no integer throw std::out_of_range with the reason.
template <typename T>
const T& getElement(const std::vector<T>& elements, const std::string& index);

}  // namespace objl::algorithm
