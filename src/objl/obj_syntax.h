#pragma once

#include <string_view>

#include "objl/algorithm.h"

// The pieces of OBJ syntax that every reader of OBJ text shares, so that all of them classify
// lines, split corners and read numbers alike.
namespace objl::syntax {

enum class Kind {
  other,
  boundary,
  named_boundary,
  position,
  texcoord,
  normal,
  face,
  usemtl,
  mtllib
};

// Classifies a line as its statements are tried, in order: object or group (first token "o" or
// "g", or a line whose first character is "g"), then v, vt, vn, f, usemtl and mtllib. `token`
// receives the first token.
inline Kind classify(std::string_view line, std::string_view& token) {
  if (line.empty()) return Kind::other;
  token = algorithm::first_token(line);
  if (token == "o" || token == "g") return Kind::named_boundary;
  if (line[0] == 'g') return Kind::boundary;
  switch (token.size()) {
    case 1:
      if (token[0] == 'v') return Kind::position;
      if (token[0] == 'f') return Kind::face;
      break;
    case 2:
      if (token == "vt") return Kind::texcoord;
      if (token == "vn") return Kind::normal;
      break;
    case 6:
      if (token == "usemtl") return Kind::usemtl;
      if (token == "mtllib") return Kind::mtllib;
      break;
  }
  return Kind::other;
}

// What follows the first token of a line, from its first character on (not trimmed).
inline std::string_view after_token(std::string_view line, std::string_view token) {
  return line.substr(static_cast<std::size_t>(token.data() - line.data()) + token.size());
}

// Splits a face corner at "/" by the split rule (a trailing "/" adds no part) into at most three
// parts. Returns the number of parts: 0 for a corner that is empty or only blanks and carriage
// returns (as a blank before a CR LF line end leaves), 4 for more than three; neither of those
// gives a vertex.
inline int split_corner(std::string_view corner, std::string_view parts[3]) {
  if (corner.find_first_not_of(" \t\r") == std::string_view::npos) return 0;
  const std::size_t size = corner.size();
  int count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || corner[i] == '/') {
      if (i == size && start == size) break;
      if (count == 3) return 4;
      parts[count++] = corner.substr(start, i - start);
      start = i + 1;
    }
  }
  return count;
}

// Why a file cannot be read as OBJ text, judged by its first line (as a line reader hands it out:
// up to the first "\n"), or nullptr when it can. UTF-16 and UTF-32 text, with or without a
// byte-order mark, has NUL bytes in its first line; so has a binary file.
inline const char* unreadable_encoding(std::string_view first_line) {
  if (first_line.starts_with(std::string_view("\0\0\xFE\xFF", 4)) ||
      first_line.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
    return "is UTF-32 text; OBJ files are read as ASCII or UTF-8";
  }
  if (first_line.starts_with("\xFF\xFE") || first_line.starts_with("\xFE\xFF")) {
    return "is UTF-16 text; OBJ files are read as ASCII or UTF-8";
  }
  if (first_line.find('\0') != std::string_view::npos) {
    return "holds NUL bytes in its first line: it is binary, or UTF-16 or UTF-32 text without a "
           "byte-order mark; OBJ files are read as ASCII or UTF-8";
  }
  return nullptr;
}

// The first line without the UTF-8 byte-order mark that some programs write before the text.
inline std::string_view without_utf8_mark(std::string_view first_line) {
  return first_line.starts_with("\xEF\xBB\xBF") ? first_line.substr(3) : first_line;
}

// Calls visit(corner) for each corner of a face: the fields of `corners` between single blanks
// (a space or a tab), by the split rule.
template <typename Visit>
inline void for_each_corner(std::string_view corners, Visit&& visit) {
  const char* p = corners.data();
  const char* end = p + corners.size();
  while (p < end) {
    const char* space = p;
    while (space < end && !algorithm::is_blank(*space))
      ++space;
    visit(std::string_view(p, static_cast<std::size_t>(space - p)));
    p = space + 1;
  }
}

