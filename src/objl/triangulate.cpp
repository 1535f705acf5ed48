#include "objl/triangulate.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

#include "objl/mesh_rules.h"

namespace objl {
namespace {

void emit(std::vector<unsigned>& out, unsigned a, unsigned b, unsigned c) {
  unsigned t[3];
  rules::emit_triangle(a, b, c, t);
  out.insert(out.end(), t, t + 3);
}

}  // namespace

namespace triangulation {

Normal newell_normal(std::span<const Vertex> polygon) {
  // Measured from the first corner, so that a polygon far from the origin loses no precision.
  Normal n = {0, 0, 0};
  if (polygon.empty()) return n;
  const Vector3& o = polygon[0].position;
  const std::size_t count = polygon.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Vector3& a = polygon[i].position;
    const Vector3& b = polygon[i + 1 == count ? 0 : i + 1].position;
    const double ax = double{a.x} - o.x, ay = double{a.y} - o.y, az = double{a.z} - o.z;
    const double bx = double{b.x} - o.x, by = double{b.y} - o.y, bz = double{b.z} - o.z;
    n[0] += (ay - by) * (az + bz);
    n[1] += (az - bz) * (ax + bx);
    n[2] += (ax - bx) * (ay + by);
  }
  return n;
}

double area(const Vector3& a, const Vector3& b, const Vector3& c, const Normal& n) {
  const double ux = double{b.x} - a.x, uy = double{b.y} - a.y, uz = double{b.z} - a.z;
  const double vx = double{c.x} - a.x, vy = double{c.y} - a.y, vz = double{c.z} - a.z;
  return (uy * vz - uz * vy) * n[0] + (uz * vx - ux * vz) * n[1] + (ux * vy - uy * vx) * n[2];
}

bool strictly_inside(const Vector3& q, const Vector3& a, const Vector3& b, const Vector3& c,
                     const Normal& n) {
  return area(a, b, q, n) > 0 && area(b, c, q, n) > 0 && area(c, a, q, n) > 0;
}

bool edge_enters(std::span<const Vertex> polygon, unsigned k, const unsigned corners[3],
                 const Normal& n) {
  const std::size_t count = polygon.size();
  const Vector3& p = polygon[k].position;
  const Vector3* ends[2] = {&polygon[k == 0 ? count - 1 : k - 1].position,
                            &polygon[k + 1 == count ? 0 : k + 1].position};
  for (int x = 0; x < 3; ++x) {
    if (!(polygon[corners[x]].position == p)) continue;
    // The triangle's corners after and before this one, in its turning order.
    const Vector3& after = polygon[corners[(x + 1) % 3]].position;
    const Vector3& before = polygon[corners[(x + 2) % 3]].position;
    for (const Vector3* end : ends) {
      if (area(p, after, *end, n) > 0 && area(before, p, *end, n) > 0) return true;
    }
  }
  return false;
}

void split_four(std::span<const Vertex> polygon, const unsigned w[4], const Normal& n,
                unsigned out[6]) {
  auto at = [&](int k) -> const Vector3& { return polygon[w[k]].position; };
  // The diagonal w1-w3 runs outside the quad when a triangle on it turns against the polygon.
  if (area(at(3), at(0), at(1), n) < 0 || area(at(3), at(1), at(2), n) < 0) {
    if (area(at(0), at(1), at(2), n) >= 0 && area(at(0), at(2), at(3), n) >= 0) {
      rules::emit_triangle(w[0], w[1], w[2], out);
      rules::emit_triangle(w[0], w[2], w[3], out + 3);
      return;
    }
  }
  rules::emit_triangle(w[3], w[0], w[1], out);
  rules::emit_triangle(w[3], w[1], w[2], out + 3);
}

namespace {

// Whether the open segments (a, b) and (c, d) cross, seen along n.
bool segments_cross(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d,
                    const Normal& n) {
  const double abc = area(a, b, c, n), abd = area(a, b, d, n);
  const double cda = area(c, d, a, n), cdb = area(c, d, b, n);
  return ((abc > 0 && abd < 0) || (abc < 0 && abd > 0)) &&
         ((cda > 0 && cdb < 0) || (cda < 0 && cdb > 0));
}

// Splits the working list at a diagonal w[i]-w[j] that lies inside the polygon near both ends and
// crosses no edge, and finishes both parts. False when there is none. Cubic in the corners, so it
// is only tried on lists of moderate size.
bool split_at_diagonal(std::span<const Vertex> polygon, const Normal& n,
                       const std::vector<unsigned>& w, std::vector<unsigned>& out) {
  const std::size_t m = w.size();
  auto p = [&](std::size_t k) -> const Vector3& { return polygon[w[k % m]].position; };
  // Locally inside: the diagonal from corner k towards q leaves k into the polygon's interior.
  auto locally_inside = [&](std::size_t k, const Vector3& q) {
    const Vector3& before = p(k + m - 1);
    const Vector3& at = p(k);
    const Vector3& after = p(k + 1);
    if (area(before, at, after, n) < 0) {
      return area(at, q, after, n) >= 0 || area(at, before, q, n) >= 0;
    }
    return area(at, q, before, n) < 0 && area(at, after, q, n) < 0;
  };
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = i + 2; j < m; ++j) {
      if (i == 0 && j == m - 1) continue;  // neighbours
      const Vector3& a = p(i);
      const Vector3& b = p(j);
      if (a == b || !locally_inside(i, b) || !locally_inside(j, a)) continue;
      bool crosses = false;
      for (std::size_t k = 0; k < m && !crosses; ++k) {
        const std::size_t l = (k + 1) % m;
        if (k == i || k == j || l == i || l == j) continue;
        crosses = segments_cross(a, b, p(k), p(l), n);
      }
      if (crosses) continue;
      std::vector<unsigned> first(w.begin() + static_cast<std::ptrdiff_t>(i),
                                  w.begin() + static_cast<std::ptrdiff_t>(j) + 1);
      std::vector<unsigned> second(w.begin() + static_cast<std::ptrdiff_t>(j), w.end());
      second.insert(second.end(), w.begin(), w.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      // Each part keeps the polygon's order: it is a rotation of an ascending run of corners.
      std::rotate(second.begin(), std::min_element(second.begin(), second.end()), second.end());
      finish_stuck(polygon, n, std::move(first), out);
      finish_stuck(polygon, n, std::move(second), out);
      return true;
    }
  }
  return false;
}

}  // namespace

