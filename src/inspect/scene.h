#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/workspace_reader.h"
#include "objl/types.h"

namespace kesp {

// A geometry file decoded for showing: the triangles wind as in the source (a model's stored
// index list is reversed for the viewer, so it is reversed back; a series' is stored as read).
struct SceneMesh {
  std::string file;  // relative to the workspace: "geo/<id>.kgeo"
  std::vector<objl::Vertex> vertices;
  std::vector<uint32_t> indices;
  uint64_t stored_triangles = 0;  // before any simplification
};

// One record group of the index, in index order.
struct SceneEntry {
  char kind = 0;  // 'G', 'P', 'S'
  std::string id;
  bool visible = false;
  float colour[4] = {0, 0, 0, 1};  // a model's r, g, b, a as stored
  float point[4] = {0, 0, 0, 0};   // a point's x, y, z and radius
  int mesh = -1;                   // into Scene::meshes; -1 for points and empty geometry
};

struct Scene {
  std::string title;
  std::vector<SceneEntry> entries;
  std::vector<SceneMesh> meshes;
  std::vector<std::string> notes;  // what was left out or changed, one sentence each
};

// The entries of `workspace` (all, or those whose id is in `ids`, in index order) with their
// geometry. Entries that share a geometry file share its mesh. Throws kesp::Error naming the id
// that no entry has, or the geometry file that cannot be read or is not sound (see
// geometry_problems: whole triangles, indices within the vertices, finite numbers).
Scene load_scene(const Workspace& workspace, const std::vector<std::string>& ids);

// The triangles of all meshes the entries use.
uint64_t scene_triangles(const Scene& scene);

// Why a view that starts from the entries' visible flags (the page, its picture) shows none of
// them, as "nothing is shown: <counts>": each is stored as not visible, or is a model stored fully
// transparent (a = 0), a point of radius 0 or a geometry without triangles. "" when some entry
// can be seen, or there is none.
std::string nothing_shown(const Scene& scene);

}  // namespace kesp
