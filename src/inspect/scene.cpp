/*
 * Gathers the chosen index entries and their decoded geometry into a Scene, and answers two
 * questions about one. load_scene walks the groups twice: first to learn which kind wrote each
 * geometry file, then to build the entries and read each file once. Entries refer to meshes by
 * position in Scene::meshes, so that order must stay as it is once entries are made. The other two
 * functions read the meshes as they stand, so simplification changes their answers.
 */
#include "inspect/scene.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/error.h"
#include "inspect/geometry_reader.h"
#include "text/escape.h"

namespace kesp {

Scene load_scene(const Workspace& workspace, const std::vector<std::string>& ids) {
  const IndexContents& contents = workspace.contents;
  Scene scene;
  scene.title = fixed_text(contents.header.title);
  const std::set<std::string> wanted(ids.begin(), ids.end());
  std::set<std::string> found;

  // The last entry that names a geometry file wrote it; its kind says how it winds.
  std::map<std::string, char> writer;
  // Covers entries that were not asked for as well: one of them may be the last writer of a file
  // that a wanted entry shares. If a model and then a series name one file, the series counts, and
  // the list is not reversed for either.
  for (const IndexGroup& group : contents.groups) {
    if (group.kind != 'P') writer[fixed_text(group.geometry_path())] = group.kind;
  }
  std::map<std::string, int> mesh_of;
  for (const IndexGroup& group : contents.groups) {
    SceneEntry entry;
    entry.kind = group.kind;
    entry.id = fixed_text(group.id());
    // An empty set means that no choice was made. An id that several entries carry selects all of
    // them.
    if (!wanted.empty() && !wanted.count(entry.id)) continue;
    found.insert(entry.id);
    if (group.kind == 'P') {
      entry.visible = group.poi.visible != 0;
      const float point[4] = {group.poi.x, group.poi.y, group.poi.z, group.poi.r};
      std::copy(point, point + 4, entry.point);
      scene.entries.push_back(entry);
      continue;
    }
    if (group.kind == 'G') {
      entry.visible = group.geo.visible != 0;
      const float colour[4] = {group.geo.r, group.geo.g, group.geo.b, group.geo.a};
      std::copy(colour, colour + 4, entry.colour);
    } else {
      entry.visible = group.sli.visible != 0;
    }
    const std::string file = fixed_text(group.geometry_path());
    auto known = mesh_of.find(file);
    if (known == mesh_of.end()) {
      const std::string path = workspace_file(workspace, file);
      // (The index names the file: its name is told with its control characters escaped.)
      const std::string name = text::escaped(path);
      Geometry geometry = read_geometry(path, name);
      const std::vector<std::string> problems = geometry_problems(geometry);
      if (!problems.empty()) throw Error(name, problems.front());
      SceneMesh mesh;
      mesh.file = file;
      mesh.vertices = std::move(geometry.vertices);
      mesh.indices = std::move(geometry.indices);
      // Reversing the whole list flips every triangle and also their order: 0 1 2 3 4 5 becomes 5
      // 4 3 2 1 0.
      if (writer[file] == 'G') std::reverse(mesh.indices.begin(), mesh.indices.end());
      mesh.stored_triangles = mesh.indices.size() / 3;
      // Must come before the push_back: the size at this moment is the position the new mesh will
      // take.
      known = mesh_of.emplace(file, int(scene.meshes.size())).first;
      scene.meshes.push_back(std::move(mesh));
    }
    entry.mesh = known->second;
    scene.entries.push_back(entry);
  }
  for (const std::string& id : wanted) {
    if (!found.count(id)) throw Error(workspace.path, "no entry has the id '" + id + "'");
  }
  return scene;
}

// Counts a mesh once however many entries share it.
uint64_t scene_triangles(const Scene& scene) {
  uint64_t triangles = 0;
  for (const SceneMesh& mesh : scene.meshes)
    triangles += mesh.indices.size() / 3;
  return triangles;
}

std::string nothing_shown(const Scene& scene) {
  std::size_t hidden = 0, transparent = 0, empty = 0;
  for (const SceneEntry& entry : scene.entries) {
    // Each entry is counted under the first reason that applies. The negated comparisons make a
    // NaN alpha or radius count as not seen, and mesh < 0 is tested before it could be used as a
    // position.
    if (!entry.visible) {
      ++hidden;
    } else if (entry.kind == 'G' && !(entry.colour[3] > 0)) {
      ++transparent;
    } else if (entry.kind == 'P' ? !(entry.point[3] > 0)
                                 : entry.mesh < 0 || scene.meshes[entry.mesh].indices.empty()) {
      ++empty;
    } else {
      return "";  // this one is seen
    }
  }
  if (scene.entries.empty()) return "";
  std::string why;
  // Skips zero counts and puts commas between the rest, so 2 hidden and 1 transparent give "2
  // entries stored as not visible, 1 model stored fully transparent (a = 0)".
  auto add = [&why](std::size_t count, const char* one, const char* many) {
    if (count == 0) return;
    why += (why.empty() ? "" : ", ") + std::to_string(count) + " " + (count == 1 ? one : many);
  };
  add(hidden, "entry stored as not visible", "entries stored as not visible");
  add(transparent, "model stored fully transparent (a = 0)",
      "models stored fully transparent (a = 0)");
  add(empty, "entry with nothing to draw (a point of radius 0, no triangles)",
      "entries with nothing to draw (points of radius 0, no triangles)");
  return "nothing is shown: " + why;
}

}  // namespace kesp
