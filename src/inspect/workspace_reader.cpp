#include "inspect/workspace_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "base/error.h"
#include "inspect/geometry_reader.h"
#include "inspect/index_kinds.h"

namespace kesp {

std::string workspace_file(const Workspace& workspace, std::string_view relative) {
  return workspace.path + "/" + std::string(relative);
}

Workspace open_workspace(const std::string& path) {
  Workspace workspace;
  workspace.path = path;
  // (The bytes go once they are decoded: the groups hold what they say.)
  std::string bytes;
  try {
    bytes = read_file_bytes(path + "/index.kidx");
  } catch (const Error& error) {
    throw Error("index.kidx", "cannot be read: " + error.reason());
  }
  workspace.finished = bytes.size() >= sizeof(index_header) &&
                       std::any_of(bytes.begin(), bytes.begin() + sizeof(index_header),
                                   [](char c) { return c != 0; });
  // A series in normal mode has a copy directory; a series' geometry has only zero normals and
  // texture coordinates, where a model's normals have a direction.
  std::unordered_map<std::string, int> known;
  auto evidence = [&](std::string_view id) {
    auto found = known.find(std::string(id));
    if (found != known.end()) return found->second;
    int says = 0;
    struct stat info;
    if (stat((path + "/sli/" + std::string(id)).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      says = 1;
    } else {
      const std::string relative = "geo/" + std::string(id) + ".kgeo";
      const std::string file = path + "/" + relative;
      if (stat(file.c_str(), &info) == 0 && info.st_size <= (64 << 20)) {
        try {
          Geometry geometry = read_geometry(file, relative);
          const bool flat = std::all_of(
              geometry.vertices.begin(), geometry.vertices.end(), [](const objl::Vertex& v) {
                return v.normal == objl::Vector3{} && v.texcoord == objl::Vector2{};
              });
          if (!geometry.vertices.empty()) says = flat ? 1 : -1;
        } catch (const Error&) {
          // A damaged geometry file tells nothing.
        }
      }
    }
    known.emplace(std::string(id), says);
    return says;
  };
  try {
    workspace.kinds = infer_kinds(bytes, evidence);
    workspace.contents = parse_index(bytes, workspace.kinds);
  } catch (const Error& error) {
    throw Error("index.kidx", error.what());
  }
  return workspace;
}

}  // namespace kesp
