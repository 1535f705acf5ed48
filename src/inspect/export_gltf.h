#pragma once

#include <ostream>
#include <string>

#include "inspect/scene.h"

namespace kesp {

// The scene as a binary glTF 2.0 file (GLB): one node per entry, named by its id, in index order;
// a mesh per geometry file (positions; normals when every one is unit length, turned round when
// most point against the triangles' counter-clockwise side, as the loader generates them; texture
// coordinates, v flipped to glTF's top-left origin, when any is not zero; 32-bit indices), a
// material per model from its colour (alpha blending when a < 1), one shared octahedron for the
// points, placed and scaled by each point's position and radius. Every node carries in `extras`
// its kind ("GEO", "POI", "SLI"), its visible flag, and for meshes the triangle counts stored and
// shown. What cannot be shown as stored is added to `scene.notes`.
std::string gltf_binary(Scene& scene);

// The same, written to `stream` as it is made (no copy of the whole file in memory). Throws
// kesp::Error when the writer fails; the caller checks the stream.
void write_gltf(Scene& scene, std::ostream& stream);

// Writes the scene's glTF to the file `out`, or to standard output when `out` is "-". A file that
// cannot be written whole is removed. Throws kesp::Error naming the file.
void export_gltf(Scene& scene, const std::string& out);

// Writes `bytes` to the file `out`, or to standard output when `out` is "-". Throws kesp::Error.
void write_output(const std::string& out, const std::string& bytes);

}  // namespace kesp
