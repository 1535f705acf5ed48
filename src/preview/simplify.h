#pragma once

#include <cstdint>

#include "inspect/scene.h"

namespace kesp {

// Simplifies the largest meshes of `scene` so that all together hold at most `budget` triangles:
// meshes below a common share keep every triangle, the others are brought down to that share
// (meshoptimizer's edge collapse, then its sloppy pass when collapses stop short) and lose the
// vertices no triangle uses. Each mesh keeps `stored_triangles`; a note names each one changed.
void simplify_scene(Scene& scene, uint64_t budget);

}  // namespace kesp
