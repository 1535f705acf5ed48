// Writes a benchmark OBJ file: a wavy grid surface.
//
//   gen_obj TRIANGLES KIND OUT.obj
//
// KIND "vtn": v, vt and vn lines, triangle faces "f a/a/a b/b/b c/c/c".
// KIND "quads": v lines only, quad faces "f a b c d" (the loader generates the normals).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gen_obj TRIANGLES vtn|quads OUT.obj\n");
    return 2;
  }
  const long triangles = std::atol(argv[1]);
  const bool quads = std::strcmp(argv[2], "quads") == 0;
  const long cells = triangles / 2;
  const long w = static_cast<long>(std::sqrt(static_cast<double>(cells)));
  const long h = cells / w;
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 1;
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  std::fprintf(out, "# %ld x %ld grid, %ld triangles\no surface\n", w, h, 2 * w * h);
  for (long j = 0; j <= h; ++j) {
    for (long i = 0; i <= w; ++i) {
      double x = static_cast<double>(i) / w * 10, y = static_cast<double>(j) / h * 10;
      double z = 0.3 * std::sin(x) * std::cos(y);
      std::fprintf(out, "v %.6f %.6f %.6f\n", x, y, z);
      if (!quads) {
        double nx = -0.3 * std::cos(x) * std::cos(y), ny = 0.3 * std::sin(x) * std::sin(y);
        double length = std::sqrt(nx * nx + ny * ny + 1);
        std::fprintf(out, "vt %.6f %.6f\n", static_cast<double>(i) / w, static_cast<double>(j) / h);
        std::fprintf(out, "vn %.6f %.6f %.6f\n", nx / length, ny / length, 1 / length);
      }
    }
  }
  for (long j = 0; j < h; ++j) {
    for (long i = 0; i < w; ++i) {
      long a = j * (w + 1) + i + 1, b = a + 1, c = a + w + 2, d = a + w + 1;
      if (quads) {
        std::fprintf(out, "f %ld %ld %ld %ld\n", a, b, c, d);
      } else {
        std::fprintf(out, "f %ld/%ld/%ld %ld/%ld/%ld %ld/%ld/%ld\n", a, a, a, b, b, b, c, c, c);
        std::fprintf(out, "f %ld/%ld/%ld %ld/%ld/%ld %ld/%ld/%ld\n", a, a, a, c, c, c, d, d, d);
      }
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
