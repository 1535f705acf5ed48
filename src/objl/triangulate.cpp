#include <algorithm>
#include <cmath>

#include "objl/loader.h"

namespace objl {
namespace {

using math::CrossV3;
using math::DotV3;

// P lies in the candidate triangle (prev, cur, next), edges and corners included.
//
// The three side tests are made in single precision: P must be on the same side of each edge as
// the opposite corner, so it lies in the closed prism over the triangle. A not-a-number result
// fails them. P must also lie in the triangle's plane, measured from a corner: within a tolerance
// relative to the triangle's size and to the size of the coordinates, which absorbs the rounding
// of coplanar input. A zero-area candidate (prev, cur, next collinear, or two of them at one
// position) has no plane; it contains every vertex at another position.
bool inside(const Vector3& p, const Vector3& prev, const Vector3& cur, const Vector3& next) {
  if (p == prev || p == cur || p == next) return false;
  Vector3 next_cur = next - cur, next_prev = next - prev, cur_prev = cur - prev;
  if (!(DotV3(CrossV3(next_cur, p - cur), CrossV3(next_cur, prev - cur)) >= 0)) return false;
  if (!(DotV3(CrossV3(next_prev, p - prev), CrossV3(next_prev, cur - prev)) >= 0)) return false;
  if (!(DotV3(CrossV3(cur_prev, p - prev), CrossV3(cur_prev, next_prev)) >= 0)) return false;

  Vector3 n = CrossV3(cur_prev, next_prev);
  if (DotV3(n, n) == 0) return true;
  double nx = n.x, ny = n.y, nz = n.z;
  double distance = std::abs((double{p.x} - prev.x) * nx + (double{p.y} - prev.y) * ny +
                             (double{p.z} - prev.z) * nz) /
                    std::sqrt(nx * nx + ny * ny + nz * nz);
  double edge = std::max(
      {math::MagnitudeV3(cur_prev), math::MagnitudeV3(next_prev), math::MagnitudeV3(next_cur)});
  double extent = std::max({std::abs(p.x), std::abs(p.y), std::abs(p.z), std::abs(prev.x),
                            std::abs(prev.y), std::abs(prev.z)});
  return distance <= 1e-4 * edge + 1e-6 * extent;
}

void emit(std::vector<unsigned>& out, unsigned a, unsigned b, unsigned c) {
  unsigned t[3] = {a, b, c};
  std::sort(t, t + 3);
  out.insert(out.end(), t, t + 3);
}

}  // namespace

void Loader::VertexTriangluation(std::vector<unsigned>& out, const std::vector<Vertex>& polygon) {
  const std::size_t n = polygon.size();
  if (n < 3) return;
  if (n == 3) {
    out.insert(out.end(), {0, 1, 2});
    return;
  }
  if (n == 4) {
    // The four-vertex step straight away: split along the diagonal 1-3, with no test.
    out.insert(out.end(), {0, 1, 3, 1, 2, 3});
    return;
  }
  // The working list holds input indices, so every emitted triangle is three indices of this
  // polygon whatever positions repeat.
  std::vector<unsigned> w(n);
  for (std::size_t i = 0; i < n; ++i)
    w[i] = static_cast<unsigned>(i);
  std::size_t i = 0;
  while (i < w.size()) {
    unsigned prev = w[i == 0 ? w.size() - 1 : i - 1];
    unsigned cur = w[i];
    unsigned next = w[i + 1 == w.size() ? 0 : i + 1];
    if (w.size() == 4) {
      // The last four are split along the diagonal w1-w3, with no test.
      emit(out, w[3], w[0], w[1]);
      emit(out, w[3], w[1], w[2]);
      return;
    }
    const Vector3& a = polygon[prev].position;
    const Vector3& b = polygon[cur].position;
    const Vector3& c = polygon[next].position;
    bool ear = true;
    for (std::size_t k = 0; k < n && ear; ++k)
      ear = !inside(polygon[k].position, a, b, c);
    if (!ear) {
      ++i;
      continue;
    }
    emit(out, prev, cur, next);
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
    i = 0;
  }
}

}  // namespace objl
