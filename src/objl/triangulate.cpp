#include "objl/triangulate.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "objl/mesh_rules.h"

namespace objl {
namespace {

using math::CrossV3;
using math::DotV3;

// The containment test of one candidate triangle (prev, cur, next): whether a vertex P lies in
// it, edges and corners included.
//
// The three side tests are made in single precision: P must be on the same side of each edge as
// the opposite corner, so it lies in the closed prism over the triangle. A not-a-number result
// fails them. P must also lie in the triangle's plane, measured from a corner: within a tolerance
// relative to the triangle's size and to the size of the coordinates, which absorbs the rounding
// of coplanar input. A zero-area candidate (prev, cur, next collinear, or two of them at one
// position) has no plane; it contains every vertex at another position. What does not depend on
// P is computed once per candidate, with the same operations.
class Candidate {
 public:
  Candidate(const Vector3& prev, const Vector3& cur, const Vector3& next)
      : prev_(prev), cur_(cur), next_(next) {
    next_cur_ = next - cur, next_prev_ = next - prev, cur_prev_ = cur - prev;
    side_cur_ = CrossV3(next_cur_, prev - cur);
    side_prev_ = CrossV3(next_prev_, cur - prev);
    side_next_ = CrossV3(cur_prev_, next_prev_);
    Vector3 n = CrossV3(cur_prev_, next_prev_);
    flat_ = DotV3(n, n) == 0;
    nx_ = n.x, ny_ = n.y, nz_ = n.z;
    length_ = std::sqrt(nx_ * nx_ + ny_ * ny_ + nz_ * nz_);
    edge_ = std::max({math::MagnitudeV3(cur_prev_), math::MagnitudeV3(next_prev_),
                      math::MagnitudeV3(next_cur_)});
  }

  bool contains(const Vector3& p) const {
    if (p == prev_ || p == cur_ || p == next_) return false;
    if (!(DotV3(CrossV3(next_cur_, p - cur_), side_cur_) >= 0)) return false;
    if (!(DotV3(CrossV3(next_prev_, p - prev_), side_prev_) >= 0)) return false;
    if (!(DotV3(CrossV3(cur_prev_, p - prev_), side_next_) >= 0)) return false;
    if (flat_) return true;
    double distance = std::abs((double{p.x} - prev_.x) * nx_ + (double{p.y} - prev_.y) * ny_ +
                               (double{p.z} - prev_.z) * nz_) /
                      length_;
    double extent = std::max({std::abs(p.x), std::abs(p.y), std::abs(p.z), std::abs(prev_.x),
                              std::abs(prev_.y), std::abs(prev_.z)});
    return distance <= 1e-4 * edge_ + 1e-6 * extent;
  }

