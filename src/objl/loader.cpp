#include "objl/loader.h"

#include <utility>

#include "objl/line_reader.h"

namespace objl {
namespace {

using algorithm::Conversion;

bool ends_with(const std::string& text, const char* suffix) {
  std::size_t length = std::char_traits<char>::length(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// The working state of one LoadFile call.
class ObjParser {
 public:
  ObjParser(Loader& loader, const std::string& path, LineReader& reader)
      : loader_(loader), path_(path), reader_(reader) {}

  // Reads the whole file; false when reading fails part way.
  bool run() {
    std::string_view line;
    while (reader_.next(line))
      statement(line);
    if (!reader_.error().empty()) return false;
    if (!current_indices_.empty() && !current_vertices_.empty()) emit(mesh_name_);
    pair_materials();
    return true;
  }

 private:
  [[noreturn]] void fail(const std::string& reason) const {
    throw ParseError(path_ + ":" + std::to_string(reader_.line_number()) + ": " + reason);
  }

  void statement(std::string_view line) {
    std::string_view token = algorithm::first_token(line);
    if (token == "o" || token == "g" || (!line.empty() && line[0] == 'g')) {
      boundary(line, token == "o" || token == "g");
    } else if (token == "v") {
      float xyz[3];
      numbers(line, "v", xyz, 3, 3);
      positions_.push_back({xyz[0], xyz[1], xyz[2]});
    } else if (token == "vt") {
      float uv[2] = {0, 0};
      numbers(line, "vt", uv, 1, 2);
      texcoords_.push_back({uv[0], uv[1]});
    } else if (token == "vn") {
      float xyz[3];
      numbers(line, "vn", xyz, 3, 3);
      normals_.push_back({xyz[0], xyz[1], xyz[2]});
    } else if (token == "f") {
      face(algorithm::tail_of(line));
    } else if (token == "usemtl") {
      material_names_.emplace_back(algorithm::tail_of(line));
      if (!current_indices_.empty() && !current_vertices_.empty()) emit(mesh_name_ + "_2");
    } else if (token == "mtllib") {
      std::string prefix = path_.substr(0, path_.rfind('/') + 1);
      loader_.LoadMaterials(prefix + std::string(algorithm::tail_of(line)));
    }
  }

  // An object or group line closes the accumulated mesh if it has vertices and indices. Before
  // the first such line, faces accumulate under the name that line gives.
  void boundary(std::string_view line, bool named) {
    std::string_view tail = algorithm::tail_of(line);
    if (!group_started_) {
      group_started_ = true;
      mesh_name_ = named ? std::string(tail) : "unnamed";
    } else if (!current_indices_.empty() && !current_vertices_.empty()) {
      emit(mesh_name_);
      mesh_name_ = tail;
    } else {
      mesh_name_ = named ? std::string(tail) : "unnamed";
    }
  }

  // Reads between `least` and `most` numbers of a v, vt or vn line; any run of spaces and tabs
  // separates them. Numbers after `most` are ignored.
  void numbers(std::string_view line, const char* what, float* out, int least, int most) {
    std::string_view rest = algorithm::tail_of(line);
    int count = 0;
    std::size_t p = 0;
    while (count < most) {
      while (p < rest.size() && algorithm::is_blank(rest[p]))
        ++p;
      if (p == rest.size()) break;
      std::size_t start = p;
      while (p < rest.size() && !algorithm::is_blank(rest[p]))
        ++p;
      std::string_view text = rest.substr(start, p - start);
      Conversion conversion = algorithm::to_float(text, out[count]);
      if (conversion == Conversion::no_number) {
        fail("'" + std::string(text) + "' is not a number");
      } else if (conversion == Conversion::out_of_range) {
        fail("'" + std::string(text) + "' is out of single-precision range");
      }
      ++count;
    }
    if (count < least) {
      fail("a '" + std::string(what) + "' line needs " +
           (least == 1 ? "a number" : "three numbers"));
    }
  }

  template <typename T>
  const T& element(const std::vector<T>& list, std::string_view index, std::string_view corner,
                   const char* what) const {
    const char* reason = nullptr;
    int64_t position = algorithm::element_position(list.size(), index, &reason);
    if (position < 0) {
      fail("face corner '" + std::string(corner) + "': " + what + " index '" + std::string(index) +
           "' " + reason + " (" + std::to_string(list.size()) + " read so far)");
    }
    return list[static_cast<std::size_t>(position)];
  }

  void face(std::string_view corners) {
    face_vertices_.clear();
    bool lacks_normals = false;
    algorithm::for_each_field(corners, ' ', [&](std::string_view corner) {
      std::string_view parts[3];
      std::size_t count =
          algorithm::for_each_field(corner, '/', [&, n = 0](std::string_view part) mutable {
            if (n < 3) parts[n] = part;
            ++n;
          });
      if (count == 0 || count > 3) return;  // no vertex for this corner
      Vertex vertex;
      vertex.position = element(positions_, parts[0], corner, "position");
      if (count == 2 || (count == 3 && !parts[1].empty())) {
        vertex.texcoord = element(texcoords_, parts[1], corner, "texture coordinate");
      }
      if (count == 3) {
        vertex.normal = element(normals_, parts[2], corner, "normal");
      } else {
        lacks_normals = true;
      }
      face_vertices_.push_back(vertex);
    });
    const std::size_t n = face_vertices_.size();
    if (lacks_normals && n >= 3) {
      Vector3 a = face_vertices_[0].position - face_vertices_[1].position;
      Vector3 b = face_vertices_[2].position - face_vertices_[1].position;
      Vector3 normal = math::CrossV3(a, b);
      for (Vertex& vertex : face_vertices_)
        vertex.normal = normal;
    }
    current_vertices_.insert(current_vertices_.end(), face_vertices_.begin(), face_vertices_.end());
    loader_.loaded_vertices.insert(loader_.loaded_vertices.end(), face_vertices_.begin(),
                                   face_vertices_.end());
    face_indices_.clear();
    loader_.VertexTriangluation(face_indices_, face_vertices_);
    const unsigned mesh_base = static_cast<unsigned>(current_vertices_.size() - n);
    const unsigned loader_base = static_cast<unsigned>(loader_.loaded_vertices.size() - n);
    for (unsigned k : face_indices_) {
      current_indices_.push_back(mesh_base + k);
      loader_.loaded_indices.push_back(loader_base + k);
    }
  }

  void emit(const std::string& name) {
    Mesh& mesh = loader_.loaded_meshes.emplace_back();
    mesh.name = name;
    mesh.vertices = std::move(current_vertices_);
    mesh.indices = std::move(current_indices_);
    current_vertices_.clear();
    current_indices_.clear();
  }

  // The i-th usemtl name goes to the i-th mesh: the first material of that name, if any.
  void pair_materials() {
    std::vector<Mesh>& meshes = loader_.loaded_meshes;
    for (std::size_t i = 0; i < material_names_.size() && i < meshes.size(); ++i) {
      for (const Material& material : loader_.loaded_materials) {
        if (material.name == material_names_[i]) {
          meshes[i].material = material;
          break;
        }
      }
    }
  }

  Loader& loader_;
  const std::string& path_;
  LineReader& reader_;
  std::vector<Vector3> positions_;
  std::vector<Vector2> texcoords_;
  std::vector<Vector3> normals_;
  std::vector<Vertex> current_vertices_;
  std::vector<unsigned> current_indices_;
  std::string mesh_name_;
  bool group_started_ = false;
  std::vector<std::string> material_names_;
  std::vector<Vertex> face_vertices_;
  std::vector<unsigned> face_indices_;
};

}  // namespace

bool Loader::LoadFile(std::string path) {
  load_error.clear();
  if (!ends_with(path, ".obj")) {
    load_error = "the path does not end in \".obj\"";
    return false;
  }
  LineReader reader;
  if (!reader.open(path)) {
    load_error = "it cannot be opened: " + reader.error();
    return false;
  }
  loaded_meshes.clear();
  loaded_vertices.clear();
  loaded_indices.clear();
  bool complete = false;
  try {
    complete = ObjParser(*this, path, reader).run();
  } catch (...) {
    // A failed load leaves no partial geometry.
    loaded_meshes.clear();
    loaded_vertices.clear();
    loaded_indices.clear();
    throw;
  }
  if (!complete) {
    loaded_meshes.clear();
    loaded_vertices.clear();
    loaded_indices.clear();
    load_error = "it cannot be read: " + reader.error();
    return false;
  }
  return !loaded_meshes.empty() || !loaded_vertices.empty() || !loaded_indices.empty();
}

}  // namespace objl
