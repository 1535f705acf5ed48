/*
 * Cuts text into tokens and resolves index strings to vector elements. The string_view functions
 * return views into their input, valid only while its characters live; the std::string forms wrap
 * them and return copies.
 */
#include "objl/algorithm.h"

#include <stdexcept>

namespace objl::algorithm {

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
  // The character at s is not blank, so this loop stops before u can reach s.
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

// Empty fields are kept, except after a final token: split at "/", "1//3" gives "1", "" and "3",
// while "1/" gives just "1".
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
      // At most a token's length is left, so piece is the whole rest and completes the last field.
      accumulator += piece;
      out.push_back(accumulator);
      return;
    } else {
      accumulator += in[i];
    }
  }
}

template <typename T>
const T& getElement(const std::vector<T>& elements, const std::string& index) {
  const char* reason = nullptr;
  int64_t position = element_position(elements.size(), index, &reason);
  if (position < 0) throw std::out_of_range("index '" + index + "' " + reason);
  return elements[static_cast<std::size_t>(position)];
}

// The template's body is visible only in this file, so each element type used elsewhere needs an
// instantiation here.
template const Vector2& getElement(const std::vector<Vector2>&, const std::string&);
template const Vector3& getElement(const std::vector<Vector3>&, const std::string&);

}  // namespace objl::algorithm
