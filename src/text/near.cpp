/*
 * Finds the known name a mistyped word probably stands for, in passes from the strictest match to
 * the loosest. An exact match ends the search with an empty result, so a correctly written word
 * gets no suggestion. Within a pass the first match wins, so the caller's order decides between
 * equally close names.
 */
#include "text/near.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kesp::text {
namespace {

bool same_but_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The edit distance with swaps of neighbours (optimal string alignment), cut off above 1.
bool one_edit(std::string_view a, std::string_view b) {
  // Lengths two or more apart need at least two edits, so the table is skipped.
  if (a.size() > b.size() + 1 || b.size() > a.size() + 1) return false;
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (std::size_t i = 0; i <= n; ++i)
    d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j)
    d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const int cost = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                               std::tolower(static_cast<unsigned char>(b[j - 1]))
                           ? 0
                           : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The last two letters swapped count as one edit: for "visibel" and "visible" d[7][7]
      // becomes d[5][5] + 1 = 1, where two substitutions would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m] <= 1;
}

}  // namespace

std::string_view near_name(
    std::string_view written, std::span<const std::string_view> names,
    std::span<const std::pair<std::string_view, std::string_view>> other_words) {
  for (std::string_view name : names) {
    if (written == name) return {};
  }
  for (std::string_view name : names) {
    if (same_but_case(written, name)) return name;
  }
  for (const auto& [word, name] : other_words) {
    if (same_but_case(written, word)) return name;
  }
  for (std::string_view name : names) {
    // Shorter names are left out because one edit is too much of them: "y" would match "x".
    if (name.size() >= 4 && written.size() >= 3 && one_edit(written, name)) return name;
  }
  return {};
}

}  // namespace kesp::text
