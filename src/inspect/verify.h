#pragma once

#include <string>
#include <vector>

namespace kesp {

// Everything a viewer relies on, checked: the index decodes and matches its header; every geometry
// file exists, has the exact layout, decompresses to exactly its counts, holds whole triangles
// with indices in range and only finite numbers; every normal-mode series has all its copies.
// Returns one line per problem ("<file>: <what is wrong>"); none when everything holds.
std::vector<std::string> verify_workspace(const std::string& path);

}  // namespace kesp