void finish_stuck(std::span<const Vertex> polygon, const Normal& n, std::vector<unsigned> w,
                  std::vector<unsigned>& out) {
  auto at = [&](std::size_t k) -> const Vector3& { return polygon[w[k]].position; };
  // Large lists only get the linear steps: their cost must stay bounded on hostile input.
  const bool small = w.size() <= 1000;
  while (w.size() > 4) {
    bool clipped = false;
    for (std::size_t i = 0; i < w.size() && w.size() > 4;) {
      const std::size_t before = i == 0 ? w.size() - 1 : i - 1;
      const std::size_t after = i + 1 == w.size() ? 0 : i + 1;
      const double a = area(at(before), at(i), at(after), n);
      bool ear = a == 0;
      if (!ear && a > 0) {
        ear = true;
        for (std::size_t k = 0; k < w.size() && ear && small; ++k) {
          const Vector3& q = at(k);
          if (q == at(before) || q == at(i) || q == at(after)) continue;
          ear = !strictly_inside(q, at(before), at(i), at(after), n);
        }
      }
      if (!ear) {
        ++i;
        continue;
      }
      emit(out, w[before], w[i], w[after]);
      w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
      if (i > 0) --i;  // the corner before has a new neighbour
    }
    if (clipped) continue;
    if (small && split_at_diagonal(polygon, n, w, out)) return;
    // Nothing sound is left to find (a self-intersecting polygon): cut the corner that turns most
    // with the polygon.
    std::size_t best = 0;
    double best_area = -HUGE_VAL;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const double a =
          area(at(i == 0 ? w.size() - 1 : i - 1), at(i), at(i + 1 == w.size() ? 0 : i + 1), n);
      if (a > best_area) best = i, best_area = a;
    }
    emit(out, w[best == 0 ? w.size() - 1 : best - 1], w[best],
         w[best + 1 == w.size() ? 0 : best + 1]);
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(best));
  }
  if (w.size() == 4) {
    unsigned t[6];
    split_four(polygon, w.data(), n, t);
    out.insert(out.end(), t, t + 6);
  } else if (w.size() == 3) {
    emit(out, w[0], w[1], w[2]);
  }
}

}  // namespace triangulation