 private:
  Vector3 prev_, cur_, next_;
  Vector3 next_cur_, next_prev_, cur_prev_;
  Vector3 side_cur_, side_prev_, side_next_;
  bool flat_;
  double nx_, ny_, nz_, length_, edge_;
};

void emit(std::vector<unsigned>& out, unsigned a, unsigned b, unsigned c) {
  unsigned t[3];
  rules::emit_triangle(a, b, c, t);
  out.insert(out.end(), t, t + 3);
}

// The last four corners of the working list, split by the four-corner step.
void emit_four(std::vector<unsigned>& out, const unsigned w[4]) {
  unsigned t[6];
  rules::four_corner_split(w, t);
  out.insert(out.end(), t, t + 6);
}

// Finds the polygon's vertices near a candidate triangle, so that the containment test of a large
// polygon visits a few vertices instead of all of them, with the same verdict.
//
// Why no vertex is missed: a vertex the test finds inside lies in the prism over the triangle (up
// to the rounding of the single-precision side tests) and within the plane tolerance of its plane,
// so it lies within a small margin of the triangle. The rounding can only admit a vertex whose
// direction from a corner is within a few units of rounding of an edge's direction; as long as
// every angle of the triangle is far wider than that, such a vertex also lies close to the
// triangle, within the margin used here. Slivers (an angle too narrow to bound this), zero-area
// candidates and polygons with non-finite positions are tested against every vertex.
//
// The vertices are bucketed in a grid over the two axes along which the polygon spreads most;
// a query visits, row by row, the cells that the triangle widened by the margin covers.
class VertexGrid {
 public:
  explicit VertexGrid(std::span<const Vertex> polygon) : polygon_(polygon) {
    const std::size_t n = polygon.size();
    double low[3], high[3];
    for (int a = 0; a < 3; ++a)
      low[a] = high[a] = coordinate(polygon[0].position, a);
    for (const Vertex& v : polygon) {
      for (int a = 0; a < 3; ++a) {
        double c = coordinate(v.position, a);
        low[a] = std::min(low[a], c);
        high[a] = std::max(high[a], c);
        extent_ = std::max(extent_, std::abs(c));
      }
    }
    // The grid spans the two axes of widest spread.
    int drop = 0;
    for (int a = 1; a < 3; ++a) {
      if (high[a] - low[a] < high[drop] - low[drop]) drop = a;
    }
    axis_[0] = drop == 0 ? 1 : 0;
    axis_[1] = drop == 2 ? 1 : 2;
    double size[2];
    for (int g = 0; g < 2; ++g) {
      low_[g] = low[axis_[g]];
      size[g] = high[axis_[g]] - low[axis_[g]];
    }
    double cell = std::sqrt(std::max(size[0] * size[1], std::max(size[0], size[1]) * 1e-9) /
                            static_cast<double>(n));
    if (!(cell > 0)) cell = 1;
    for (int g = 0; g < 2; ++g) {
      dims_[g] = static_cast<int>(std::min(size[g] / cell, 4096.0)) + 1;
      scale_[g] = size[g] > 0 ? dims_[g] / size[g] : 0;
    }
    start_.assign(static_cast<std::size_t>(dims_[0]) * dims_[1] + 1, 0);
    std::vector<uint32_t> cell_of(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Vector3& p = polygon[i].position;
      cell_of[i] = static_cast<uint32_t>(
          cell_index(column(coordinate(p, axis_[0])), row(coordinate(p, axis_[1]))));
      ++start_[cell_of[i] + 1];
    }
    for (std::size_t c = 1; c < start_.size(); ++c)
      start_[c] += start_[c - 1];
    members_.resize(n);
    std::vector<uint32_t> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      members_[fill[cell_of[i]]++] = static_cast<uint32_t>(i);
  }

  // Whether any polygon vertex lies inside the candidate, exactly as testing every vertex says.
  bool any_inside(const Vector3& a, const Vector3& b, const Vector3& c) const {
    const Candidate candidate(a, b, c);
    double edges[3] = {math::MagnitudeV3(b - a), math::MagnitudeV3(c - a),
                       math::MagnitudeV3(c - b)};
    std::sort(edges, edges + 3);
    Vector3 normal = CrossV3(b - a, c - a);
    // Sine of the narrowest angle: twice the area over the two longest edges.
    double sine = math::MagnitudeV3(normal) / (edges[1] * edges[2]);
    if (!(sine > 1e-4)) return brute(candidate);
    const double margin = edges[2] * (2e-4 + 64 * 0x1p-24 / sine) + 4e-6 * extent_;

    // The triangle in grid coordinates.
    double u[3] = {coordinate(a, axis_[0]), coordinate(b, axis_[0]), coordinate(c, axis_[0])};
    double v[3] = {coordinate(a, axis_[1]), coordinate(b, axis_[1]), coordinate(c, axis_[1])};
    int first_row = row(std::min({v[0], v[1], v[2]}) - margin);
    int last_row = row(std::max({v[0], v[1], v[2]}) + margin);
    for (int r = first_row; r <= last_row; ++r) {
      // The strip of this row, widened by the margin, and the triangle's extent within it.
      double strip_low = scale_[1] > 0 ? low_[1] + r / scale_[1] - margin : -HUGE_VAL;
      double strip_high = scale_[1] > 0 ? low_[1] + (r + 1) / scale_[1] + margin : HUGE_VAL;
      double left = HUGE_VAL, right = -HUGE_VAL;
      for (int k = 0; k < 3; ++k) {
        int j = (k + 1) % 3;
        double v0 = v[k], v1 = v[j], u0 = u[k], u1 = u[j];
        if (v0 > v1) std::swap(v0, v1), std::swap(u0, u1);
        double from = std::max(v0, strip_low), to = std::min(v1, strip_high);
        if (from > to) continue;
        for (double at : {from, to}) {
          double x = v1 > v0 ? u0 + (u1 - u0) * (at - v0) / (v1 - v0) : u0;
          left = std::min({left, x, v1 > v0 ? x : u1});
          right = std::max({right, x, v1 > v0 ? x : u1});
        }
      }
      if (left > right) continue;
      std::size_t begin = cell_index(column(left - margin), r);
      std::size_t end = cell_index(column(right + margin), r);
      for (uint32_t k = start_[begin]; k < start_[end + 1]; ++k) {
        if (candidate.contains(polygon_[members_[k]].position)) return true;
      }
    }
    return false;
  }

