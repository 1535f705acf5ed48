#pragma once

#include <span>
#include <vector>

#include "objl/types.h"

namespace objl {

// Splits one face polygon into triangles by ear clipping and appends their indices into `polygon`
// (three per triangle) to `out`. Three corners give 0, 1, 2; four are split by the four-corner
// step (rules::four_corner_split). Larger polygons are clipped from the front: a corner is cut off
// when no corner of the polygon lies inside its triangle, the scan restarting after each cut, until
// four corners are left; a polygon where no corner can be cut keeps the triangles found so far.
// Every triangle is written in ascending index order, which keeps the polygon's orientation.
// Only positions are read.
void triangulate(std::span<const Vertex> polygon, std::vector<unsigned>& out);

}  // namespace objl
