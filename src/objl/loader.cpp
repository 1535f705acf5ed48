/*
 * Reads an OBJ file in one pass and fills the loader's public lists. LoadFile checks and opens the
 * path, then runs ObjParser, which calls back into AllMeshes for the faces, cuts and library lines
 * it meets. A face is stored twice, in the mesh being accumulated and in the loader-wide lists; a
 * cut moves the accumulated arrays into a new Mesh. Materials are paired with meshes only once the
 * whole file is read.
 */
#include "objl/loader.h"

#include <utility>

#include "objl/line_reader.h"
#include "objl/obj_parser.h"
#include "objl/triangulate.h"

namespace objl {
namespace {

// Receives the faces and mesh cuts of LoadFile: every mesh and the loader-wide lists.
class AllMeshes {
 public:
  explicit AllMeshes(Loader& loader) : loader_(loader) {}

  bool wants_faces() const { return true; }
  void skip_face(std::size_t) {}
  bool has_mesh() const { return !indices_.empty() && !vertices_.empty(); }

  void add_face(const std::vector<Vertex>& face, std::vector<unsigned>& local) {
    const std::size_t n = face.size();
    vertices_.insert(vertices_.end(), face.begin(), face.end());
    loader_.loaded_vertices.insert(loader_.loaded_vertices.end(), face.begin(), face.end());
    // VertexTriangluation appends, and the parser hands over the same scratch vector for each
    // face, so the previous face's indices must go first.
    local.clear();
    loader_.VertexTriangluation(local, face);
    // Local indices count from the face's first corner, so each list needs its own base. With 4
    // vertices in the mesh and 10 in the loader, a quad makes them 8 and 14; the bases are 4 and
    // 10, and local index 2 becomes 6 and 12.
    const unsigned mesh_base = static_cast<unsigned>(vertices_.size() - n);
    const unsigned loader_base = static_cast<unsigned>(loader_.loaded_vertices.size() - n);
    for (unsigned k : local) {
      indices_.push_back(mesh_base + k);
      loader_.loaded_indices.push_back(loader_base + k);
    }
  }

  void emit(std::string name) {
    Mesh& mesh = loader_.loaded_meshes.emplace_back();
    mesh.name = std::move(name);
    mesh.vertices = std::move(vertices_);
    mesh.indices = std::move(indices_);
    // A moved-from vector has no guaranteed content; clearing makes has_mesh() false until new
    // faces arrive.
    vertices_.clear();
    indices_.clear();
  }

  void load_materials(const std::string& path) { loader_.LoadMaterials(path); }

  // The i-th usemtl name goes to the i-th mesh: the first material of that name, if any.
  void finish(const std::vector<std::string>& material_names) {
    std::vector<Mesh>& meshes = loader_.loaded_meshes;
    for (std::size_t i = 0; i < material_names.size() && i < meshes.size(); ++i) {
      for (const Material& material : loader_.loaded_materials) {
        if (material.name == material_names[i]) {
          meshes[i].material = material;
          break;
        }
      }
    }
  }

 private:
  Loader& loader_;
  std::vector<Vertex> vertices_;
  std::vector<unsigned> indices_;
};

}  // namespace

bool Loader::LoadFile(std::string path) {
  load_error.clear();
  if (!algorithm::ends_with(path, ".obj")) {
    load_error = "the path does not end in \".obj\"";
    return false;
  }
  LineReader reader;
  if (!reader.open(path)) {
    if (reader.not_regular()) throw kesp::Error(path, "is not a regular file");
    load_error = "it cannot be opened: " + reader.error();
    return false;
  }
  // A failed load leaves no partial geometry.
  auto clear = [this] {
    loaded_meshes.clear();
    loaded_vertices.clear();
    loaded_indices.clear();
  };
  // Materials stay, so finish() can also match names from earlier loads.
  clear();
  bool complete = false;
  try {
    AllMeshes sink(*this);
    complete = ObjParser<AllMeshes>(sink, path, reader, nullptr).run();
  } catch (...) {
    clear();
    throw;
  }
  if (!complete) {
    clear();
    load_error = "it cannot be read: " + reader.error();
    return false;
  }
  // Vertices that never formed a mesh still count as something read. A readable file without any
  // returns false with load_error empty.
  return !loaded_meshes.empty() || !loaded_vertices.empty() || !loaded_indices.empty();
}

void Loader::VertexTriangluation(std::vector<unsigned>& out, const std::vector<Vertex>& polygon) {
  triangulate(polygon, out);
}

}  // namespace objl