namespace {

using math::CrossV3;
using math::DotV3;
using triangulation::area;
using triangulation::Normal;

// The containment test of one candidate triangle (prev, cur, next): whether a corner of the
// polygon keeps it from being an ear.
//
// A corner at another position blocks it when it lies in the closed prism over the triangle, as
// single-precision arithmetic finds (on the same side of each edge as the opposite corner; a
// not-a-number result fails; points on an edge or corner line count), and either near the
// triangle's plane or, seen along the polygon's normal, strictly inside the triangle. Near the
// plane means within a tolerance relative to the triangle's size and to the size of the
// coordinates, which absorbs the rounding of coplanar input; the view along the normal catches the
// corners of a slightly non-planar polygon that lie outside that tolerance. When the candidate has
// zero area (prev, cur, next collinear, or two of them at one position) every corner at another
// position blocks it. A corner at the position of one of the three (a polygon that touches itself
// there) blocks it when one of its edges leaves that position into the triangle. What does not
// depend on the corner tested is computed once per candidate, with the same operations.
class Candidate {
 public:
  Candidate(std::span<const Vertex> polygon, const Normal& normal, uint32_t prev, uint32_t cur,
            uint32_t next)
      : polygon_(polygon),
        normal_(normal),
        corners_{prev, cur, next},
        prev_(polygon[prev].position),
        cur_(polygon[cur].position),
        next_(polygon[next].position) {
    next_cur_ = next_ - cur_, next_prev_ = next_ - prev_, cur_prev_ = cur_ - prev_;
    side_cur_ = CrossV3(next_cur_, prev_ - cur_);
    side_prev_ = CrossV3(next_prev_, cur_ - prev_);
    side_next_ = CrossV3(cur_prev_, next_prev_);
  }

  bool blocked_by(uint32_t k) const {
    const Vector3& p = polygon_[k].position;
    if (p == prev_ || p == cur_ || p == next_) {
      return k != corners_[0] && k != corners_[1] && k != corners_[2] &&
             triangulation::edge_enters(polygon_, k, corners_, normal_);
    }
    if (!(DotV3(CrossV3(next_cur_, p - cur_), side_cur_) >= 0)) return false;
    if (!(DotV3(CrossV3(next_prev_, p - prev_), side_prev_) >= 0)) return false;
    if (!(DotV3(CrossV3(cur_prev_, p - prev_), side_next_) >= 0)) return false;
    if (!plane_ready_) measure_plane();
    if (flat_) return true;
    const double distance = std::abs((double{p.x} - prev_.x) * nx_ + (double{p.y} - prev_.y) * ny_ +
                                     (double{p.z} - prev_.z) * nz_) /
                            length_;
    const double extent = std::max({std::abs(p.x), std::abs(p.y), std::abs(p.z), std::abs(prev_.x),
                                    std::abs(prev_.y), std::abs(prev_.z)});
    if (distance <= 1e-4 * edge_ + 1e-6 * extent) return true;
    return triangulation::strictly_inside(p, prev_, cur_, next_, normal_);
  }

  // The three side tests as (origin, edge, side): test k passes when
  // dot(cross(edge, P - origin), side) >= 0 in single precision.
  struct SideTest {
    const Vector3* origin;
    const Vector3* edge;
    const Vector3* side;
  };
  std::span<const unsigned, 3> corners() const { return corners_; }

  std::array<SideTest, 3> side_tests() const {
    return {SideTest{&cur_, &next_cur_, &side_cur_}, SideTest{&prev_, &next_prev_, &side_prev_},
            SideTest{&prev_, &cur_prev_, &side_next_}};
  }

 private:
  std::span<const Vertex> polygon_;
  const Normal& normal_;
  unsigned corners_[3];
  Vector3 prev_, cur_, next_;
  Vector3 next_cur_, next_prev_, cur_prev_;
  Vector3 side_cur_, side_prev_, side_next_;

