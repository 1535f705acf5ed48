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

// Replaces the one "@NAME@" of `page` by `value`.
void fill(std::string& page, std::string_view name, std::string_view value) {
  const std::string mark = "@" + std::string(name) + "@";
  std::size_t at;
  while ((at = page.find(mark)) != std::string::npos)
    page.replace(at, mark.size(), value);
}

}  // namespace

std::string base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                       uint8_t(bytes[i + 2]);
    out += digits[v >> 18], out += digits[(v >> 12) & 63], out += digits[(v >> 6) & 63],
        out += digits[v & 63];
  }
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
  const std::string glb = gltf_binary(scene);
  std::string page(preview_assets::page_template());
  fill(page, "VERSION", KESP_VERSION);
  // The page is UTF-8, as the title must be (the index holds it as the bytes the script gave).
  fill(page, "TITLE",
       html_text(scene.title.empty() ? "kesp workspace" : text::valid_utf8(scene.title)));
  fill(page, "THREE_REVISION", "111");
  // The large parts are placed by where their marks stand in the template, so that no text they
  // hold is ever taken for a mark.
  const std::string scene_text = base64(glb);
  std::vector<std::pair<std::size_t, std::pair<std::string_view, std::string_view>>> parts;
  for (const auto& [mark, text] :
       {std::pair<std::string_view, std::string_view>{"@THREE@", preview_assets::three()},
        {"@CONTROLS@", preview_assets::orbit_controls()},
        {"@LOADER@", preview_assets::gltf_loader()},
        {"@SCENE@", scene_text}}) {
    const std::size_t at = page.find(mark);
    if (at == std::string::npos) throw Error("the page template lacks " + std::string(mark));
    parts.push_back({at, {mark, text}});
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  std::size_t done = 0;
  for (const auto& [at, part] : parts) {
    out.append(page, done, at - done);
    out.append(part.second);
    done = at + part.first.size();
  }
  out.append(page, done);
  return out;
}

}  // namespace kesp
