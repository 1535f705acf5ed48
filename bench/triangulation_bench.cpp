// Triangulating large polygons: kesp's ear clipping against the plain scan of the same rule (every
// candidate tested against every corner, the scan restarted after each clip), side by side, with
// a check that both give the same triangles. The plain scan is cubic in the worst case, so it
// runs beside kesp only where it finishes in seconds; the larger cases run kesp alone, up to the
// targets of a 1,000,000-corner convex face (under 1 s) and a 100,000-corner concave one (under
// 2 s).
//
//   triangulation_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "objl/reference_loader.h"
#include "objl/triangulate.h"

namespace {

using Polygon = std::vector<objl::Vertex>;

Polygon circle(unsigned n) {
  Polygon polygon(n);
  for (unsigned k = 0; k < n; ++k) {
    double angle = 6.283185307179586 * k / n;
    polygon[k].position = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)),
                           0};
  }
  return polygon;
}

// Thin teeth, concave at every tooth, closed by a base strip; tilted out of every axis plane.
Polygon comb(unsigned corners) {
  Polygon polygon;
  for (unsigned t = 0; t + 2 < corners; t += 4) {
    float x = static_cast<float>(t / 4);
    for (objl::Vector3 p :
         {objl::Vector3{x, 0, 0}, {x + 0.75f, 0, 0}, {x + 0.75f, 1, 0}, {x + 1, 1, 0}}) {
      objl::Vertex vertex;
      vertex.position = {0.8f * p.x + 40, p.y - 7, 0.6f * p.x + 3};
      polygon.push_back(vertex);
    }
  }
  float end = static_cast<float>(polygon.size() / 4);
  for (float x : {end, 0.0f}) {
    objl::Vertex vertex;
    vertex.position = {0.8f * x + 40, -8, 0.6f * x + 3};
    polygon.push_back(vertex);
  }
  return polygon;
}

// Median wall time of `runs` calls, in seconds; `out` keeps the last result.
double time_of(int runs, const std::function<void(std::vector<unsigned>&)>& triangulate,
               std::vector<unsigned>& out) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    out.clear();
    auto start = std::chrono::steady_clock::now();
    triangulate(out);
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void run_case(const char* name, const Polygon& polygon, bool with_plain, int runs = 5) {
  std::vector<unsigned> ours, plain;
  double t = time_of(
      runs, [&](auto& out) { objl::triangulate(polygon, out); }, ours);
  if (!with_plain) {
    std::printf("| triangulation: %s, %zu corners | kesp %.3f s | | %zu triangles |\n", name,
                polygon.size(), t, ours.size() / 3);
    return;
  }
  double p = time_of(
      1, [&](auto& out) { reference::triangulate(out, polygon); }, plain);
  std::printf("| triangulation: %s, %zu corners | kesp %.3f s | plain scan %.3f s | %s |\n", name,
              polygon.size(), t, p, ours == plain ? "identical" : "DIFFERENT");
}

}  // namespace

int main() {
  run_case("convex", circle(2000), true);
  run_case("comb", comb(1000), true);
  run_case("convex", circle(10000), false);
  run_case("comb", comb(10000), false);
  run_case("comb", comb(100000), false, 3);
  run_case("convex", circle(1000000), false, 3);
  return 0;
}
