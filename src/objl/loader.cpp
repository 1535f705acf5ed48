#include "objl/loader.h"

#include <sys/stat.h>

#include <array>
#include <utility>

#include "objl/face.h"
#include "objl/line_reader.h"
#include "objl/obj_syntax.h"
#include "objl/split_load.h"

namespace objl {
namespace {

using algorithm::Conversion;

// Receives the faces and mesh cuts of LoadFile: every mesh and the loader-wide lists.
class AllMeshes {
 public:
  explicit AllMeshes(Loader& loader) : loader_(loader) {}

  bool collecting() const { return true; }
  bool has_mesh() const { return !indices_.empty() && !vertices_.empty(); }

  void add_face(const std::vector<Vertex>& face, std::vector<unsigned>& local) {
    const std::size_t n = face.size();
    vertices_.insert(vertices_.end(), face.begin(), face.end());
    loader_.loaded_vertices.insert(loader_.loaded_vertices.end(), face.begin(), face.end());
    local.clear();
    loader_.VertexTriangluation(local, face);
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

// Receives the faces of the first mesh only; after it is cut, faces are still read (and checked)
// but not kept. Materials reach no caller of it, so libraries are not read.
class OnlyFirstMesh {
 public:
  OnlyFirstMesh(Loader& loader, FirstMesh& mesh) : loader_(loader), mesh_(mesh) {}

  bool collecting() const { return !done_; }
  bool has_mesh() const { return !mesh_.indices.empty() && !mesh_.vertices.empty(); }

  void add_face(const std::vector<Vertex>& face, std::vector<unsigned>& local) {
    append_face(loader_, mesh_, face, local);
  }

  void emit(const std::string&) { done_ = true; }
  void load_materials(const std::string&) {}
  void finish(const std::vector<std::string>&) {}
  bool emitted() const { return done_; }

 private:
  Loader& loader_;
  FirstMesh& mesh_;
  bool done_ = false;
};

// The statements of an OBJ file, in file order, handed to a sink.
template <typename Sink>
class ObjParser {
 public:
  ObjParser(Sink& sink, const std::string& path, LineReader& reader)
      : sink_(sink), path_(path), reader_(reader) {}

  // Reads the whole file; false when reading fails part way.
  bool run() {
    std::string_view line;
    while (reader_.next(line))
      statement(line);
    if (!reader_.error().empty()) return false;
    if (sink_.has_mesh()) sink_.emit(mesh_name_);
    sink_.finish(material_names_);
    return true;
  }

 private:
  [[noreturn]] void fail(const std::string& reason) const {
    throw ParseError(path_ + ":" + std::to_string(reader_.line_number()) + ": " + reason);
  }

  void statement(std::string_view line) {
    std::string_view token;
    switch (syntax::classify(line, token)) {
      case syntax::Kind::named_boundary:
        boundary(line, true);
        break;
      case syntax::Kind::boundary:
        boundary(line, false);
        break;
      case syntax::Kind::face:
        face(algorithm::tail_of(line));
        break;
      case syntax::Kind::position: {
        float* xyz = positions_.reserve_more(1)->data();
        numbers(line, token, xyz, 3, 3);
        positions_.commit(1);
        break;
      }
      case syntax::Kind::texcoord: {
        float* uv = texcoords_.reserve_more(1)->data();
        uv[1] = 0;
        numbers(line, token, uv, 1, 2);
        texcoords_.commit(1);
        break;
      }
      case syntax::Kind::normal: {
        float* xyz = normals_.reserve_more(1)->data();
        numbers(line, token, xyz, 3, 3);
        normals_.commit(1);
        break;
      }
      case syntax::Kind::usemtl:
        material_names_.emplace_back(algorithm::tail_of(line));
        if (sink_.has_mesh()) sink_.emit(mesh_name_ + "_2");
        break;
      case syntax::Kind::mtllib: {
        std::string prefix = path_.substr(0, path_.rfind('/') + 1);
        sink_.load_materials(prefix + std::string(algorithm::tail_of(line)));
        break;
      }
      case syntax::Kind::other:
        break;
    }
  }

  // An object or group line closes the accumulated mesh if it has vertices and indices. Before
  // the first such line, faces accumulate under the name that line gives.
  void boundary(std::string_view line, bool named) {
    std::string_view tail = algorithm::tail_of(line);
    if (!group_started_) {
      group_started_ = true;
      mesh_name_ = named ? std::string(tail) : "unnamed";
    } else if (sink_.has_mesh()) {
      sink_.emit(mesh_name_);
      mesh_name_ = tail;
    } else {
      mesh_name_ = named ? std::string(tail) : "unnamed";
    }
  }

  // Reads between `least` and `most` numbers of a v, vt or vn line; any run of spaces and tabs
  // separates them. Numbers after `most` are ignored.
  void numbers(std::string_view line, std::string_view what, float* out, int least, int most) {
    std::string_view bad;
    Conversion failure;
    int count = syntax::read_numbers(syntax::after_token(line, what), out, most, bad, failure);
    if (failure != Conversion::ok) number_error(bad, failure);
    if (count < least) {
      fail("a '" + std::string(what) + "' line needs " +
           (least == 1 ? "a number" : "three numbers"));
    }
  }

  [[noreturn]] void number_error(std::string_view text, Conversion conversion) const {
    fail("'" + std::string(text) + "' " +
         (conversion == Conversion::no_number ? "is not a number"
                                              : "is out of single-precision range"));
  }

  template <typename T>
  const T& element(const PodArray<T>& list, std::string_view index, std::string_view corner,
                   const char* what) const {
    const char* reason = nullptr;
    int64_t position = algorithm::element_position(list.size(), index, &reason);
    if (position < 0) {
      fail("face corner '" + std::string(corner) + "': " + what + " index '" + std::string(index) +
           "' " + reason + " (" + std::to_string(list.size()) + " read so far)");
    }
    return list[static_cast<std::size_t>(position)];
  }

  void corner_vertex(std::string_view corner, bool& lacks_normals) {
    std::string_view parts[3];
    int count = syntax::split_corner(corner, parts);
    if (count == 0 || count > 3) return;
    Vertex vertex;
    const std::array<float, 3>& p = element(positions_, parts[0], corner, "position");
    vertex.position = {p[0], p[1], p[2]};
    if (count == 2 || (count == 3 && !parts[1].empty())) {
      const std::array<float, 2>& uv = element(texcoords_, parts[1], corner, "texture coordinate");
      vertex.texcoord = {uv[0], uv[1]};
    }
    if (count == 3) {
      const std::array<float, 3>& n = element(normals_, parts[2], corner, "normal");
      vertex.normal = {n[0], n[1], n[2]};
    } else {
      lacks_normals = true;
    }
    face_.push_back(vertex);
  }

  void face(std::string_view corners) {
    face_.clear();
    bool lacks_normals = false;
    syntax::for_each_corner(corners,
                            [&](std::string_view corner) { corner_vertex(corner, lacks_normals); });
    if (!sink_.collecting()) return;
    if (lacks_normals) give_face_normal(face_.data(), face_.size());
    sink_.add_face(face_, local_indices_);
  }

  Sink& sink_;
  const std::string& path_;
  LineReader& reader_;
  PodArray<std::array<float, 3>> positions_;
  PodArray<std::array<float, 2>> texcoords_;
  PodArray<std::array<float, 3>> normals_;
  std::string mesh_name_;
  bool group_started_ = false;
  std::vector<std::string> material_names_;
  std::vector<Vertex> face_;
  std::vector<unsigned> local_indices_;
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
    load_error = "it cannot be opened: " + reader.error();
    return false;
  }
  // A failed load leaves no partial geometry.
  auto clear = [this] {
    loaded_meshes.clear();
    loaded_vertices.clear();
    loaded_indices.clear();
  };
  clear();
  bool complete = false;
  try {
    AllMeshes sink(*this);
    complete = ObjParser<AllMeshes>(sink, path, reader).run();
  } catch (...) {
    clear();
    throw;
  }
  if (!complete) {
    clear();
    load_error = "it cannot be read: " + reader.error();
    return false;
  }
  return !loaded_meshes.empty() || !loaded_vertices.empty() || !loaded_indices.empty();
}

bool LoadFirstMesh(const std::string& path, FirstMesh& mesh, std::string& reason,
                   std::size_t chunk_size) {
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
    switch (detail::load_first_mesh_split(path, static_cast<uint64_t>(info.st_size), mesh,
                                          chunk_size)) {
      case detail::SplitOutcome::mesh:
        return true;
      case detail::SplitOutcome::no_mesh:
        reason = "no face has three corners";
        mesh = FirstMesh();
        return false;
      case detail::SplitOutcome::fallback:
        mesh = FirstMesh();  // read it again in one pass, which reports what went wrong
        break;
    }
  }
  LineReader reader;
  if (!reader.open(path)) {
    reason = "it cannot be opened: " + reader.error();
    return false;
  }
  Loader loader;
  OnlyFirstMesh sink(loader, mesh);
  bool complete = ObjParser<OnlyFirstMesh>(sink, path, reader).run();
  if (!complete || !sink.emitted()) {
    reason = complete ? "no face has three corners" : "it cannot be read: " + reader.error();
    mesh = FirstMesh();
    return false;
  }
  return true;
}

}  // namespace objl
