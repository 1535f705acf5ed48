#include "objl/first_mesh.h"

#include <sys/stat.h>

#include "objl/chunk_join.h"
#include "objl/face.h"
#include "objl/line_reader.h"
#include "objl/obj_parser.h"

namespace objl {
namespace {

// Receives the faces of the first mesh only; after it is cut, faces are still read (and checked)
// but not kept. Materials reach no caller of it, so libraries are not read.
class OnlyFirstMesh {
 public:
  explicit OnlyFirstMesh(FirstMesh& mesh) : mesh_(mesh) {}

  bool collecting() const { return !done_; }
  bool has_mesh() const { return !mesh_.indices.empty() && !mesh_.vertices.empty(); }

  void add_face(const std::vector<Vertex>& face, std::vector<unsigned>& local) {
    append_face(mesh_, face, local);
  }

  void emit(const std::string&) { done_ = true; }
  void load_materials(const std::string&) {}
  void finish(const std::vector<std::string>&) {}
  bool emitted() const { return done_; }

 private:
  FirstMesh& mesh_;
  bool done_ = false;
};

}  // namespace

bool LoadFirstMesh(const std::string& path, FirstMesh& mesh, std::string& reason,
                   std::size_t chunk_size, kesp::PageReuse* reuse) {
  mesh = FirstMesh();
  if (!algorithm::ends_with(path, ".obj")) {
    reason = "the path does not end in \".obj\"";
    return false;
  }
  // A large file is read by all threads; the reader of the one pass (and its buffer) is only made
  // when that cannot be done.
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<uint64_t>(info.st_size) / 2 >= chunk_size) {
    switch (chunked::load_first_mesh(path, static_cast<uint64_t>(info.st_size), mesh, chunk_size,
                                     reuse)) {
      case chunked::Outcome::mesh:
        return true;
      case chunked::Outcome::no_mesh:
        reason = "no face has three corners";
        mesh = FirstMesh();
        return false;
      case chunked::Outcome::fallback:
        mesh = FirstMesh();  // read it again in one pass, which reports what went wrong
        break;
    }
  }
  LineReader reader;
  if (!reader.open(path)) {
    reason = "it cannot be opened: " + reader.error();
    return false;
  }
  OnlyFirstMesh sink(mesh);
  bool complete = ObjParser<OnlyFirstMesh>(sink, path, reader, reuse).run();
  if (!complete || !sink.emitted()) {
    reason = complete ? "no face has three corners" : "it cannot be read: " + reader.error();
    mesh = FirstMesh();
    return false;
  }
  return true;
}

}  // namespace objl
