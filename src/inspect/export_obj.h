#pragma once

#include <string>

#include "inspect/workspace_reader.h"

namespace kesp {

// Writes the geometry of the entry `id` (the last model or series of that id) as the OBJ file
// `out` ("-": standard output): positions, texture coordinates, normals and faces, the faces
// winding as in the source. A model's colour goes to an MTL file beside `out` (its extension
// replaced by ".mtl"), named by the OBJ; with standard output there is none and `notes` says so.
// Throws kesp::Error naming what went wrong.
void export_obj(const Workspace& workspace, const std::string& id, const std::string& out,
                std::vector<std::string>& notes);

}  // namespace kesp
