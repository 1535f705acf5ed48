#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objl/types.h"

namespace kesp {

// The frame of a geometry file: its counts and block sizes, read without decompressing.
struct GeometryInfo {
  uint32_t vertex_count = 0;
  uint32_t index_count = 0;
  int32_t vertex_block = 0;
  int32_t index_block = 0;
  uint64_t file_size = 0;
};

// A geometry file decompressed.
struct Geometry {
  GeometryInfo info;
  std::vector<objl::Vertex> vertices;
  std::vector<uint32_t> indices;
};

// Reads the frame of the geometry file at `path` (its counts and block sizes, a few bytes).
// Throws kesp::Error naming the file as `name` with what is wrong ("missing", "12 bytes, ...").
GeometryInfo read_geometry_info(const std::string& path, const std::string& name);

// What is wrong with decoded geometry, at most one line for each rule: the indices are not whole
// triangles, an index is past the vertices (the first such), a vertex holds a number that is not
// finite (the first such). Empty when it is sound.
std::vector<std::string> geometry_problems(const Geometry& geometry);

// Reads and decompresses a whole geometry file with LZ4's safe decoder. Throws kesp::Error naming
// the file as `name` with the first thing that is wrong with its layout or blocks; sizes are
// checked before any allocation.
Geometry read_geometry(const std::string& path, const std::string& name);

}  // namespace kesp
