#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "objl/loader.h"
#include "objl/reference_loader.h"

namespace {

using Indices = std::vector<unsigned>;

std::vector<objl::Vertex> polygon(const std::vector<objl::Vector3>& positions) {
  std::vector<objl::Vertex> out;
  for (const objl::Vector3& p : positions)
    out.push_back({p, {}, {}});
  return out;
}

Indices triangulate(const std::vector<objl::Vector3>& positions) {
  objl::Loader loader;
  Indices out;
  loader.VertexTriangluation(out, polygon(positions));
  return out;
}

TEST(Triangulation, SmallPolygons) {
  EXPECT_EQ(triangulate({}), Indices{});
  EXPECT_EQ(triangulate({{0, 0, 0}}), Indices{});
  EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}}), Indices{});
  EXPECT_EQ(triangulate({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}), (Indices{0, 1, 2}));
  EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}), (Indices{0, 1, 3, 1, 2, 3}));
  // The last four vertices are split with no test, even when they are collinear.
  EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}), (Indices{0, 1, 3, 1, 2, 3}));
}

TEST(Triangulation, AppendsToWhatTheListHolds) {
  objl::Loader loader;
  Indices out = {9};
  loader.VertexTriangluation(out, polygon({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(out, (Indices{9, 0, 1, 2}));
}

TEST(Triangulation, ConvexPolygonIsAFanAroundTheLastVertex) {
  for (int n : {5, 6, 9, 32}) {
    std::vector<objl::Vector3> positions;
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

TEST(Triangulation, CollinearPolygonYieldsNothing) {
  EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}), Indices{});
  EXPECT_EQ(triangulate({{0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {0, 4, 0}, {0, 5, 0}}),
            Indices{});
}

// A dart with its reflex corner 3 inside the first two candidates: the first ear is (1, 2, 3),
// then the last four are split along 1-4.
const std::vector<objl::Vector3> dart = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 0.5f, 0}, {0, 2, 0}};
const Indices dart_triangles = {1, 2, 3, 0, 1, 4, 1, 3, 4};

TEST(Triangulation, ConcavePolygonWorkedByHand) {
  EXPECT_EQ(triangulate(dart), dart_triangles);
}

TEST(Triangulation, ConcavePolygonOffTheOriginPlaneTriangulatesAlike) {
  std::vector<objl::Vector3> lifted, tilted, far;
  for (const objl::Vector3& p : dart) {
    lifted.push_back({p.x, p.y, 5});
    tilted.push_back({p.x, 0.6f * p.y + 3, 0.8f * p.y - 7});  // the plane rotated about x
    far.push_back({p.z + 250, p.x + 1000, p.y - 400});
  }
  EXPECT_EQ(triangulate(lifted), dart_triangles);
  EXPECT_EQ(triangulate(tilted), dart_triangles);
  EXPECT_EQ(triangulate(far), dart_triangles);
}

TEST(Triangulation, VertexOffThePlaneIsNotInside) {
  // The reflex corner lifted well off the plane of the first candidate no longer blocks it.
  std::vector<objl::Vector3> bent = dart;
  bent[3].z = 1;
  Indices out = triangulate(bent);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ((Indices{out[0], out[1], out[2]}), (Indices{0, 1, 4}));
}

TEST(Triangulation, SharedPositionsStillGiveWholeTrianglesInRange) {
  EXPECT_EQ(triangulate({{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}).size() % 3, 0u);
  std::mt19937 random(3);
  for (int trial = 0; trial < 3000; ++trial) {
    std::size_t n = 4 + random() % 9;
    std::vector<objl::Vector3> positions;
    for (std::size_t k = 0; k < n; ++k) {
      positions.push_back({static_cast<float>(random() % 3), static_cast<float>(random() % 3),
                           trial % 2 ? 0.0f : static_cast<float>(random() % 2)});
    }
    Indices out = triangulate(positions);
    ASSERT_EQ(out.size() % 3, 0u);
    for (std::size_t t = 0; t < out.size(); t += 3) {
      ASSERT_LT(out[t + 2], n);
      ASSERT_TRUE(out[t] < out[t + 1] && out[t + 1] < out[t + 2])
          << "corners are distinct and ascending";
    }
  }
}

// A star-shaped polygon: random radii around a centre make it concave at many corners.
std::vector<objl::Vector3> star(std::mt19937& random, std::size_t n, float jitter) {
  std::uniform_real_distribution<float> radius(1 - jitter, 1);
  std::vector<objl::Vector3> out;
  for (std::size_t k = 0; k < n; ++k) {
    float angle = 6.2831853f * static_cast<float>(k) / static_cast<float>(n);
    float r = radius(random);
    out.push_back({r * std::cos(angle), r * std::sin(angle), 0});
  }
  return out;
}

// Moves a planar polygon into a tilted plane far from the origin.
std::vector<objl::Vector3> tilt(const std::vector<objl::Vector3>& in) {
  std::vector<objl::Vector3> out;
  for (const objl::Vector3& p : in)
    out.push_back({0.8f * p.x + 40, p.y - 7, 0.6f * p.x + 3});
  return out;
}

TEST(Triangulation, LargePolygonsMatchThePlainScan) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 60; ++trial) {
    std::size_t n = 64 + random() % 140;
    std::vector<objl::Vector3> positions = star(random, n, trial % 3 == 0 ? 0.05f : 0.6f);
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

// A comb of thin teeth, concave at every tooth, closed by a base strip.
std::vector<objl::Vector3> comb(unsigned teeth) {
  std::vector<objl::Vector3> outline;
  for (unsigned t = 0; t < teeth; ++t) {
    float x = static_cast<float>(t);
    outline.insert(outline.end(), {{x, 0, 0}, {x + 0.75f, 0, 0}, {x + 0.75f, 1, 0}, {x + 1, 1, 0}});
  }
  outline.push_back({static_cast<float>(teeth), -1, 0});
  outline.push_back({0, -1, 0});
  return outline;
}

TEST(Triangulation, CombsMatchThePlainScan) {
  for (unsigned teeth : {16u, 40u, 90u}) {
    std::vector<objl::Vector3> outline = comb(teeth);
    Indices expected;
    reference::triangulate(expected, polygon(outline));
    EXPECT_EQ(triangulate(outline), expected) << teeth << " teeth";
    Indices tilted;
    reference::triangulate(tilted, polygon(tilt(outline)));
    EXPECT_EQ(triangulate(tilt(outline)), tilted) << teeth << " teeth, tilted";
  }
}

TEST(Triangulation, TenThousandCorners) {
  const unsigned n = 10000;
  std::vector<objl::Vector3> circle;
  for (unsigned k = 0; k < n; ++k) {
    double angle = 6.283185307179586 * k / n;
    circle.push_back({static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0});
  }
  Indices fan;
  for (unsigned k = 0; k + 2 < n; ++k)
    fan.insert(fan.end(), {k, k + 1, n - 1});
  EXPECT_EQ(triangulate(circle), fan);

  // A comb of 10,000 corners: every triangle is three distinct corners in ascending order.
  std::vector<objl::Vector3> outline = comb(n / 4);
  Indices triangles = triangulate(outline);
  ASSERT_EQ(triangles.size(), 3 * (outline.size() - 2));
  for (std::size_t t = 0; t < triangles.size(); t += 3) {
    ASSERT_TRUE(triangles[t] < triangles[t + 1] && triangles[t + 1] < triangles[t + 2]);
    ASSERT_LT(triangles[t + 2], outline.size());
  }
}

}  // namespace
