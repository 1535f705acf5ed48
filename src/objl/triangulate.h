#pragma once

#include <array>
#include <span>
#include <vector>

#include "objl/types.h"

namespace objl {

// Splits one face polygon into triangles and appends their indices into `polygon` (three per
// triangle) to `out`. Every polygon of n >= 3 corners gives exactly n - 2 triangles, each written
// in ascending index order, which is a rotation of the polygon's order and so keeps its
// orientation. Only positions are read.
//
// Three corners give 0, 1, 2. Four are split by the four-corner step (split_four below). Larger
// polygons are clipped by ears, scanning the corners in order and restarting at the front after
// each clip: a corner is an ear when it does not turn against the polygon (its Newell normal) and
// no corner of the polygon (clipped ones included) lies inside its triangle, or stands at one of
// its corners with an edge into it, until four corners are left. Wherever this clipping finds no
// ear (degenerate, self-touching or self-intersecting polygons), the rest is finished by
// finish_stuck.
//
// For every polygon whose triangles by the plain ear clipping (an ear when no corner lies inside,
// convex or not; the last four always split along w1-w3) lie inside it and cover it, the result is
// those same triangles: the convexity test and the second diagonal only change polygons where
// that clipping put triangles outside or left a hole.
void triangulate(std::span<const Vertex> polygon, std::vector<unsigned>& out);

// The pieces of the triangulation that the plain scan in the tests shares with the fast one.
namespace triangulation {

using Normal = std::array<double, 3>;

// The polygon's normal by Newell's method: its direction gives the orientation (a polygon listed
// counter-clockwise in the x-y plane gets +z), its length twice the area. Slightly non-planar
// polygons get the normal of the plane they lie closest to. Zero for collinear corners.
Normal newell_normal(std::span<const Vertex> polygon);

// Twice the area of the triangle (a, b, c) projected along `n` and scaled by |n|, signed: positive
// when the triangle turns as the polygon does. Computed in double precision.
double area(const Vector3& a, const Vector3& b, const Vector3& c, const Normal& n);

// Whether q lies strictly inside the triangle (a, b, c), seen along `n`; the triangle turns with
// `n`.
bool strictly_inside(const Vector3& q, const Vector3& a, const Vector3& b, const Vector3& c,
                     const Normal& n);

// Whether corner k of `polygon`, which stands at the position of one of the triangle's corners
// (the polygon touches itself there), has an edge that leaves that position into the open
// triangle. The triangle's corners turn with `n`.
bool edge_enters(std::span<const Vertex> polygon, unsigned k, const unsigned corners[3],
                 const Normal& n);

// The four-corner step on the corners w[0..3] (polygon order) of `polygon`: split along the
// diagonal w1-w3 into (w3, w0, w1) and (w3, w1, w2), unless one of those turns against `n` while
// the split along w0-w2, (w0, w1, w2) and (w0, w2, w3), does not. Writes six indices, each triangle
// ascending.
void split_four(std::span<const Vertex> polygon, const unsigned w[4], const Normal& n,
                unsigned out[6]);

// Finishes a working list `w` (corners of `polygon` in polygon order, at least three) in which
// the ear clipping found no ear, appending w.size() - 2 triangles: corners of zero area are cut
// first; then convex corners with no other corner strictly inside; then the polygon is split at a
// diagonal that crosses no edge; as a last resort the corner of largest area is cut.
void finish_stuck(std::span<const Vertex> polygon, const Normal& n, std::vector<unsigned> w,
                  std::vector<unsigned>& out);

}  // namespace triangulation
}  // namespace objl
