#include "objl/triangulate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "objl/loader.h"
#include "objl/reference_loader.h"

namespace {

using Indices = std::vector<unsigned>;
using Points = std::vector<objl::Vector3>;
using objl::triangulation::area;
using objl::triangulation::newell_normal;

std::vector<objl::Vertex> polygon(const Points& positions) {
  std::vector<objl::Vertex> out;
  for (const objl::Vector3& p : positions)
    out.push_back({p, {}, {}});
  return out;
}

Indices triangulate(const Points& positions) {
  objl::Loader loader;
  Indices out;
  loader.VertexTriangluation(out, polygon(positions));
  return out;
}

Indices plain(const Points& positions) {
  Indices out;
  reference::triangulate_plain(out, polygon(positions));
  return out;
}

// Whether triangles cover a polygon exactly: n - 2 of them, each turning with the polygon (so none
// lies outside it), no two overlapping. Zero-area triangles are allowed. A polygon without an
// orientation (its Newell normal is zero) has no exact cover.
bool covers_exactly(const Points& positions, const Indices& triangles) {
  const objl::triangulation::Normal n = newell_normal(polygon(positions));
  if (n[0] == 0 && n[1] == 0 && n[2] == 0) return false;
  if (triangles.size() != 3 * (positions.size() - 2)) return false;
  auto corner = [&](std::size_t t, int k) -> const objl::Vector3& {
    return positions[triangles[t + static_cast<std::size_t>(k)]];
  };
  for (std::size_t t = 0; t < triangles.size(); t += 3) {
    if (area(corner(t, 0), corner(t, 1), corner(t, 2), n) < 0) return false;
  }
  // Two triangles with areas overlap unless an edge of one has the other wholly on its outer side.
  auto separated = [&](std::size_t s, std::size_t t) {
    for (int k = 0; k < 3; ++k) {
      bool outside = true;
      for (int j = 0; j < 3 && outside; ++j)
        outside = area(corner(s, k), corner(s, (k + 1) % 3), corner(t, j), n) <= 0;
      if (outside) return true;
    }
    return false;
  };
  for (std::size_t s = 0; s < triangles.size(); s += 3) {
    if (area(corner(s, 0), corner(s, 1), corner(s, 2), n) == 0) continue;
    for (std::size_t t = s + 3; t < triangles.size(); t += 3) {
      if (area(corner(t, 0), corner(t, 1), corner(t, 2), n) == 0) continue;
      if (!separated(s, t) && !separated(t, s)) return false;
    }
  }
  return true;
}

// Whether two edges of the polygon cross (away from their ends). A polygon that crosses itself
// has no inside to cover; one that only touches itself (a corner on an edge, two corners at one
// place, a spike) has.
bool crosses_itself(const Points& positions) {
  const objl::triangulation::Normal n = newell_normal(polygon(positions));
  const std::size_t count = positions.size();
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = i + 1; j < count; ++j) {
      const objl::Vector3& a = positions[i];
      const objl::Vector3& b = positions[(i + 1) % count];
      const objl::Vector3& c = positions[j];
      const objl::Vector3& d = positions[(j + 1) % count];
      const double abc = area(a, b, c, n), abd = area(a, b, d, n);
      const double cda = area(c, d, a, n), cdb = area(c, d, b, n);
      if (((abc > 0 && abd < 0) || (abc < 0 && abd > 0)) &&
          ((cda > 0 && cdb < 0) || (cda < 0 && cdb > 0))) {
        return true;
      }
    }
  }
  return false;
}

// Checks what the coverage means, measured independently: the triangles' areas add up to the
// polygon's area in its plane, and the centre of every triangle with an area lies inside the
// polygon (crossing count in the polygon's plane).
void expect_covers(const Points& positions, const Indices& triangles, const std::string& name) {
  const std::size_t n = positions.size();
  ASSERT_EQ(triangles.size(), 3 * (n - 2)) << name;
  const objl::triangulation::Normal normal = newell_normal(polygon(positions));
  const double length =
      std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  ASSERT_GT(length, 0) << name;
  double sum = 0;
  for (std::size_t t = 0; t < triangles.size(); t += 3) {
    ASSERT_TRUE(triangles[t] < triangles[t + 1] && triangles[t + 1] < triangles[t + 2])
        << name << ": triangle " << t / 3 << " is not three ascending corners";
    const objl::Vector3& a = positions[triangles[t]];
    const objl::Vector3& b = positions[triangles[t + 1]];
    const objl::Vector3& c = positions[triangles[t + 2]];
    const double signed_area = area(a, b, c, normal) / length / 2;  // the triangle's area
    EXPECT_GE(signed_area, -1e-9 * length) << name << ": triangle " << t / 3 << " turns against";
    sum += std::abs(signed_area);
    if (std::abs(signed_area) <= 1e-9 * length) continue;
    // The centre, projected into the polygon's plane along the axis the normal is largest on.
    int drop = 0;
    for (int k = 1; k < 3; ++k)
      if (std::abs(normal[k]) > std::abs(normal[drop])) drop = k;
    auto u = [&](const objl::Vector3& p) { return drop == 0 ? p.y : p.x; };
    auto v = [&](const objl::Vector3& p) { return drop == 2 ? p.y : p.z; };
    const double cu = (u(a) + u(b) + u(c)) / 3.0, cv = (v(a) + v(b) + v(c)) / 3.0;
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
      const double ui = u(positions[i]), vi = v(positions[i]);
      const double uj = u(positions[j]), vj = v(positions[j]);
      if ((vi > cv) != (vj > cv) && cu < (uj - ui) * (cv - vi) / (vj - vi) + ui) inside = !inside;
    }
    EXPECT_TRUE(inside) << name << ": triangle " << t / 3 << " lies outside the polygon";
  }
  EXPECT_NEAR(sum, length / 2, 1e-6 * length) << name << ": the areas do not add up";
}