  // The candidate's plane, measured when a corner first passes the side tests.
  void measure_plane() const {
    Vector3 n = CrossV3(cur_prev_, next_prev_);
    flat_ = DotV3(n, n) == 0;
    nx_ = n.x, ny_ = n.y, nz_ = n.z;
    length_ = std::sqrt(nx_ * nx_ + ny_ * ny_ + nz_ * nz_);
    edge_ = std::max({math::MagnitudeV3(cur_prev_), math::MagnitudeV3(next_prev_),
                      math::MagnitudeV3(next_cur_)});
    plane_ready_ = true;
  }
  mutable bool plane_ready_ = false, flat_ = false;
  mutable double nx_ = 0, ny_ = 0, nz_ = 0, length_ = 0, edge_ = 0;
};

float largest(const Vector3& v) {
  return std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
}

// Finds whether any corner of a large polygon lies inside a candidate, with the same verdict as
// testing every corner, by skipping groups of corners that no side test can admit.
//
// Corners are grouped in runs along the polygon (neighbours lie close together), in a tree of
// boxes. Side test k computes dot(cross(e, P - o), s) in single precision; without rounding this
// is the linear function dot(P - o, cross(s, e)) of P, for the same single-precision e and s. With
// D = P - o, rounding the differences, the cross product and the dot product moves the computed
// value by at most about 6 units of rounding of sum_i |s_i| (|e_j| |D_k| + |e_k| |D_j|) (i, j, k
// the three axes in turn), taken here as 8 units, plus what flushing tiny results to zero loses. A
// box where the linear function stays below minus that bound for every point holds no corner that
// the test can admit, for any rounding. Coordinates are bounded (1e9), so that no product
// overflows; polygons beyond that, or with non-finite coordinates, are tested corner by corner.
class CornerTree {
 public:
  static bool usable(std::span<const Vertex> polygon) {
    for (const Vertex& v : polygon) {
      const float m = largest(v.position);
      if (!(m <= 1e9f)) return false;  // also false for NaN
    }
    return true;
  }

  explicit CornerTree(std::span<const Vertex> polygon) : polygon_(polygon) {
    const uint32_t n = static_cast<uint32_t>(polygon.size());
    std::vector<Box> boxes;
    std::vector<uint32_t> level;
    for (uint32_t first = 0; first < n; first += leaf_size) {
      Node node;
      Box box;
      node.first = first;
      node.end = first + std::min(leaf_size, n - first);
      node.leaf = true;
      for (uint32_t k = first; k < node.end; ++k)
        grow(box, polygon[k].position);
      level.push_back(static_cast<uint32_t>(nodes_.size()));
      nodes_.push_back(node);
      boxes.push_back(box);
    }
    while (level.size() > 1) {
      std::vector<uint32_t> up;
      for (std::size_t k = 0; k < level.size(); k += 2) {
        if (k + 1 == level.size()) {
          up.push_back(level[k]);
          continue;
        }
        Node node;
        Box box;
        node.left = level[k];
        node.right = level[k + 1];
        node.first = nodes_[node.left].first;
        node.end = nodes_[node.right].end;
        for (uint32_t child : {node.left, node.right}) {
          for (int a = 0; a < 3; ++a) {
            box.lo[a] = std::min(box.lo[a], boxes[child].lo[a]);
            box.hi[a] = std::max(box.hi[a], boxes[child].hi[a]);
          }
        }
        up.push_back(static_cast<uint32_t>(nodes_.size()));
        nodes_.push_back(node);
        boxes.push_back(box);
      }
      level.swap(up);
    }
    root_ = level.empty() ? 0 : level[0];
    for (std::size_t k = 0; k < nodes_.size(); ++k) {
      for (int a = 0; a < 3; ++a) {
        nodes_[k].centre[a] = (boxes[k].lo[a] + boxes[k].hi[a]) / 2;
        nodes_[k].half[a] = (boxes[k].hi[a] - boxes[k].lo[a]) / 2;
      }
    }
  }