  bool brute(const Candidate& candidate) const {
    for (const Vertex& v : polygon_) {
      if (candidate.contains(v.position)) return true;
    }
    return false;
  }

 private:
  static double coordinate(const Vector3& p, int axis) {
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
  }
  static int clamp_cell(double cell, int dims) {
    if (!(cell > 0)) return 0;
    return cell >= dims ? dims - 1 : static_cast<int>(cell);
  }
  int column(double value) const { return clamp_cell((value - low_[0]) * scale_[0], dims_[0]); }
  int row(double value) const { return clamp_cell((value - low_[1]) * scale_[1], dims_[1]); }
  std::size_t cell_index(int column, int row) const {
    return static_cast<std::size_t>(row) * dims_[0] + static_cast<std::size_t>(column);
  }

  std::span<const Vertex> polygon_;
  int axis_[2];
  double low_[2], scale_[2];
  double extent_ = 0;
  int dims_[2];
  std::vector<uint32_t> start_, members_;
};

bool all_finite(std::span<const Vertex> polygon) {
  for (const Vertex& v : polygon) {
    if (!std::isfinite(v.position.x) || !std::isfinite(v.position.y) ||
        !std::isfinite(v.position.z)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void triangulate(std::span<const Vertex> polygon, std::vector<unsigned>& out) {
  const std::size_t n = polygon.size();
  if (n < 3) return;
  if (n == 3) {
    out.insert(out.end(), {0, 1, 2});
    return;
  }
  if (n == 4) {
    // The four-corner step straight away, with no test.
    const unsigned w[4] = {0, 1, 2, 3};
    emit_four(out, w);
    return;
  }
  // Ear clipping. The working list holds input indices, so every emitted triangle is three
  // indices of this polygon whatever positions repeat. The scan restarts at the front after each
  // clip; a candidate's verdict depends only on its three corners (every input vertex is tested,
  // clipped ones included), so entries known not to be ears are skipped until a clip changes their
  // neighbours. The result is that of the plain scan, at a fraction of its cost.
  std::vector<unsigned> w(n);
  std::vector<char> not_ear(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    w[i] = static_cast<unsigned>(i);
  std::unique_ptr<VertexGrid> grid;
  if (n >= 64 && all_finite(polygon)) grid = std::make_unique<VertexGrid>(polygon);

  std::size_t i = 0;
  while (i < w.size()) {
    if (w.size() == 4) {
      // The last four are split by the four-corner step, with no test.
      emit_four(out, w.data());
      return;
    }
    if (not_ear[i]) {
      ++i;
      continue;
    }
    unsigned prev = w[i == 0 ? w.size() - 1 : i - 1];
    unsigned cur = w[i];
    unsigned next = w[i + 1 == w.size() ? 0 : i + 1];
    const Vector3& a = polygon[prev].position;
    const Vector3& b = polygon[cur].position;
    const Vector3& c = polygon[next].position;
    bool contains = false;
    if (grid) {
      contains = grid->any_inside(a, b, c);
    } else {
      const Candidate candidate(a, b, c);
      for (std::size_t k = 0; k < n && !contains; ++k)
        contains = candidate.contains(polygon[k].position);
    }
    if (contains) {
      not_ear[i] = 1;
      ++i;
      continue;
    }
    emit(out, prev, cur, next);
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
    not_ear.erase(not_ear.begin() + static_cast<std::ptrdiff_t>(i));
    // The neighbours of the clipped vertex have new candidates; everything before them was tested
    // in this scan and is unchanged.
    const std::size_t before = i == 0 ? w.size() - 1 : i - 1;
    const std::size_t after = i == w.size() ? 0 : i;
    not_ear[before] = not_ear[after] = 0;
    i = std::min(before, after);
  }
}

}  // namespace objl