TEST(Triangulation, SmallPolygons) {
  EXPECT_EQ(triangulate({}), Indices{});
  EXPECT_EQ(triangulate({{0, 0, 0}}), Indices{});
  EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}}), Indices{});
  EXPECT_EQ(triangulate({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), (Indices{0, 1, 2}));
  EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}), (Indices{0, 1, 3, 1, 2, 3}));
  // Four collinear corners: both diagonals give zero-area triangles, so w1-w3 it is.
  EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}), (Indices{0, 1, 3, 1, 2, 3}));
}

TEST(Triangulation, AppendsToWhatTheListHolds) {
  objl::Loader loader;
  Indices out = {9};
  loader.VertexTriangluation(out, polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(out, (Indices{9, 0, 1, 2}));
}

TEST(Triangulation, ConvexPolygonIsAFanAroundTheLastVertex) {
  for (int n : {5, 6, 9, 32, 100}) {
    Points positions;
    for (int k = 0; k < n; ++k) {
      float angle = 6.2831853f * static_cast<float>(k) / static_cast<float>(n);
      positions.push_back({std::cos(angle), std::sin(angle), 0});
    }
    Indices expected;
    for (unsigned k = 0; k + 2 < static_cast<unsigned>(n); ++k) {
      expected.insert(expected.end(), {k, k + 1, static_cast<unsigned>(n - 1)});
    }
    EXPECT_EQ(triangulate(positions), expected) << n;
  }
  EXPECT_EQ(triangulate({{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}}),
            (Indices{0, 1, 4, 1, 2, 4, 2, 3, 4}));
}

// Quads concave at each of their corners, in both orientations: the diagonal w1-w3 stays where it
// lies inside (reflex corner 1 or 3), and w0-w2 takes over where it would run outside (reflex
// corner 0 or 2).
TEST(Triangulation, ConcaveQuadsSplitAlongTheDiagonalInside) {
  const Points arrow = {{0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {2, 3, 0}};  // reflex at 1
  for (int reflex = 0; reflex < 4; ++reflex) {
    for (bool clockwise : {false, true}) {
      Points quad(4);
      for (int k = 0; k < 4; ++k)
        quad[(k + reflex + 3) % 4] = arrow[k];  // the reflex corner moves to `reflex`
      if (clockwise) {
        for (objl::Vector3& p : quad)
          p.y = -p.y;
      }
      const Indices got = triangulate(quad);
      const std::string name =
          "reflex corner " + std::to_string(reflex) + (clockwise ? ", clockwise" : "");
      expect_covers(quad, got, name);
      if (reflex % 2 == 1) {
        EXPECT_EQ(got, (Indices{0, 1, 3, 1, 2, 3})) << name;
      } else {
        EXPECT_EQ(got, (Indices{0, 1, 2, 0, 2, 3})) << name;
      }
    }
  }
}

// The U-shaped door frame of an exported model: the plain clipping fills its opening.
const Points frame = {{0, 0, 0}, {1, 0, 0}, {1, 2, 0}, {2, 2, 0},
                      {2, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}};

Points star_points(std::size_t n, float inner) {
  Points out;
  for (std::size_t k = 0; k < n; ++k) {
    float angle = 6.2831853f * static_cast<float>(k) / static_cast<float>(n);
    float r = k % 2 ? inner : 1.0f;
    out.push_back({r * std::cos(angle), r * std::sin(angle), 0});
  }
  return out;
}

// A comb of thin teeth, concave at every tooth, closed by a base strip.
Points comb(unsigned teeth) {
  Points outline;
  for (unsigned t = 0; t < teeth; ++t) {
    float x = static_cast<float>(t);
    outline.insert(outline.end(), {{x, 0, 0}, {x + 0.75f, 0, 0}, {x + 0.75f, 1, 0}, {x + 1, 1, 0}});
  }
  outline.push_back({static_cast<float>(teeth), -1, 0});
  outline.push_back({0, -1, 0});
  return outline;
}

// Moves a planar polygon into a tilted plane far from the origin.
Points tilt(const Points& in) {
  Points out;
  for (const objl::Vector3& p : in)
    out.push_back({0.8f * p.x + 40, p.y - 7, 0.6f * p.x + 3});
  return out;
}

// Polygons as exports have them, drawn small. Each is covered exactly by its triangles; the plain
// ear clipping fails on the ones marked so (triangles outside, or a hole).
TEST(Triangulation, PolygonsFromRealExportsAreCoveredExactly) {
  const struct Case {
    const char* name;
    Points positions;
    bool plain_fails;
  } cases[] = {
      {"U-shaped door frame", frame, true},
      {"door frame, tilted", tilt(frame), true},
      {"L", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}}, false},
      {"L rotated so a reflex corner comes first",
       {{1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 1, 0}},
       true},
      {"dart", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 0.5f, 0}, {0, 2, 0}}, true},
      {"star of 32 corners", star_points(32, 0.4f), true},
      {"panel of 12 corners with collinear runs",
       {{0, 0, 0},
        {1, 0, 0},
        {2, 0, 0},
        {3, 0, 0},
        {4, 0, 0},
        {4, 1, 0},
        {4, 2, 0},
        {3, 2, 0},
        {2, 2, 0},
        {1, 2, 0},
        {0, 2, 0},
        {0, 1, 0}},
       false},
      {"comb", comb(6), true},
      {"collinear first corners",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1.5f, 0}, {0, 1, 0}},
       false},
      {"repeated corners",
       {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 1, 0}, {1, 1, 0}, {0, 2, 0}},
       false},
      {"slightly non-planar concave polygon",
       {{0, 0, 0},
        {3, 0, 0.01f},
        {3, 3, 0},
        {2, 3, -0.01f},
        {2, 1, 0.02f},
        {1, 1, -0.02f},
        {1, 3, 0.01f},
        {0, 3, 0}},
       true},
      {"self-touching: two rooms joined at a corner",
       {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {4, 2, 0}, {4, 4, 0}, {2, 4, 0}, {2, 2, 0}, {0, 2, 0}},
       true},
      {"arrow pointing at its own tail",
       {{0, 0, 0},
        {4, 0, 0},
        {4, 2, 0},
        {6, 2, 0},
        {3, 4, 0},
        {0.5f, 2, 0},
        {3, 2, 0},
        {2, 1, 0},
        {0, 1, 0}},
       true},
  };
  int plain_failures = 0;
  for (const Case& c : cases) {
    expect_covers(c.positions, triangulate(c.positions), c.name);
    const bool plain_right = covers_exactly(c.positions, plain(c.positions));
    EXPECT_EQ(!plain_right, c.plain_fails) << c.name;
    if (plain_right) {
      EXPECT_EQ(triangulate(c.positions), plain(c.positions)) << c.name;
    }
    plain_failures += !plain_right;
  }
  EXPECT_GT(plain_failures, 5);
}