  bool any_inside(const Candidate& candidate) const {
    // Each side test as a linear function of P, with its rounding bound; then the tests combined,
    // each scaled to a unit gradient: a box where a sum of the scaled functions (plus their bounds)
    // stays below zero cannot hold a point that passes all of the tests summed (the sum of what
    // passes is not negative), though each test alone may admit part of the box.
    Bound bounds[3];
    const std::array<Candidate::SideTest, 3> tests = candidate.side_tests();
    for (int k = 0; k < 3; ++k) {
      const Vector3& o = *tests[k].origin;
      const Vector3& e = *tests[k].edge;
      const Vector3& s = *tests[k].side;
      Bound& b = bounds[k];
      b.origin = {o.x, o.y, o.z};
      b.gradient = {double{s.y} * e.z - double{s.z} * e.y, double{s.z} * e.x - double{s.x} * e.z,
                    double{s.x} * e.y - double{s.y} * e.x};
      // The weight of |D_a| in the rounding bound, for each axis a.
      const double as[3] = {std::abs(s.x), std::abs(s.y), std::abs(s.z)};
      const double ae[3] = {std::abs(e.x), std::abs(e.y), std::abs(e.z)};
      for (int a = 0; a < 3; ++a) {
        const int j = (a + 1) % 3, l = (a + 2) % 3;
        b.weight[a] = 8 * 0x1p-24 * (as[j] * ae[l] + as[l] * ae[j]);
      }
      const double es = double{largest(e)} * largest(s);
      b.fixed = 64 * double{FLT_MIN} * (1 + largest(s) + es);
    }
    // The combinations of two and three tests, set up when first needed.
    static constexpr uint8_t sets[4] = {3, 5, 6, 7};
    double weights[4][3] = {}, gradients[4][3] = {};
    bool combined = false;
    auto combine = [&] {
      double scale[3];
      for (int k = 0; k < 3; ++k) {
        const std::array<double, 3>& g = bounds[k].gradient;
        const double length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        scale[k] = length > 0 && std::isfinite(length) ? 1 / length : 0;
      }
      for (int c = 0; c < 4; ++c) {
        for (int k = 0; k < 3; ++k)
          weights[c][k] = sets[c] & (1 << k) ? scale[k] : 0;
        for (int a = 0; a < 3; ++a) {
          gradients[c][a] = 0;
          for (int k = 0; k < 3; ++k)
            gradients[c][a] += weights[c][k] * bounds[k].gradient[a];
        }
      }
      combined = true;
    };
    uint32_t stack[64];
    int top = 0;
    int lucky = 0;
    stack[top++] = root_;
    while (top > 0) {
      const Node& node = nodes_[stack[--top]];
      // A box that holds a corner of the candidate has the value 0 in it: no test excludes it.
      bool holds_corner = false;
      for (unsigned corner : candidate.corners())
        holds_corner = holds_corner || (corner >= node.first && corner < node.end);
      if (!holds_corner && excludes(node, bounds, lucky, combined, combine, weights, gradients)) {
        continue;
      }
      if (node.leaf) {
        for (uint32_t k = node.first; k < node.end; ++k) {
          if (candidate.blocked_by(k)) return true;
        }
      } else {
        stack[top++] = node.left;
        stack[top++] = node.right;
      }
    }
    return false;
  }

 private:
  // The leaves that hold the candidate's own corners are tested corner by corner on every
  // candidate; eight corners a leaf measured best (bench/triangulation_bench: 1M convex corners
  // 0.78 s at 8, 1.07 s at 16, 1.16 s at 4).
  static constexpr uint32_t leaf_size = 8;

  // A box, while the tree is built.
  struct Box {
    double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL};
    double hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  };

  struct Node {
    double centre[3], half[3];    // the box, exactly: (lo + hi) / 2 and (hi - lo) / 2
    uint32_t first = 0, end = 0;  // the corners below the node
    uint32_t left = 0, right = 0;
    bool leaf = false;
  };

  // Side test k without rounding, dot(P - origin, gradient), and the bound of its rounding:
  // fixed + sum_a weight[a] |P_a - origin_a|.
  struct Bound {
    std::array<double, 3> origin, gradient, weight;
    double fixed;
  };

  // Whether the side tests rule out every point of the node's box. The box is its centre c and
  // half-size h; test k measured from its origin o is largest over the box at
  // g.(c - o) + |g|.h, and its rounding bound at fixed + w.(|c - o| + h). Sums are formed from the
  // differences c - o, so their own rounding in double precision stays far below the bounds.
  template <typename Combine>
  static bool excludes(const Node& node, const Bound (&bounds)[3], int& lucky, const bool& combined,
                       Combine& combine, const double (&weights)[4][3],
                       const double (&gradients)[4][3]) {
    double linear[3], error[3];
    for (int t = 0; t < 3; ++t) {
      // The test that excluded the last box is tried first: neighbouring boxes mostly lie on the
      // same side of the candidate.
      const int k = (t + lucky) % 3;
      const Bound& b = bounds[k];
      double value = 0, bound = b.fixed, reach = 0;
      for (int a = 0; a < 3; ++a) {
        const double d = node.centre[a] - b.origin[a];
        value += b.gradient[a] * d;
        bound += b.weight[a] * (std::abs(d) + node.half[a]);
        reach += std::abs(b.gradient[a]) * node.half[a];
      }
      linear[k] = value;
      error[k] = bound;
      if (value + reach + bound < 0) {
        lucky = k;
        return true;
      }
    }
    if (!combined) combine();
    for (int c = 0; c < 4; ++c) {
      double most = 0;
      for (int k = 0; k < 3; ++k)
        most += weights[c][k] * (linear[k] + error[k]);
      for (int a = 0; a < 3; ++a)
        most += std::abs(gradients[c][a]) * node.half[a];
      if (most < 0) return true;
    }
    return false;
  }

