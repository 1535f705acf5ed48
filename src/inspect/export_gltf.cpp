#include "inspect/export_gltf.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "base/bounded_writes.h"
#include "base/error.h"
#include "base/format.h"
#include "text/utf8.h"

namespace kesp {
namespace {

using tinygltf::Value;

const char* kind_name(char kind) {
  return kind == 'G' ? "GEO" : kind == 'P' ? "POI" : "SLI";
}

// Appends `bytes` to the one buffer as a view of its own (4-byte aligned, as every component
// here is 4 bytes) and returns the view's index.
int add_view(tinygltf::Model& model, const void* bytes, std::size_t size, int target) {
  std::vector<unsigned char>& data = model.buffers[0].data;
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = data.size();
  view.byteLength = size;
  view.target = target;
  const auto* begin = static_cast<const unsigned char*>(bytes);
  data.insert(data.end(), begin, begin + size);
  model.bufferViews.push_back(view);
  return int(model.bufferViews.size() - 1);
}

// Appends a view of `count` floats to the one buffer and returns where to write them; the pointer
// holds until the buffer grows again.
float* add_float_view(tinygltf::Model& model, std::size_t count, int& view) {
  std::vector<unsigned char>& data = model.buffers[0].data;
  tinygltf::BufferView added;
  added.buffer = 0;
  added.byteOffset = data.size();
  added.byteLength = count * sizeof(float);
  added.target = TINYGLTF_TARGET_ARRAY_BUFFER;
  data.resize(data.size() + added.byteLength);
  model.bufferViews.push_back(added);
  view = int(model.bufferViews.size() - 1);
  return reinterpret_cast<float*>(data.data() + added.byteOffset);
}

int add_accessor(tinygltf::Model& model, int view, std::size_t count, int component, int type) {
  tinygltf::Accessor accessor;
  accessor.bufferView = view;
  accessor.count = count;
  accessor.componentType = component;
  accessor.type = type;
  model.accessors.push_back(accessor);
  return int(model.accessors.size() - 1);
}

// The positions `xyz` (`count` points, already in `view`) as an accessor with the exact bounds
// glTF requires.
int add_positions(tinygltf::Model& model, int view, const float* xyz, std::size_t count) {
  const int accessor =
      add_accessor(model, view, count, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
  std::vector<double> low(3, std::numeric_limits<double>::infinity());
  std::vector<double> high(3, -std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < 3 * count; ++i) {
    low[i % 3] = std::min(low[i % 3], double(xyz[i]));
    high[i % 3] = std::max(high[i % 3], double(xyz[i]));
  }
  model.accessors[accessor].minValues = low;
  model.accessors[accessor].maxValues = high;
  return accessor;
}

int add_indices(tinygltf::Model& model, const std::vector<uint32_t>& indices) {
  const int view = add_view(model, indices.data(), indices.size() * sizeof(uint32_t),
                            TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  return add_accessor(model, view, indices.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                      TINYGLTF_TYPE_SCALAR);
}

// glTF readers may reject normals whose length differs from 1 by more than this.
constexpr float unit_tolerance = 5e-4f;

// Whether most corners' normals point against their triangle's winding (in source orientation,
// counter-clockwise seen from the side the face is turned to). The loader generates the normals
// of faces without them that way; glTF readers light a face by its normals and expect them on
// the counter-clockwise side.
bool normals_oppose_winding(const SceneMesh& mesh) {
  uint64_t agree = 0, oppose = 0;
  for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    const objl::Vertex& a = mesh.vertices[mesh.indices[t]];
    const objl::Vertex& b = mesh.vertices[mesh.indices[t + 1]];
    const objl::Vertex& c = mesh.vertices[mesh.indices[t + 2]];
    const objl::Vector3 face =
        objl::math::CrossV3(b.position - a.position, c.position - a.position);
    for (const objl::Vertex* corner : {&a, &b, &c}) {
      const float side = objl::math::DotV3(face, corner->normal);
      agree += side > 0;
      oppose += side < 0;
    }
  }
  return oppose > agree;
}

// The mesh of a geometry file with the material `material`, or -1 when it holds no triangle.
int add_mesh(tinygltf::Model& model, const SceneMesh& mesh, int material, const std::string& id,
             std::vector<std::string>& notes) {
  if (mesh.indices.empty()) {
    notes.push_back(id + ": " + mesh.file + " holds no triangle; its node has no mesh");
    return -1;
  }
  const std::size_t count = mesh.vertices.size();
  bool unit = true, any_normal = false, any_texcoord = false;
  for (const objl::Vertex& v : mesh.vertices) {
    const float length = objl::math::MagnitudeV3(v.normal);
    any_normal |= length != 0;
    unit &= std::fabs(length - 1.0f) <= unit_tolerance;
    any_texcoord |= v.texcoord != objl::Vector2{};
  }
  // Each attribute is written once, straight into the buffer: a model of millions of triangles
  // is copied as few times as the writer allows.
  tinygltf::Primitive primitive;
  primitive.mode = TINYGLTF_MODE_TRIANGLES;
  primitive.material = material;
  int view;
  float* out = add_float_view(model, 3 * count, view);
  const float* positions = out;
  for (const objl::Vertex& v : mesh.vertices) {
    *out++ = v.position.x, *out++ = v.position.y, *out++ = v.position.z;
  }
  primitive.attributes["POSITION"] = add_positions(model, view, positions, count);
  if (unit) {
    // A change of convention, like the flip of v, and no loss: the normals keep their lines.
    const float sign = normals_oppose_winding(mesh) ? -1.0f : 1.0f;
    out = add_float_view(model, 3 * count, view);
    for (const objl::Vertex& v : mesh.vertices) {
      *out++ = sign * v.normal.x, *out++ = sign * v.normal.y, *out++ = sign * v.normal.z;
    }
    primitive.attributes["NORMAL"] =
        add_accessor(model, view, count, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
  } else if (any_normal) {
    // A series' geometry has no normals (all zero) and needs no word; a model whose normals are
    // not all unit length is shown with the normals a viewer computes.
    notes.push_back(id + ": " + mesh.file +
                    " has normals that are not unit length; they are left out and a viewer "
                    "computes its own");
  }
  if (any_texcoord) {
    out = add_float_view(model, 2 * count, view);
    for (const objl::Vertex& v : mesh.vertices)
      *out++ = v.texcoord.x, *out++ = 1.0f - v.texcoord.y;
    primitive.attributes["TEXCOORD_0"] =
        add_accessor(model, view, count, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2);
  }
  primitive.indices = add_indices(model, mesh.indices);
  tinygltf::Mesh gltf_mesh;
  gltf_mesh.name = text::valid_utf8(mesh.file);
  gltf_mesh.primitives.push_back(primitive);
  model.meshes.push_back(gltf_mesh);
  return int(model.meshes.size() - 1);
}

int add_material(tinygltf::Model& model, const std::string& name, const float colour[4],
                 bool double_sided) {
  tinygltf::Material material;
  material.name = text::valid_utf8(name);
  std::vector<double> factor(4);
  for (int i = 0; i < 4; ++i) {
    // JSON has no infinities or NaN: they count as out of range (NaN as 0).
    const double value = std::isfinite(colour[i]) ? colour[i] : colour[i] > 0 ? 1.0 : 0.0;
    factor[i] = std::clamp(value, 0.0, 1.0);
  }
  material.pbrMetallicRoughness.baseColorFactor = factor;
  material.pbrMetallicRoughness.metallicFactor = 0.0;
  material.pbrMetallicRoughness.roughnessFactor = 0.8;
  material.alphaMode = factor[3] < 1.0 ? "BLEND" : "OPAQUE";
  material.doubleSided = double_sided;
  model.materials.push_back(material);
  return int(model.materials.size() - 1);
}

// A regular octahedron of radius 1 with flat faces: 24 corners, so each face has its own normal.
int add_octahedron(tinygltf::Model& model, int material) {
  const float axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  std::vector<float> positions, normals;
  std::vector<uint32_t> indices;
  for (int sx : {0, 1}) {
    for (int sy : {2, 3}) {
      for (int sz : {4, 5}) {
        const float* a = axes[sx];
        const float* b = axes[sy];
        const float* c = axes[sz];
        // Counter-clockwise seen from outside: the corners in x, y, z order wind outwards when
        // an odd number of the axes point the negative way, so swap two corners otherwise.
        const bool flip = ((sx == 1) + (sy == 3) + (sz == 5)) % 2 == 1;
        const float* corners[3] = {a, flip ? c : b, flip ? b : c};
        const float n = 1.0f / std::sqrt(3.0f);
        for (const float* p : corners) {
          indices.push_back(uint32_t(positions.size() / 3));
          positions.insert(positions.end(), p, p + 3);
          normals.insert(normals.end(), {(a[0] + b[0] + c[0]) * n, (a[1] + b[1] + c[1]) * n,
                                         (a[2] + b[2] + c[2]) * n});
        }
      }
    }
  }
  tinygltf::Primitive primitive;
  primitive.mode = TINYGLTF_MODE_TRIANGLES;
  primitive.material = material;
  primitive.attributes["POSITION"] =
      add_positions(model,
                    add_view(model, positions.data(), positions.size() * sizeof(float),
                             TINYGLTF_TARGET_ARRAY_BUFFER),
                    positions.data(), positions.size() / 3);
  const int view =
      add_view(model, normals.data(), normals.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER);
  primitive.attributes["NORMAL"] = add_accessor(model, view, normals.size() / 3,
                                                TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3);
  primitive.indices = add_indices(model, indices);
  tinygltf::Mesh mesh;
  mesh.name = "point";
  mesh.primitives.push_back(primitive);
  model.meshes.push_back(mesh);
  return int(model.meshes.size() - 1);
}

}  // namespace

void write_gltf(Scene& scene, std::ostream& stream) {
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.asset.generator = "kesp_inspect " KESP_VERSION;
  model.buffers.emplace_back();
  // Room for every mesh once (each model entry has a mesh of its own) and the points' shape, so
  // that the buffer is never moved while it grows.
  std::size_t bytes = 4096;
  for (const SceneEntry& entry : scene.entries) {
    if (entry.mesh >= 0) {
      const SceneMesh& mesh = scene.meshes[entry.mesh];
      bytes += mesh.vertices.size() * 32 + mesh.indices.size() * sizeof(uint32_t);
    }
  }
  model.buffers[0].data.reserve(bytes);
  tinygltf::Scene gltf_scene;
  // glTF's JSON holds UTF-8 only, and the index holds names as the bytes the script gave.
  gltf_scene.name = text::valid_utf8(scene.title);

  const float series_colour[4] = {0.55f, 0.7f, 0.85f, 1.0f};
  const float point_colour[4] = {0.95f, 0.55f, 0.1f, 1.0f};
  int series_material = -1, point_mesh = -1;
  std::vector<int> meshes(scene.meshes.size(), -2);  // -2: not added yet
  for (std::size_t e = 0; e < scene.entries.size(); ++e) {
    const SceneEntry& entry = scene.entries[e];
    tinygltf::Node node;
    node.name = text::valid_utf8(entry.id);
    Value::Object extras;
    extras["kind"] = Value(std::string(kind_name(entry.kind)));
    // Readers may change node names (three.js drops dots and brackets): the id and the place in
    // the index stand in extras too.
    extras["id"] = Value(node.name);
    extras["index"] = Value(int(e));
    extras["visible"] = Value(entry.visible);
    if (entry.kind == 'P') {
      const bool placed = std::isfinite(entry.point[0]) && std::isfinite(entry.point[1]) &&
                          std::isfinite(entry.point[2]);
      if (placed) {
        node.translation = {entry.point[0], entry.point[1], entry.point[2]};
      } else {
        // JSON has no such numbers.
        scene.notes.push_back(entry.id +
                              ": the position is not a finite number; the point has no shape");
      }
      const double radius = std::fabs(double(entry.point[3]));
      if (!placed) {
      } else if (radius > 0 && std::isfinite(radius)) {
        if (point_mesh < 0) {
          point_mesh = add_octahedron(model, add_material(model, "points", point_colour, false));
        }
        node.mesh = point_mesh;
        node.scale = {radius, radius, radius};
        if (entry.point[3] < 0) {
          scene.notes.push_back(
              entry.id +
              format(": the radius %g is negative; shown with its size", double(entry.point[3])));
        }
      } else {
        scene.notes.push_back(entry.id +
                              format(": the radius is %g; the point is a node without a shape",
                                     double(entry.point[3])));
      }
      if (std::isfinite(entry.point[3])) extras["radius"] = Value(double(entry.point[3]));
    } else {
      const SceneMesh& mesh = scene.meshes[entry.mesh];
      int material;
      if (entry.kind == 'G') {
        material = add_material(model, entry.id, entry.colour, false);
        for (int i = 0; i < 4; ++i) {
          if (entry.colour[i] < 0 || entry.colour[i] > 1 || !std::isfinite(entry.colour[i])) {
            scene.notes.push_back(entry.id + ": the colour is outside 0 to 1; shown clamped");
            break;
          }
        }
      } else {
        if (series_material < 0) {
          series_material = add_material(model, "series", series_colour, true);
        }
        material = series_material;
      }
      // A mesh is shared by entries of one geometry file only when they also share a material,
      // which holds for series; each model has its own colour and so its own mesh.
      int& shared = meshes[entry.mesh];
      int gltf_mesh;
      if (entry.kind == 'S' && shared != -2 &&
          (shared < 0 || model.meshes[shared].primitives[0].material == material)) {
        gltf_mesh = shared;
      } else {
        gltf_mesh = add_mesh(model, mesh, material, entry.id, scene.notes);
        if (entry.kind == 'S') shared = gltf_mesh;
      }
      node.mesh = gltf_mesh;
      extras["triangles"] = Value(double(mesh.indices.size() / 3));
      extras["stored_triangles"] = Value(double(mesh.stored_triangles));
    }
    node.extras = Value(extras);
    model.nodes.push_back(node);
    gltf_scene.nodes.push_back(int(e));
  }
  // A scene with neither nodes nor a name is written as null, which no reader takes (a workspace
  // of no entries, as a run that failed before its first push leaves): it is named as its page is.
  if (gltf_scene.nodes.empty() && gltf_scene.name.empty()) gltf_scene.name = "kesp workspace";
  model.scenes.push_back(gltf_scene);
  model.defaultScene = 0;
  if (model.buffers[0].data.empty()) model.buffers.clear();

  tinygltf::TinyGLTF writer;
  if (!writer.WriteGltfSceneToStream(&model, stream, false, true)) {
    throw Error("the glTF scene could not be written");
  }
}

std::string gltf_binary(Scene& scene) {
  std::ostringstream out;
  write_gltf(scene, out);
  return std::move(out).str();
}

void export_gltf(Scene& scene, const std::string& out) {
  if (out == "-") {
    write_gltf(scene, std::cout);
    if (!std::cout.flush()) throw Error("cannot write 'standard output': " + errno_text());
    return;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) throw Error("cannot create '" + out + "': " + errno_text());
  BoundedWrites bounded(file.rdbuf());
  std::ostream stream(&bounded);
  write_gltf(scene, stream);
  const bool written = static_cast<bool>(stream.flush());
  file.close();
  if (!written || !file) {
    // A file cut short (a full disk) is not left behind as if it were whole.
    const std::string reason = errno_text();
    std::remove(out.c_str());
    throw Error("cannot write '" + out + "': " + reason);
  }
}

void write_output(const std::string& out, const std::string& bytes) {
  const bool standard = out == "-";
  std::FILE* file = standard ? stdout : std::fopen(out.c_str(), "wb");
  if (!file) throw Error("cannot create '" + out + "': " + errno_text());
  // In pieces of at most most_per_write: one call of the whole would be one write of it.
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size(); done += most_per_write) {
    const std::size_t piece = std::min(most_per_write, bytes.size() - done);
    written = std::fwrite(bytes.data() + done, 1, piece, file) == piece;
  }
  const bool closed = standard ? std::fflush(file) == 0 : std::fclose(file) == 0;
  if (!written || !closed) {
    throw Error("cannot write '" + (standard ? std::string("standard output") : out) +
                "': " + errno_text());
  }
}

}  // namespace kesp