// Polygons with no area still give n - 2 triangles, all of them without area.
TEST(Triangulation, CollinearPolygonsGiveTrianglesWithoutArea) {
  for (const Points& positions :
       {Points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
        Points{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0}},
        Points{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}}) {
    const Indices got = triangulate(positions);
    ASSERT_EQ(got.size(), 3 * (positions.size() - 2));
    const objl::triangulation::Normal none = {0, 0, 1};
    for (std::size_t t = 0; t < got.size(); t += 3) {
      EXPECT_EQ(area(positions[got[t]], positions[got[t + 1]], positions[got[t + 2]], none), 0);
    }
  }
}

// Self-intersecting polygons have no right answer; they still get n - 2 triangles of three
// distinct corners in ascending order.
TEST(Triangulation, EveryPolygonGetsAllItsTriangles) {
  std::mt19937 random(3);
  for (int trial = 0; trial < 3000; ++trial) {
    std::size_t n = 3 + random() % 12;
    Points positions;
    for (std::size_t k = 0; k < n; ++k) {
      positions.push_back({static_cast<float>(random() % 3), static_cast<float>(random() % 3),
                           trial % 2 ? 0.0f : static_cast<float>(random() % 2)});
    }
    Indices out = triangulate(positions);
    ASSERT_EQ(out.size(), 3 * (n - 2)) << trial;
    for (std::size_t t = 0; t < out.size(); t += 3) {
      ASSERT_LT(out[t + 2], n);
      ASSERT_TRUE(out[t] < out[t + 1] && out[t + 1] < out[t + 2]) << trial;
    }
  }
  const float nan = std::nanf("");
  EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}, {1, 1, 0}, {0, 1, 0}}).size(), 9u);
}