  static void grow(Box& box, const Vector3& p) {
    const double c[3] = {p.x, p.y, p.z};
    for (int a = 0; a < 3; ++a) {
      box.lo[a] = std::min(box.lo[a], c[a]);
      box.hi[a] = std::max(box.hi[a], c[a]);
    }
  }

  std::span<const Vertex> polygon_;
  std::vector<Node> nodes_;
  uint32_t root_ = 0;
};

// The working list of the ear clipping, with what makes its scan fast. Corners stay in polygon
// order, which is ascending index order, linked both ways. A corner is flagged once it is found
// not to be an ear; its verdict depends only on it and its two neighbours (every corner of the
// polygon is tested, clipped ones included), so the flag holds until a neighbour is clipped. The
// plain scan restarts at the front after each clip and takes the first corner that is an ear:
// that is the lowest unflagged corner that is an ear, so only unflagged corners are tested, lowest
// first, from a heap.
struct Scan {
  std::vector<uint32_t> next, prev;
  std::vector<uint8_t> flagged, queued;
  std::vector<uint32_t> heap;  // the unflagged corners, each once

  void start(uint32_t n) {
    next.resize(n);
    prev.resize(n);
    flagged.assign(n, 0);
    queued.assign(n, 1);
    heap.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
      next[k] = k + 1 == n ? 0 : k + 1;
      prev[k] = k == 0 ? n - 1 : k - 1;
      heap[k] = k;  // ascending: already a heap with the lowest on top
    }
  }

  // A corner whose neighbours changed: it is tested again.
  void unflag(uint32_t k) {
    flagged[k] = 0;
    if (queued[k]) return;
    queued[k] = 1;
    heap.push_back(k);
    std::push_heap(heap.begin(), heap.end(), std::greater<uint32_t>());
  }

  // The lowest corner that may be an ear, or false when every remaining corner is flagged.
  bool pop(uint32_t& k) {
    if (heap.empty()) return false;
    std::pop_heap(heap.begin(), heap.end(), std::greater<uint32_t>());
    k = heap.back();
    heap.pop_back();
    queued[k] = 0;
    return true;
  }
};

}  // namespace

void triangulate(std::span<const Vertex> polygon, std::vector<unsigned>& out) {
  const std::size_t n = polygon.size();
  if (n < 3) return;
  if (n == 3) {
    out.insert(out.end(), {0, 1, 2});
    return;
  }
  const Normal normal = triangulation::newell_normal(polygon);
  if (n == 4) {
    const unsigned w[4] = {0, 1, 2, 3};
    unsigned t[6];
    triangulation::split_four(polygon, w, normal, t);
    out.insert(out.end(), t, t + 6);
    return;
  }
  thread_local Scan scan;
  scan.start(static_cast<uint32_t>(n));
  std::unique_ptr<CornerTree> tree;
  if (n >= 32 && CornerTree::usable(polygon)) tree = std::make_unique<CornerTree>(polygon);

  uint32_t head = 0;
  std::size_t left = n;
  while (left > 4) {
    uint32_t cur;
    if (!scan.pop(cur)) {
      // No corner is an ear: the rest is finished another way.
      std::vector<unsigned> w;
      w.reserve(left);
      for (uint32_t k = head, i = 0; i < left; ++i, k = scan.next[k])
        w.push_back(k);
      triangulation::finish_stuck(polygon, normal, std::move(w), out);
      return;
    }
    const uint32_t prev = scan.prev[cur], next = scan.next[cur];
    const Vector3& a = polygon[prev].position;
    const Vector3& b = polygon[cur].position;
    const Vector3& c = polygon[next].position;
    bool ear = area(a, b, c, normal) >= 0;
    if (ear) {
      const Candidate candidate(polygon, normal, prev, cur, next);
      if (tree) {
        ear = !tree->any_inside(candidate);
      } else {
        for (uint32_t k = 0; k < n && ear; ++k)
          ear = !candidate.blocked_by(k);
      }
    }
    if (!ear) {
      scan.flagged[cur] = 1;
      continue;
    }
    emit(out, prev, cur, next);
    scan.next[prev] = next;
    scan.prev[next] = prev;
    if (cur == head) head = next;
    --left;
    // The neighbours have new candidates.
    scan.unflag(prev);
    scan.unflag(next);
  }
  // The last four, from the front of the list.
  unsigned w[4];
  for (uint32_t k = head, i = 0; i < 4; ++i, k = scan.next[k])
    w[i] = k;
  unsigned t[6];
  triangulation::split_four(polygon, w, normal, t);
  out.insert(out.end(), t, t + 6);
}

}  // namespace objl
