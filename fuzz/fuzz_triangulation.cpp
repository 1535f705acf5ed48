// Ear clipping of a polygon made from the bytes: positions from a small palette (so that equal,
// collinear and coplanar corners are common) or raw bit patterns (huge, tiny, infinite, NaN).
// Invariants: n - 2 whole triangles of three distinct corners in ascending order, all within the
// polygon; exactly the triangles of the plain scan of the same rule (up to 200 corners, the fast
// path's grouping included).
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "objl/reference_loader.h"
#include "objl/triangulate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const float palette[] = {0, 1, -1, 2, 0.5f, 1e-30f, 1e30f, -0.0f, 3, 1e-7f, 1e7f, 7};
  std::vector<objl::Vertex> polygon;
  std::size_t i = 0;
  while (i < size && polygon.size() < 400) {
    objl::Vertex vertex;
    float* xyz = &vertex.position.x;
    for (int k = 0; k < 3; ++k) {
      if (i >= size) break;
      uint8_t b = data[i++];
      if (b < 240 || i + 4 > size) {
        xyz[k] = palette[b % 12] + static_cast<float>(b / 12 % 4) * 0.25f;
      } else {
        std::memcpy(&xyz[k], data + i, 4);
        i += 4;
      }
    }
    polygon.push_back(vertex);
  }
  std::vector<unsigned> out;
  objl::triangulate(polygon, out);
  FUZZ_CHECK(out.size() == (polygon.size() < 3 ? 0 : 3 * (polygon.size() - 2)));
  for (std::size_t t = 0; t < out.size(); t += 3) {
    FUZZ_CHECK(out[t] < out[t + 1] && out[t + 1] < out[t + 2] && out[t + 2] < polygon.size());
  }
  if (polygon.size() <= 200) {
    std::vector<unsigned> expected;
    reference::triangulate(expected, polygon);
    FUZZ_CHECK(out == expected);
  }
  return 0;
}
