#include "objl/model_mesh.h"

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "objl/chunk_join.h"
#include "objl/face.h"
#include "objl/line_reader.h"
#include "objl/obj_parser.h"
#include "text/escape.h"

namespace objl {
namespace {

// Receives the faces and mesh cuts of a one-pass reading and keeps the selected meshes. Every
// face is counted, so that the meshes are cut where LoadFile cuts them; faces after the first mesh
// are still read and checked when only the first is kept, but not stored. Materials reach no
// caller of it, so libraries are not read.
class ModelSink {
 public:
  ModelSink(ModelMesh& mesh, MeshSelection which) : mesh_(mesh), which_(which) {}

  bool wants_faces() const { return which_ == MeshSelection::all || mesh_.meshes == 0; }
  bool has_mesh() const { return vertices_ > 0 && indices_ > 0; }

  void add_face(const std::vector<Vertex>& face, std::vector<unsigned>& scratch) {
    skip_face(face.size());
    append_face(mesh_, face, scratch);
  }

  void skip_face(std::size_t corners) {
    ++mesh_.faces;
    vertices_ += corners;
    indices_ += face_index_count(corners);
  }

  void emit(const std::string&) {
    if (wants_faces()) {
      mesh_.stored_faces = mesh_.faces;
      stored_vertices_ = mesh_.vertices.size();
    }
    ++mesh_.meshes;
    vertices_ = indices_ = 0;
  }

  void load_materials(const std::string&) {}

  // Faces after the last cut that make no mesh (they have no triangles) are not stored.
  void finish(const std::vector<std::string>&) { mesh_.vertices.truncate(stored_vertices_); }

 private:
  ModelMesh& mesh_;
  const MeshSelection which_;
  uint64_t vertices_ = 0, indices_ = 0;  // of the mesh accumulated since the last cut
  std::size_t stored_vertices_ = 0;
};

// Why a file read to its end yields no mesh, with what it held that no mesh stores and that
// explains it (its faces of fewer than three vertices are what the reason says already, and a
// vertex colour explains nothing). A file without a face line (every face line either makes a
// triangle or is counted among the short ones) is told so: a point cloud, or positions alone.
std::string no_mesh_reason(const rules::Unstored& unstored) {
  std::string reason = unstored.faces == 0 && unstored.corners == 0
                           ? "it holds no faces ('f' lines)"
                           : "no face has three corners";
  rules::Unstored told = unstored;
  told.faces = told.colours = 0;
  const std::vector<std::string> texts = unstored_texts(told);
  for (std::size_t k = 0; k < texts.size(); ++k)
    reason += (k == 0 ? "; the file holds " : "; ") + texts[k];
  return reason;
}

}  // namespace

std::vector<std::string> unstored_texts(const rules::Unstored& unstored) {
  std::vector<std::string> texts;
  using kesp::text::first_place;
  if (const uint64_t n = unstored.corners; n > 0) {
    texts.push_back(kesp::counted(n, "corner", "corners") +
                    " of more than three '/'-separated parts" +
                    first_place(n, unstored.corner_line, &unstored.corner) +
                    (n == 1 ? "it names no vertex and is left out of its face"
                            : "they name no vertex and are left out of their faces"));
  }
  if (const uint64_t n = unstored.faces; n > 0) {
    texts.push_back(kesp::counted(n, "face", "faces") + " of fewer than three vertices" +
                    first_place(n, unstored.face_line) +
                    (n == 1 ? "it makes no triangle" : "they make no triangle"));
  }
  if (const uint64_t n = unstored.colours; n > 0) {
    texts.push_back(kesp::counted(n, "position", "positions") + " with a vertex colour" +
                    first_place(n, unstored.colour_line) +
                    "a model is shown in its entry's one colour (r, g, b, a)");
  }
  if (const uint64_t n = unstored.elements; n > 0) {
    texts.push_back(
        kesp::counted(n, "element", "elements") + " of lines, points, curves or surfaces" +
        first_place(n, unstored.element_line, &unstored.element) + "a model stores faces only");
  }
  return texts;
}

bool LoadModelMesh(const std::string& path, MeshSelection which, ModelMesh& mesh,
                   std::string& reason, std::size_t chunk_size, kesp::PageReuse* reuse,
                   kesp::Reporter::Meter* meter, SeenBytes* seen, VertexFollower* follower,
                   PieceHashes* pieces) {
  mesh = ModelMesh();
  if (!algorithm::ends_with(path, ".obj")) {
    reason = "the path does not end in \".obj\"";
    // "MODEL.OBJ", as some exporters name their files: the ending is matched exactly.
    const std::size_t n = path.size();
    if (n >= 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 'o' &&
        (path[n - 2] | 0x20) == 'b' && (path[n - 1] | 0x20) == 'j') {
      reason +=
          " (the ending is matched in lower case: rename the file, or link it under a name "
          "ending in \".obj\")";
    }
    return false;
  }
  // A large file is read by all threads; the reader of the one pass is opened first, for the
  // file's size (a small model's file is looked at once).
  std::optional<LineReader> reader(std::in_place);
  bool opened = reader->open(path);
  if (opened && reader->file_size() / 2 >= chunk_size) {
    const uint64_t size = reader->file_size();
    reader.reset();  // its buffer, and its descriptor, are not needed
    switch (chunked::load_model_mesh(path, size, which, mesh, chunk_size, reuse, meter, follower,
                                     pieces)) {
      case chunked::Outcome::mesh:
        return true;
      case chunked::Outcome::no_mesh: {
        reason = no_mesh_reason(mesh.unstored);
        rules::Unstored unstored = std::move(mesh.unstored);
        mesh = ModelMesh();
        mesh.unstored = std::move(unstored);
        return false;
      }
      case chunked::Outcome::fallback:
        mesh = ModelMesh();  // read it again in one pass, which reports what went wrong
        break;
    }
    reader.emplace();
    opened = reader->open(path);
  }
  if (!opened) {
    if (reader->not_regular()) throw kesp::Error(path, "is not a regular file");
    reason = "it cannot be opened: " + reader->error();
    return false;
  }
  if (seen) reader->observe(seen->see, seen->context);
  ModelSink sink(mesh, which);
  ObjParser<ModelSink> parser(sink, path, *reader, reuse, meter);
  const bool complete = parser.run();
  if (!complete || mesh.meshes == 0) {
    reason = complete ? no_mesh_reason(parser.unstored()) : "it cannot be read: " + reader->error();
    mesh = ModelMesh();
    mesh.unstored = parser.unstored();
    return false;
  }
  mesh.unstored = parser.unstored();
  if (seen) seen->whole = true;
  return true;
}

}  // namespace objl
