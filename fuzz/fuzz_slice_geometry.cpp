// The slice geometry reader on arbitrary text, against the plain reading it stands for: each line
// (whatever its length) read whole and scanned with sscanf(" %f %f %f") / sscanf(" %u %u %u").
// Same vertices and indices, bit for bit; an error exactly when a face line has fewer than three
// numbers or, once every vertex is read, names a vertex the text does not have; the same whether
// the text is read in one block or in small ones, with the same notes.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "entries/slice_geometry.h"
#include "fuzz/fuzz_support.h"
#include "text/escape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<objl::Vertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<std::pair<std::size_t, std::string>> faces;  // line number, the face as it stands
  std::size_t bad_line = 0;
  std::size_t number = 1;
  for (std::size_t start = 0; start < text.size() && bad_line == 0; ++number) {
    std::size_t stop = text.find('\n', start);
    stop = stop == std::string::npos ? text.size() : stop + 1;
    const std::string line = text.substr(start, stop - start);
    start = stop;
    const char* p = line.c_str();  // the scan sees the line up to its first zero byte
    while (*p == ' ' || *p == '\t')
      ++p;
    if (!p[0] || (p[1] != ' ' && p[1] != '\t')) continue;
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
      std::string face = line.substr(static_cast<std::size_t>(p - line.c_str()));
      while (!face.empty() && (face.back() == ' ' || (face.back() >= '\t' && face.back() <= '\r')))
        face.pop_back();
      faces.push_back({number, face});
    }
  }
  std::string outside;
  if (bad_line == 0) {
    for (std::size_t i = 0; i < indices.size(); ++i) {
      if (indices[i] < vertices.size()) continue;
      const auto& [line, face] = faces[i / 3];
      outside = "g.txt:" + std::to_string(line) + ": face '" + kesp::text::escaped(face) +
                "' names a vertex the text does not have (it has " +
                std::to_string(vertices.size()) + ", numbered from 1)";
      break;
    }
  }
  // Read whole and in small blocks side by side: the same result however the lines fall, and the
  // same notes of what was read in part or passed over.
  std::vector<std::string> first_notes;
  bool noted = false;
  for (std::size_t block : {std::size_t{0}, 1 + size % 64}) {
    try {
      kesp::SliceGeometry g = kesp::parse_slice_geometry(text, "g.txt", block);
      const std::vector<std::string> notes = kesp::note_texts(g.notes);
      FUZZ_CHECK(!noted || notes == first_notes);
      first_notes = notes;
      noted = true;
      FUZZ_CHECK(bad_line == 0 && outside.empty());
      FUZZ_CHECK(g.vertices.size() == vertices.size() && g.indices.size() == indices.size());
      FUZZ_CHECK(vertices.empty() || std::memcmp(g.vertices.data(), vertices.data(),
                                                 vertices.size() * sizeof(objl::Vertex)) == 0);
      FUZZ_CHECK(indices.empty() ||
                 std::memcmp(g.indices.data(), indices.data(), indices.size() * 4) == 0);
    } catch (const kesp::Error& error) {
      if (bad_line != 0) {
        FUZZ_CHECK(std::string(error.what()) ==
                   "g.txt:" + std::to_string(bad_line) + ": face needs three vertex numbers");
      } else {
        FUZZ_CHECK(!outside.empty());
        FUZZ_CHECK(std::string(error.what()) == outside);
      }
    }
  }
  return 0;
}
