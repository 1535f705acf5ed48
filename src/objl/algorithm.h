#pragma once

#include <cstdint>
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
Conversion to_float(std::string_view text, float& out);

// An integer field: strtol's base-10 conversion, which must fit in a signed 32-bit integer.
Conversion to_int(std::string_view text, int32_t& out);

// The element an OBJ index selects: 1 is the first, -1 the last read so far. Index 0, an index
// outside the list and a text that is no integer throw std::out_of_range with the reason.
template <typename T>
const T& getElement(const std::vector<T>& elements, const std::string& index);

// The position in `size` elements that `index` selects, or -1 with the reason in `reason`.
int64_t element_position(std::size_t size, std::string_view index, const char** reason);

}  // namespace algorithm
}  // namespace objl