// A star-shaped polygon: random radii around a centre make it concave at many corners.
Points star(std::mt19937& random, std::size_t n, float jitter) {
  std::uniform_real_distribution<float> radius(1 - jitter, 1);
  Points out;
  for (std::size_t k = 0; k < n; ++k) {
    float angle = 6.2831853f * static_cast<float>(k) / static_cast<float>(n);
    float r = radius(random);
    out.push_back({r * std::cos(angle), r * std::sin(angle), 0});
  }
  return out;
}

// A random polygon on a small lattice: collinear runs, repeated corners, touching and crossing
// edges.
Points lattice(std::mt19937& random, std::size_t n) {
  Points out;
  for (std::size_t k = 0; k < n; ++k)
    out.push_back({static_cast<float>(random() % 4), static_cast<float>(random() % 4), 0});
  return out;
}

// Wherever the plain ear clipping is right (its triangles cover the polygon exactly), the
// triangulation gives its very triangles; elsewhere it gives all n - 2 triangles. Polygons whose
// edges cross have no inside for triangles to cover; where the plain clipping happens to give
// non-overlapping triangles for one, the triangulation may choose others.
TEST(Triangulation, SameTrianglesWhereThePlainClippingIsRight) {
  std::mt19937 random(17);
  int right = 0, mended = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    Points positions;
    switch (trial % 5) {
      case 0:
        positions = star(random, 5 + random() % 40, 0.6f);
        break;
      case 1:
        positions = star(random, 5 + random() % 12, 0.05f);  // nearly convex
        break;
      case 2:
        positions = lattice(random, 4 + random() % 9);
        break;
      case 3:
        positions = comb(1 + random() % 5);
        std::rotate(positions.begin(), positions.begin() + random() % positions.size(),
                    positions.end());
        break;
      case 4: {
        positions = star(random, 5 + random() % 20, 0.5f);
        positions[random() % positions.size()] = positions[random() % positions.size()];
        break;
      }
    }
    if (trial % 3 == 1) positions = tilt(positions);
    const Indices expected = plain(positions);
    const Indices got = triangulate(positions);
    ASSERT_EQ(got.size(), 3 * (positions.size() - 2)) << trial;
    if (covers_exactly(positions, expected) && !crosses_itself(positions)) {
      ASSERT_EQ(got, expected) << "trial " << trial;
      ++right;
    } else {
      ++mended;
    }
  }
  // Both kinds must be common, or the comparison proves little.
  EXPECT_GT(right, 1000);
  EXPECT_GT(mended, 500);
}

TEST(Triangulation, LargePolygonsMatchThePlainScanOfTheRule) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 60; ++trial) {
    std::size_t n = 64 + random() % 140;
    Points positions = star(random, n, trial % 3 == 0 ? 0.05f : 0.6f);
    if (trial % 4 == 1) positions = tilt(positions);
    if (trial % 5 == 2) positions[random() % n] = positions[random() % n];  // a shared position
    if (trial % 7 == 3) {  // a sliver: two corners almost on top of each other
      std::size_t k = random() % (n - 1);
      positions[k + 1] = {positions[k].x + 1e-6f, positions[k].y, positions[k].z};
    }
    Indices expected;
    reference::triangulate(expected, polygon(positions));
    ASSERT_EQ(triangulate(positions), expected) << "trial " << trial << ", " << n << " corners";
  }
}

TEST(Triangulation, CombsMatchThePlainScanOfTheRule) {
  for (unsigned teeth : {16u, 40u, 90u}) {
    Points outline = comb(teeth);
    Indices expected;
    reference::triangulate(expected, polygon(outline));
    EXPECT_EQ(triangulate(outline), expected) << teeth << " teeth";
    expect_covers(outline, expected, "comb");
    Indices tilted;
    reference::triangulate(tilted, polygon(tilt(outline)));
    EXPECT_EQ(triangulate(tilt(outline)), tilted) << teeth << " teeth, tilted";
  }
}

TEST(Triangulation, TenThousandCorners) {
  const unsigned n = 10000;
  Points circle;
  for (unsigned k = 0; k < n; ++k) {
    double angle = 6.283185307179586 * k / n;
    circle.push_back({static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0});
  }
  Indices fan;
  for (unsigned k = 0; k + 2 < n; ++k)
    fan.insert(fan.end(), {k, k + 1, n - 1});
  EXPECT_EQ(triangulate(circle), fan);

  Points outline = comb(n / 4);
  expect_covers(outline, triangulate(outline), "comb of 10,000 corners");
}

}  // namespace
