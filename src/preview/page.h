#pragma once

#include <string>

#include "inspect/scene.h"

namespace kesp {

// One self-contained HTML page that shows `scene` in 3D with three.js, built into the program:
// the glTF of the scene (see gltf_binary) is embedded as base64 and read by three.js's loader in
// the page, which lists the entries with a visibility checkbox each and names every mesh that
// was simplified. Nothing is fetched. The page takes two URL parameters: `hide=ID` (repeatable)
// starts with those entries hidden, `snapshot` leaves out the panel. It marks <body> with
// data-state="ready" once the scene is drawn and counts its errors in data-errors.
std::string preview_page(Scene& scene);

// `bytes` in base64 (RFC 4648, with padding).
std::string base64(const std::string& bytes);

}  // namespace kesp
