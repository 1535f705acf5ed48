#include "preview/page.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "inspect/export_gltf.h"
#include "preview/assets.h"
#include "text/utf8.h"

namespace kesp {
namespace {

// The ampersand is escaped like the rest, in a single pass over the input, so the entities written
// here are not escaped again.
std::string html_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The template with each of its marks ("@NAME@") replaced by its value, in one pass over the
// template: no value is looked at for marks, so a title that holds "@TITLE@" or "@SCENE@" is text
// like any other (filling one mark after another, such a title made the page grow without end,
// or took the scene's place). Every mark must stand in the template.
std::string filled(std::string_view page,
                   const std::vector<std::pair<std::string_view, std::string_view>>& marks) {
  std::vector<bool> found(marks.size());
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = page.find('@'); at != std::string_view::npos; at = page.find('@', at + 1)) {
    for (std::size_t m = 0; m < marks.size(); ++m) {
      const std::string_view mark = marks[m].first;
      if (page.compare(at, mark.size(), mark) != 0) continue;
      out.append(page, done, at - done);
      out.append(marks[m].second);
      done = at + mark.size();
      at = done - 1;
      found[m] = true;
      break;
    }
  }
  out.append(page, done);
  for (std::size_t m = 0; m < marks.size(); ++m)
    if (!found[m]) throw Error("the page template lacks " + std::string(marks[m].first));
  return out;
}

}  // namespace

std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The uint8_t casts keep a byte above 0x7f from being sign-extended over its neighbours' bits.
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint8_t(bytes[i + 2]);
    out += digits[v >> 18], out += digits[(v >> 12) & 63], out += digits[(v >> 6) & 63],
        out += digits[v & 63];
  }
  // One or two bytes left over are padded with zero bits, and '=' fills the group to four: "M"
  // (0x4d) gives the digits 19 and 16, hence "TQ==", and "Ma" gives "TWE=".
  if (const std::size_t rest = bytes.size() - i) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += digits[v >> 18], out += digits[(v >> 12) & 63];
    out += rest == 2 ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string preview_page(Scene& scene) {
  const std::string scene_text = base64(gltf_binary(scene));
  // The page is UTF-8, as the title must be (the index holds it as the bytes the script gave).
  const std::string title =
      html_text(scene.title.empty() ? "kesp workspace" : text::valid_utf8(scene.title));
  return filled(preview_assets::page_template(), {{"@VERSION@", KESP_VERSION},
                                                  {"@TITLE@", title},
                                                  {"@THREE_REVISION@", "111"},
                                                  {"@THREE@", preview_assets::three()},
                                                  {"@CONTROLS@", preview_assets::orbit_controls()},
                                                  {"@LOADER@", preview_assets::gltf_loader()},
                                                  {"@SCENE@", scene_text}});
}

}  // namespace kesp
