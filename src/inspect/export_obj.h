#pragma once

#include <string>

#include "inspect/workspace_reader.h"

namespace kesp {

// Writes the stored geometry of the entry `id` (the last model or series of that id) as an OBJ
// file: positions, texture coordinates, normals, faces. Throws kesp::Error naming what went wrong.
void export_obj(const Workspace& workspace, const std::string& id, const std::string& out);

}  // namespace kesp
