// The slice geometry reader on arbitrary text, against the plain reading it stands for: fgets
// into a 4096-byte buffer and sscanf(" %f %f %f") / sscanf(" %u %u %u") per line. Same vertices
// and indices, bit for bit; an error exactly when a face line has fewer than three numbers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "entries/slice_geometry.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::vector<objl::Vertex> vertices;
  std::vector<uint32_t> indices;
  std::size_t bad_line = 0;
  if (size > 0) {
    std::FILE* in = fmemopen(const_cast<char*>(text), size, "rb");
    char line[4096];
    std::size_t number = 1;
    while (std::fgets(line, sizeof line, in)) {
      std::size_t length = std::strlen(line);
      // fgets stops at a newline: count lines by what was read up to it (a zero byte hides the
      // rest of the piece from the scan, not from the line count).
      long position = std::ftell(in);
      const char* p = line;
      while (*p == ' ' || *p == '\t')
        ++p;
      if (p[0] && (p[1] == ' ' || p[1] == '\t')) {
        if (p[0] == 'v') {
          float x = 0, y = 0, z = 0;
          std::sscanf(p + 1, " %f %f %f", &x, &y, &z);
          vertices.push_back({{x, y, z}, {}, {}});
        } else if (p[0] == 'f') {
          unsigned a, b, c;
          if (std::sscanf(p + 1, " %u %u %u", &a, &b, &c) != 3) {
            bad_line = number;
            break;
          }
          indices.insert(indices.end(), {a - 1, b - 1, c - 1});
        }
      }
      (void)length;
      if (position > 0 && text[position - 1] == '\n') ++number;
    }
    std::fclose(in);
  }
  try {
    kesp::SliceGeometry g = kesp::parse_slice_geometry(std::string_view(text, size), "g.txt");
    FUZZ_CHECK(bad_line == 0);
    FUZZ_CHECK(g.vertices.size() == vertices.size() && g.indices.size() == indices.size());
    FUZZ_CHECK(vertices.empty() || std::memcmp(g.vertices.data(), vertices.data(),
                                               vertices.size() * sizeof(objl::Vertex)) == 0);
    FUZZ_CHECK(indices.empty() ||
               std::memcmp(g.indices.data(), indices.data(), indices.size() * 4) == 0);
  } catch (const kesp::Error& error) {
    FUZZ_CHECK(bad_line != 0);
    FUZZ_CHECK(std::string(error.what()) ==
               "g.txt:" + std::to_string(bad_line) + ": face needs three vertex numbers");
  }
  return 0;
}
