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

// Reads the frame; returns "" or what is wrong ("missing", "12 bytes, ...").
std::string read_geometry_info(const std::string& path, GeometryInfo& info);

// Reads and decompresses a whole geometry file with LZ4's safe decoder. Returns "" or the first
// thing that is wrong with the file's layout or blocks; sizes are checked before any allocation.
std::string read_geometry(const std::string& path, GeometryInfo& info,
                          std::vector<objl::Vertex>& vertices, std::vector<uint32_t>& indices);

}  // namespace kesp
