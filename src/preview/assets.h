#pragma once

#include <string_view>

namespace kesp::preview_assets {

// Files built into the program, so that a page can be made where they are not installed: the
// page template and three.js r111 from Debian's libjs-three (the library, its orbit controls and
// its glTF loader, each a plain script that fills the global THREE).
std::string_view page_template();
std::string_view three();
std::string_view orbit_controls();
std::string_view gltf_loader();

}  // namespace kesp::preview_assets