// Reads up to `most` coordinates from `text`, separated by runs of spaces and tabs
// (algorithm::to_coordinate). Returns how many were read; a token that is no coordinate stops the
// reading with its text in `bad`, what follows its number in `rest` and the fault in `fault`.
// `stop`, when given, is set to where the reading stopped: after the last number read.
inline int read_numbers(std::string_view text, float* out, int most, std::string_view& bad,
                        std::string_view& rest, algorithm::CoordinateFault& fault,
                        const char** stop = nullptr) {
  const char* p = text.data();
  const char* end = p + text.size();
  int count = 0;
  fault = algorithm::CoordinateFault::none;
  while (count < most) {
    while (p < end && algorithm::is_blank(*p))
      ++p;
    if (p == end) break;
    const char* start = p;
    while (p < end && !algorithm::is_blank(*p))
      ++p;
    std::string_view number(start, static_cast<std::size_t>(p - start));
    fault = algorithm::to_coordinate(number, out[count], rest);
    if (fault != algorithm::CoordinateFault::none) {
      bad = number;
      return count;
    }
    ++count;
  }
  if (stop) *stop = p;
  return count;
}

// Whether `rest`, what follows a v line's third number, is a vertex colour: three or four more
// numbers, as some exporters write "v x y z r g b" (a fourth number alone is the position's
// weight, which a polygon does not use, and anything else is passed over as the format says).
inline bool is_vertex_colour(std::string_view rest) {
  // The common line ends after its third number, or with the carriage return of a CR LF end.
  if (rest.empty() || rest == "\r") return false;
  float values[5];
  std::string_view bad, after;
  algorithm::CoordinateFault fault;
  const int count = read_numbers(rest, values, 5, bad, after, fault);
  return fault == algorithm::CoordinateFault::none && (count == 3 || count == 4);
}

// The common face corner, read in the same pass that finds its end: "v", "v/vt", "v//vn" or
// "v/vt/vn" with plain indices of at most nine digits, followed by a blank or the end. `p` moves
// to that blank or end. Returns the number of parts (1 to 3) with `texcoord` telling whether the
// second part is used, or 0 (with `p` unchanged) for anything else, which the general reading
// handles. Digits are read eight at a time where the bytes up to `readable` allow it (see
// read_short_decimal).
inline int fast_corner(const char*& p, const char* end, const char* readable, int32_t index[3],
                       bool& texcoord) {
  auto digits = [end, readable](const char*& q, int32_t& out) {
    uint64_t value;
    int count;
    if (readable - q >= 8 && (count = kesp::text::eight_digits(q, value)) < 8) {
      q += count;
      out = static_cast<int32_t>(value);
      return count > 0;
    }
    const char* start = q;
    uint32_t number = 0;
    while (q < end && static_cast<unsigned>(*q - '0') < 10 && q - start < 9) {
      number = number * 10 + static_cast<uint32_t>(*q - '0');
      ++q;
    }
    out = static_cast<int32_t>(number);
    return q != start && !(q < end && static_cast<unsigned>(*q - '0') < 10);
  };
  const char* q = p;
  int parts = 1;
  texcoord = false;
  if (!digits(q, index[0])) return 0;
  if (q < end && *q == '/') {
    ++q;
    if (q < end && *q == '/') {  // v//vn
      ++q;
      if (!digits(q, index[2])) return 0;
      parts = 3;
    } else if (q < end && !algorithm::is_blank(*q)) {
      if (!digits(q, index[1])) return 0;
      parts = 2;
      texcoord = true;
      if (q < end && *q == '/') {
        ++q;
        if (q < end && !algorithm::is_blank(*q)) {
          if (!digits(q, index[2])) return 0;
          parts = 3;
        }
      }
    }
  }
  if (q < end && !algorithm::is_blank(*q)) return 0;
  p = q;
  return parts;
}

// The common v, vt or vn line, read in one pass: numbers of the form [-]digits[.digits] that
// short_decimal converts, separated by runs of blanks. Returns how many were read (at most
// `most`), or -1 when anything else is met; the general reading then handles the whole line.
// `readable` as for read_short_decimal.
inline int fast_numbers(std::string_view text, const char* readable, float* out, int most,
                        const char** stop = nullptr) {
  const char* p = text.data();
  const char* end = p + text.size();
  int count = 0;
  while (count < most) {
    while (p < end && algorithm::is_blank(*p))
      ++p;
    if (p == end) break;
    if (!kesp::text::read_short_decimal(p, end, readable, out[count]) ||
        (p < end && !algorithm::is_blank(*p))) {
      return -1;
    }
    ++count;
  }
  if (stop) *stop = p;
  return count;
}

}  // namespace objl::syntax
