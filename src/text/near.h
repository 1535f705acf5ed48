#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kesp::text {

// A name a user may have meant by `written`: a word the system reads (a field, a global, a kind)
// that `written` is a likely slip for. Close means: the same but for letter case ("X" for "x",
// "geo" for "GEO"), one letter added, left out, changed or two swapped ("visibel", "geometery")
// for names of four letters or more, or a known other word for it ("red" for "r", "components"
// for "component_list"). A word far from every name, such as a user's own "note", has none.
// Returns the name, or "" when there is none.
std::string_view near_name(
    std::string_view written, std::span<const std::string_view> names,
    std::span<const std::pair<std::string_view, std::string_view>> other_words);
inline std::string_view near_name(
    std::string_view written, std::initializer_list<std::string_view> names,
    std::initializer_list<std::pair<std::string_view, std::string_view>> other_words = {}) {
  return near_name(written, std::span(names.begin(), names.size()),
                   std::span(other_words.begin(), other_words.size()));
}

}  // namespace kesp::text
