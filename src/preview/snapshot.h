#pragma once

#include <string>

namespace kesp {

// The path of the executable `name` in the first folder of PATH that holds one, or "".
std::string find_on_path(const std::string& name);

// The browser that renders pages headless: the first of chromium, chromium-browser,
// google-chrome and google-chrome-stable on PATH, or "" when none is.
std::string find_browser();

// Renders `page` (a page of preview_page) in headless Chromium at `width` x `height` pixels, with
// its panel left out, and writes the picture as PNG to `out` ("-": standard output). Throws
// kesp::Error when no browser is installed (naming Debian's package) or the browser fails
// (with the end of what it said), or does not finish within `timeout_seconds` (it is then
// stopped with every process it started).
void snapshot_png(const std::string& page, const std::string& out, int width, int height,
                  int timeout_seconds = 120);

}  // namespace kesp
