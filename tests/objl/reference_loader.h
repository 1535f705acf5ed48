#pragma once

#include <string>
#include <vector>

#include "objl/types.h"

namespace reference {

// The OBJ loader written literally from its rules, slowly: a std::string per line, a split per
// field, strtof/strtol for numbers, the cubic ear clipping. The fast loader must give exactly the
// same meshes, lists and errors; differential tests compare the two.
struct Result {
  bool ok = false;
  std::vector<objl::Mesh> meshes;
  std::vector<objl::Vertex> vertices;
  std::vector<unsigned> indices;
  std::string error;  // "<line>: <reason>" for bad content, "" otherwise
};

Result load(const std::string& path);

// Ear clipping exactly as specified for the working list of input indices (no acceleration).
void triangulate(std::vector<unsigned>& out, const std::vector<objl::Vertex>& polygon);

}  // namespace reference
