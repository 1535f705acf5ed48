#pragma once

#include <string>
#include <vector>

#include "workspace/workspace_reader.h"

namespace kesp {

// A readable summary: title and counts, then one line per record group in index order. The long
// form adds, under each series, its components and slices.
std::string summary_text(const Workspace& workspace, bool long_form);

// The same summary as a JSON document.
std::string summary_json(const Workspace& workspace);

// Everything a viewer relies on, checked: the index decodes and matches its header; every geometry
// file exists, has the exact layout, decompresses to exactly its counts, holds whole triangles
// with indices in range and only finite numbers; every normal-mode series has all its copies.
// Returns one line per problem ("<file>: <what is wrong>"); none when everything holds.
std::vector<std::string> verify_workspace(const std::string& path);

// Writes the stored geometry of the entry `id` as an OBJ file (positions, texture coordinates,
// normals, faces). Returns "" or what went wrong.
std::string export_obj(const Workspace& workspace, const std::string& id, const std::string& out);

}  // namespace kesp
