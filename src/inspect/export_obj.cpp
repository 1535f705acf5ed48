#include "inspect/export_obj.h"

#include <cstdio>

#include "base/error.h"
#include "inspect/geometry_reader.h"

namespace kesp {

void export_obj(const Workspace& workspace, const std::string& id, const std::string& out) {
  // Later entries with the same id wrote the geometry file last.
  const IndexGroup* found = nullptr;
  for (const IndexGroup& group : workspace.contents.groups) {
    if (group.kind != 'P' && fixed_text_view(group.id()) == id) found = &group;
  }
  if (!found) {
    throw Error(workspace.path, "no model or series entry has the id '" + id + "'");
  }
  const std::string relative = fixed_text(found->geometry_path());
  const std::string stored = workspace_file(workspace, relative);
  const Geometry geometry = read_geometry(stored, stored);
  const std::vector<objl::Vertex>& vertices = geometry.vertices;
  const std::vector<uint32_t>& indices = geometry.indices;
  if (indices.size() % 3 != 0) throw Error(stored, "the indices are not whole triangles");
  for (uint32_t index : indices) {
    if (index >= vertices.size()) throw Error(stored, "an index is past the vertices");
  }
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (!file) throw Error("cannot create '" + out + "': " + errno_text());
  std::fprintf(file, "# %s of workspace %s, written by kesp_inspect\no %s\n", relative.c_str(),
               workspace.path.c_str(), id.c_str());
  for (const objl::Vertex& v : vertices) {
    std::fprintf(file, "v %.9g %.9g %.9g\nvt %.9g %.9g\nvn %.9g %.9g %.9g\n", v.position.x,
                 v.position.y, v.position.z, v.texcoord.x, v.texcoord.y, v.normal.x, v.normal.y,
                 v.normal.z);
  }
  for (std::size_t t = 0; t < indices.size(); t += 3) {
    unsigned a = indices[t] + 1, b = indices[t + 1] + 1, c = indices[t + 2] + 1;
    std::fprintf(file, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
  }
  if (std::ferror(file) | (std::fclose(file) != 0)) {
    throw Error("cannot write '" + out + "': " + errno_text());
  }
}

}  // namespace kesp
