#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objl/types.h"

namespace test {

// The content of a geometry file, decompressed with LZ4's safe decoder. Fails the running test
// when the layout or a block does not hold exactly its counts.
struct DecodedGeometry {
  std::vector<objl::Vertex> vertices;
  std::vector<uint32_t> indices;
};

DecodedGeometry decode_geometry(const std::string& bytes);

}  // namespace test
