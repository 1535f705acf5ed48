// The glTF and OBJ exports of kesp_inspect, checked with real readers: the Khronos
// glTF-Validator, tinygltf's loader and the project's own OBJ loader.
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "inspect/geometry_reader.h"
#include "objl/loader.h"
#include "support/geometry.h"
#include "support/run.h"
#include "support/tools.h"
#include "workspace/format.h"

namespace {

namespace fs = test::fs;
using test::read_file;
using test::write_file;

// A unit cube whose quads wind counter-clockwise seen from outside, with or without normals.
std::string cube(bool normals) {
  // Eight corners numbered 1 to 8 from the OBJ's point of view. The numbers stay single digits,
  // which the face loop below depends on.
  std::string obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";
  // Each row holds a quad's corners and its outward normal. For the first row, the edge from
  // corner 1 to 4 is (0, 1, 0) and from 4 to 3 is (1, 0, 0); their cross product is (0, 0, -1),
  // the normal beside it.
  const char* faces[6][2] = {{"1 4 3 2", "0 0 -1"}, {"5 6 7 8", "0 0 1"}, {"1 2 6 5", "0 -1 0"},
                             {"2 3 7 6", "1 0 0"},  {"3 4 8 7", "0 1 0"}, {"4 1 5 8", "-1 0 0"}};
  for (int f = 0; f < 6; ++f) {
    if (normals) obj += "vn " + std::string(faces[f][1]) + "\n";
  }
  for (int f = 0; f < 6; ++f) {
    std::string face = "f";
    const char* p = faces[f][0];
    // The step of 2 skips one digit and one space, so a corner number of two digits would break
    // this walk. With normals the first face becomes "f 1//1 4//1 3//1 2//1": one normal for the
    // whole quad, numbered after the face.
    for (int k = 0; k < 4; ++k, p += 2) {
      face += " " + std::string(1, *p) + (normals ? "//" + std::to_string(f + 1) : "");
    }
    obj += face + "\n";
  }
  return obj;
}

// Signed volume of a closed triangle mesh: positive when its triangles wind outwards.
double signed_volume(const std::vector<objl::Vector3>& p, const std::vector<uint32_t>& indices) {
  // Adds up the signed tetrahedra between the origin and each triangle. For a = (1, 0, 0), b = (0,
  // 1, 0), c = (0, 0, 1) the determinant is 1 and the share 1/6; swapping two corners gives -1/6.
  // The sum means a volume only if the mesh is closed.
  double volume = 0;
  // Testing t + 2 against the size, rather than subtracting from it, keeps an empty list from
  // wrapping the unsigned arithmetic.
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const objl::Vector3 &a = p[indices[t]], &b = p[indices[t + 1]], &c = p[indices[t + 2]];
    volume += (double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
               double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
               double(a.z) * (double(b.x) * c.y - double(b.y) * c.x)) /
              6;
  }
  return volume;
}

// What a glTF reader sees of one node's mesh.
struct ReadMesh {
  // The normals stay empty when the primitive has none, so look at has_normals before indexing
  // them.
  std::vector<objl::Vector3> positions, normals;
  std::vector<uint32_t> indices;
  // For texture coordinates only their presence is recorded; the values are not read.
  bool has_normals = false, has_texcoords = false;
  // -1 is also tinygltf's own value for a primitive without a material.
  int material = -1;
};

// Copies an accessor's elements out as an array of T. The elements must lie back to back, since no
// stride is applied, and T must have the exact size and layout of one element, since the component
// type is not compared.
template <typename T>
std::vector<T> accessor_data(const tinygltf::Model& model, int index) {
  // The chain runs from accessor to buffer view to buffer. Each at() throws on an index out of
  // range, which gtest reports as a failure of the running test.
  const tinygltf::Accessor& accessor = model.accessors.at(index);
  const tinygltf::BufferView& view = model.bufferViews.at(accessor.bufferView);
  const auto& data = model.buffers.at(view.buffer).data;
  std::vector<T> out(accessor.count);
  EXPECT_LE(view.byteOffset + accessor.byteOffset + accessor.count * sizeof(T), data.size());
  std::memcpy(out.data(), data.data() + view.byteOffset + accessor.byteOffset,
              accessor.count * sizeof(T));
  return out;
}

// Collects the first primitive of a mesh, which is enough while the export writes one primitive
// per mesh. Positions and indices are required: a missing POSITION throws from at().
ReadMesh read_mesh(const tinygltf::Model& model, int mesh) {
  const tinygltf::Primitive& primitive = model.meshes.at(mesh).primitives.at(0);
  ReadMesh out;
  out.positions = accessor_data<objl::Vector3>(model, primitive.attributes.at("POSITION"));
  // Indices are read as 32-bit numbers, so an export that changed to 16-bit ones would need a
  // change here too.
  out.indices = accessor_data<uint32_t>(model, primitive.indices);
  // Normals are optional in glTF and a series has none here, so they are looked up before at() is
  // used.
  out.has_normals = primitive.attributes.count("NORMAL") != 0;
  if (out.has_normals) {
    out.normals = accessor_data<objl::Vector3>(model, primitive.attributes.at("NORMAL"));
  }
  out.has_texcoords = primitive.attributes.count("TEXCOORD_0") != 0;
  out.material = primitive.material;
  return out;
}

// Parses a GLB held in memory, so the same helper serves files and captured standard output. A
// loader warning fails the test as an error does.
tinygltf::Model load_glb(const std::string& bytes) {
  tinygltf::TinyGLTF loader;
  tinygltf::Model model;
  std::string error, warning;
  const bool loaded = loader.LoadBinaryFromMemory(
      &model, &error, &warning, reinterpret_cast<const unsigned char*>(bytes.data()),
      unsigned(bytes.size()));
  EXPECT_TRUE(loaded) << error;
  EXPECT_EQ(warning, "");
  return model;
}

// Finds the first node whose name is `id`. The pointer leads into model.nodes, so the model must
// outlive it; a missing name records a failure and gives null.
const tinygltf::Node* node_named(const tinygltf::Model& model, const std::string& id) {
  for (const tinygltf::Node& node : model.nodes) {
    if (node.name == id) return &node;
  }
  ADD_FAILURE() << "no node " << id;
  return nullptr;
}

// Every model kind the export handles, points and series, one entry hidden.
class GltfExport : public ::testing::Test {
 protected:
  // Builds the source files first and then runs one script that packs them into `ws`. Relative
  // paths in the script and in later commands refer to the same temporary directory.
  void SetUp() override {
    write_file(dir_ / "cube_n.obj", cube(true));
    write_file(dir_ / "cube.obj", cube(false));
    // An L outline: concave, one face.
    write_file(dir_ / "l.obj",
               "v 0 0 0\nv 3 0 0\nv 3 1 0\nv 1 1 0\nv 1 2 0\nv 0 2 0\nvt 0.25 0.5\n"
               "f 1/1 2/1 3/1 4/1 5/1 6/1\n");
    fs::create_directories(dir_ / "s/p");
    // Two triangles forming a flat square at z = 2, without normals. This mesh is open, so the
    // volume check is of no use for it.
    write_file(dir_ / "s/g.txt", "v 0 0 2\nv 1 0 2\nv 0 1 2\nv 1 1 2\nf 1 2 3\nf 2 4 3\n");
    write_file(dir_ / "s/p/a", "data");
    // The component p and the slice a together name the file s/p/a written above.
    write_file(dir_ / "s/slice.lua",
               "mode = 'normal' geometry = 'g.txt' component_list = {p = 1} "
               "slice_list = {a = '0'}");
    // Three models, two points and one series make six entries. The colours and radii are chosen
    // among numbers a float holds exactly where a test later compares them exactly, such as 0.5
    // and 0.25.
    test::RunResult run = test::run_script(dir_.path(), R"(
kesp_workspace('ws', 'export test')
kesp_push({
  {id = 'cube_n', visible = true, path = 'cube_n.obj', r = 1, g = 0, b = 0, a = 1},
  {id = 'cube', visible = true, path = 'cube.obj', r = 0, g = 1, b = 0, a = 0.5},
  {id = 'l.shape', visible = false, path = 'l.obj', r = 0.2, g = 0.3, b = 1, a = 1},
}, 'GEO')
kesp_push({{id = 'p1', visible = true, x = 1, y = 2, z = 3, r = 0.25},
           {id = 'p2', visible = false, x = -1, y = 0, z = 0, r = 0.5}}, 'POI')
kesp_push({{id = 's', path = 's', visible = true}}, 'SLI')
)");
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works on a
    // half-made workspace.
    ASSERT_EQ(run.status, 0) << run.err;
  }

  test::RunResult inspect(const std::vector<std::string>& args) {
    return test::run_kesp_inspect(dir_.path(), args);
  }

  // The stored geometry of `id` with its triangles in source orientation.
  test::DecodedGeometry source_geometry(const std::string& id, bool reversed) {
    // Reads the packed file itself, so that the export is compared with what the workspace stores
    // rather than with the OBJ text.
    test::DecodedGeometry geometry =
        test::decode_geometry(read_file(dir_ / ("ws/geo/" + id + ".kgeo")));
    // Reversing the whole list turns round both the order of the triangles and the corners within
    // each: 3 2 0 2 1 0 becomes 0 1 2 0 2 3.
    if (reversed) std::reverse(geometry.indices.begin(), geometry.indices.end());
    return geometry;
  }

  test::TempDir dir_;
};

TEST_F(GltfExport, PassesTheKhronosValidator) {
  REQUIRE_TOOL(test::node_program(), "node");
  REQUIRE_TOOL(test::gltf_validator_module(), "the npm package gltf-validator");
  ASSERT_EQ(inspect({"--export-gltf", "all.glb", "ws"}).status, 0);
  // A single named entry makes a file with one mesh and a blended material, a different shape of
  // document from the full export.
  ASSERT_EQ(inspect({"--export-gltf", "one.glb", "ws", "cube"}).status, 0);
  // The demo, as a new user packs it.
  fs::copy(KESP_SOURCE_DIR "/examples", dir_ / "examples", fs::copy_options::recursive);
  // The demo runs inside examples but its workspace is read from build beside it, so that
  // directory has to exist before the script starts.
  fs::create_directories(dir_ / "build");
  ASSERT_EQ(test::run_kesp_proc(dir_ / "examples", {"demo.lua"}).status, 0);
  ASSERT_EQ(inspect({"--export-gltf", "demo.glb", "build/demo_workspace"}).status, 0);
  // A workspace of no entries and no title (its scene has nothing to write but a name).
  ASSERT_EQ(test::run_script(dir_.path(), "kesp_workspace('empty', '')").status, 0);
  ASSERT_EQ(inspect({"--export-gltf", "empty.glb", "empty"}).status, 0);

  // One Node process checks all four files and prints one JSON report on a line for each.
  test::RunResult run = test::run_tool(
      test::node_program(), dir_.path(),
      {KESP_SOURCE_DIR "/tests/tools/validate_gltf.js", test::gltf_validator_module(), "all.glb",
       "one.glb", "demo.glb", "empty.glb"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  int reports = 0;
  for (std::string line; std::getline(lines, line); ++reports) {
    const nlohmann::json report = nlohmann::json::parse(line);
    EXPECT_EQ(report["errors"], 0) << line;
    EXPECT_EQ(report["warnings"], 0) << line;
  }
  // Without this count, a validator script that printed nothing would pass, as the loop above
  // would check no report at all.
  EXPECT_EQ(reports, 4);
}

TEST_F(GltfExport, DecodesToTheGeometryFilesInSourceOrientation) {
  test::RunResult run = inspect({"--export-gltf", "all.glb", "ws"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const tinygltf::Model model = load_glb(read_file(dir_ / "all.glb"));
  // Hidden entries are exported too: three models, two points and a series give six nodes.
  ASSERT_EQ(model.nodes.size(), 6u);
  EXPECT_EQ(model.scenes.at(0).name, "export test");

  struct Case {
    const char* id;
    bool reversed;  // models are stored reversed, series as read
    // Whether a NORMAL attribute is expected. Where it is false, read_mesh leaves the normals
    // empty and the loop must not index them.
    bool normals;
    float normal_sign;  // generated normals point against the source winding: turned round
    bool texcoords;
  };
  // cube_n brings its own normals and keeps their sign, while cube and l.shape have generated ones
  // that are flipped. Only l.obj has a vt line, so it alone expects texture coordinates.
  for (const Case& c : {Case{"cube_n", true, true, 1, false}, Case{"cube", true, true, -1, false},
                        Case{"l.shape", true, true, -1, true}, Case{"s", false, false, 1, false}}) {
    SCOPED_TRACE(c.id);
    const tinygltf::Node* node = node_named(model, c.id);
    ASSERT_TRUE(node);
    const test::DecodedGeometry stored = source_geometry(c.id, c.reversed);
    const ReadMesh mesh = read_mesh(model, node->mesh);
    // Has to be fatal, because the loop below indexes the mesh by the stored vertex count.
    ASSERT_EQ(mesh.positions.size(), stored.vertices.size());
    for (std::size_t i = 0; i < stored.vertices.size(); ++i) {
      // Compared exactly, not within a tolerance: the export must not round or transform a
      // position.
      EXPECT_EQ(mesh.positions[i], stored.vertices[i].position) << i;
      if (c.normals) {
        EXPECT_EQ(mesh.normals[i], stored.vertices[i].normal * c.normal_sign) << i;
      }
    }
    // The full lists must agree, so the order of the triangles is checked along with their
    // winding.
    EXPECT_EQ(mesh.indices, stored.indices);
    EXPECT_EQ(mesh.has_normals, c.normals);
    EXPECT_EQ(mesh.has_texcoords, c.texcoords);
  }
  // Closed cubes wind outwards again, as in their source, and every normal points outwards.
  for (const char* id : {"cube_n", "cube"}) {
    const ReadMesh mesh = read_mesh(model, node_named(model, id)->mesh);
    EXPECT_NEAR(signed_volume(mesh.positions, mesh.indices), 1.0, 1e-6) << id;
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
      const objl::Vector3 centre{0.5f, 0.5f, 0.5f};
      // For a convex body centred here, an outward normal has a positive product with the offset
      // from the centre: corner (1, 1, 1) with normal (0, 0, 1) gives 0.5. The volume above checks
      // the winding, this checks the normals, and either could be wrong alone.
      EXPECT_GT(objl::math::DotV3(mesh.normals[i], mesh.positions[i] - centre), 0) << id << i;
    }
  }
}

TEST_F(GltfExport, ColoursVisibilityAndPoints) {
  ASSERT_EQ(inspect({"--export-gltf", "all.glb", "ws"}).status, 0);
  const tinygltf::Model model = load_glb(read_file(dir_ / "all.glb"));
  // Follows an entry's id to its node, mesh and first primitive, and from there to the material.
  const auto material = [&](const char* id) {
    return model.materials.at(read_mesh(model, node_named(model, id)->mesh).material);
  };
  EXPECT_EQ(material("cube_n").pbrMetallicRoughness.baseColorFactor,
            (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(material("cube_n").alphaMode, "OPAQUE");
  EXPECT_EQ(material("cube").pbrMetallicRoughness.baseColorFactor,
            (std::vector<double>{0, 1, 0, 0.5}));
  // The alpha mode follows the stored alpha: 1 gives OPAQUE and 0.5 gives BLEND.
  EXPECT_EQ(material("cube").alphaMode, "BLEND");

  struct Flags {
    const char* id;
    const char* kind;
    bool visible;
  };
  // Visibility travels in the node's extras, and a hidden entry still has its node, so a reader of
  // the file can find and show it.
  for (const Flags& f :
       {Flags{"cube_n", "GEO", true}, Flags{"l.shape", "GEO", false}, Flags{"p1", "POI", true},
        Flags{"p2", "POI", false}, Flags{"s", "SLI", true}}) {
    const tinygltf::Node* node = node_named(model, f.id);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->extras.Get("kind").Get<std::string>(), f.kind) << f.id;
    EXPECT_EQ(node->extras.Get("visible").Get<bool>(), f.visible) << f.id;
    EXPECT_EQ(node->extras.Get("id").Get<std::string>(), f.id);
  }
  const tinygltf::Node* point = node_named(model, "p1");
  EXPECT_EQ(point->translation, (std::vector<double>{1, 2, 3}));
  // The shared shape has radius 1, so a point's radius goes into the scale, the same on all three
  // axes, and its position into the translation.
  EXPECT_EQ(point->scale, (std::vector<double>{0.25, 0.25, 0.25}));
  // The points share one closed shape of radius 1 that winds outwards.
  EXPECT_EQ(point->mesh, node_named(model, "p2")->mesh);
  const ReadMesh shape = read_mesh(model, point->mesh);
  // An octahedron with its corners at distance 1 consists of eight tetrahedra of 1/6 each, which
  // makes 4/3. A finer sphere would come nearer to 4.19, so changing the shape means changing this
  // number.
  EXPECT_NEAR(signed_volume(shape.positions, shape.indices), 4.0 / 3.0, 1e-6);
}

TEST_F(GltfExport, NumbersOutsideWhatGltfHoldsAreSaid) {
  // The index edited by another program: a colour of NaN and 2, a point at infinity, one of
  // radius 0. Records follow the 524-byte header: the 1044-byte model records, then the points.
  std::string index = read_file(dir_ / "ws/index.kidx");
  // Overwrites the bytes of one float in place. The offset must lie inside the index, and the file
  // keeps its length.
  const auto put = [&](std::size_t offset, float value) {
    std::memcpy(&index[offset], &value, sizeof value);
  };
  // The first record belongs to cube_n, the first model pushed.
  put(524 + offsetof(kesp::geo_record, r), std::numeric_limits<float>::quiet_NaN());
  put(524 + offsetof(kesp::geo_record, g), 2.0f);
  // With three model records of 1044 bytes the points begin at 524 + 3132 = 3656.
  const std::size_t points = 524 + 3 * sizeof(kesp::geo_record);
  put(points + offsetof(kesp::poi_record, x), std::numeric_limits<float>::infinity());
  // One point record further on is p2, whose radius becomes 0.
  put(points + sizeof(kesp::poi_record) + offsetof(kesp::poi_record, r), 0.0f);
  write_file(dir_ / "ws/index.kidx", index);

  test::RunResult run = inspect({"--export-gltf", "odd.glb", "ws"});
  // Odd numbers are reported but do not fail the export; the file is still written.
  ASSERT_EQ(run.status, 0) << run.err;
  // cube_n has two bad channels and still gets a single line. The lines follow index order.
  EXPECT_EQ(run.err,
            "kesp_inspect: cube_n: the colour is outside 0 to 1; shown clamped\n"
            "kesp_inspect: p1: the position is not a finite number; the point has no shape\n"
            "kesp_inspect: p2: the radius is 0; the point is a node without a shape\n");
  const tinygltf::Model model = load_glb(read_file(dir_ / "odd.glb"));
  const tinygltf::Material& colour =
      model.materials.at(read_mesh(model, node_named(model, "cube_n")->mesh).material);
  // NaN is shown as 0 and 2 as 1, while blue and alpha stay as stored.
  EXPECT_EQ(colour.pbrMetallicRoughness.baseColorFactor, (std::vector<double>{0, 1, 0, 1}));
  // -1 is tinygltf's value for a node without a mesh.
  EXPECT_EQ(node_named(model, "p1")->mesh, -1);
  // JSON has no way to write infinity, so the translation is left out altogether. The node itself
  // remains.
  EXPECT_TRUE(node_named(model, "p1")->translation.empty());
  EXPECT_EQ(node_named(model, "p2")->mesh, -1);
}

TEST_F(GltfExport, NamedEntriesStandardOutputAndErrors) {
  test::RunResult to_file = inspect({"--export-gltf", "two.glb", "ws", "p1", "cube"});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  const tinygltf::Model model = load_glb(read_file(dir_ / "two.glb"));
  ASSERT_EQ(model.nodes.size(), 2u);
  EXPECT_EQ(model.nodes[0].name, "cube");  // index order, not the order named
  EXPECT_EQ(model.nodes[1].name, "p1");

  test::RunResult to_stdout = inspect({"--export-gltf", "-", "ws", "p1", "cube"});
  ASSERT_EQ(to_stdout.status, 0);
  // Byte equality also shows that exporting the same entries twice gives the same file.
  EXPECT_EQ(to_stdout.out, read_file(dir_ / "two.glb"));

  // One unknown id fails the whole export although cube exists, and the ids are checked before the
  // output appears: no x.glb is left behind.
  test::RunResult unknown = inspect({"--export-gltf", "x.glb", "ws", "cube", "nothing"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "kesp_inspect: ws: no entry has the id 'nothing'\n");
  EXPECT_FALSE(fs::exists(dir_ / "x.glb"));

  test::RunResult unwritable = inspect({"--export-gltf", "no/such/dir/x.glb", "ws"});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err,
            "kesp_inspect: cannot create 'no/such/dir/x.glb': No such file or directory\n");
}

TEST_F(GltfExport, ObjExportWindsAsTheSourceWithItsColourBeside) {
  ASSERT_EQ(inspect({"--export-obj", "cube", "out.obj", "ws"}).status, 0);
  // The colour file takes the OBJ's name with the ending .mtl.
  const std::string mtl = read_file(dir_ / "out.mtl");
  // The alpha of 0.5 goes into the "d" line, and the material is named after the entry.
  EXPECT_NE(mtl.find("newmtl cube\nKd 0 1 0\nd 0.5\n"), std::string::npos) << mtl;
  objl::Loader loader;
  ASSERT_TRUE(loader.LoadFile((dir_ / "out.obj").string()));
  ASSERT_EQ(loader.loaded_meshes.size(), 1u);
  const objl::Mesh& mesh = loader.loaded_meshes[0];
  EXPECT_EQ(mesh.material.name, "cube");
  EXPECT_EQ(mesh.material.Kd, (objl::Vector3{0, 1, 0}));
  // Copied in vertex order, so the mesh's indices remain valid for this list.
  std::vector<objl::Vector3> positions;
  for (const objl::Vertex& v : mesh.vertices)
    positions.push_back(v.position);
  EXPECT_NEAR(signed_volume(positions, mesh.indices), 1.0, 1e-6);

  // To standard output: the same geometry, no colour file, and a word about it.
  test::RunResult piped = inspect({"--export-obj", "cube", "-", "ws"});
  ASSERT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err,
            "kesp_inspect: cube: the colour is not written when the OBJ goes to standard "
            "output\n");
  // Everything but the first line (which names the output) and the material lines.
  const auto body = [](const std::string& text) {
    // The first line is read and dropped. rfind with position 0 looks for the text only at the
    // start of the line, so it acts as a starts-with test.
    std::istringstream lines(text);
    std::string out, line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      if (line.rfind("mtllib ", 0) != 0 && line.rfind("usemtl ", 0) != 0) out += line + "\n";
    }
    return out;
  };
  EXPECT_EQ(body(piped.out), body(read_file(dir_ / "out.obj")));
}

TEST(ObjExport, NumbersAreWrittenAsPrintfWritesThem) {
  // The export formats its numbers itself; each line must be what "%.9g" and "%u" print of the
  // stored values. Values from every range: tiny and huge, negative zero, nine-digit roundings,
  // the change from fixed to exponent forms, and many random ones.
  std::string obj;
  // 16777217 is 2^24 + 1, which a float cannot hold; it is stored as 16777216 and must be printed
  // so.
  const char* fixed[] = {"0",    "-0",      "1e-45",       "1.17549435e-38", "3.40282347e38",
                         "1e-5", "0.0001",  "0.000099999", "123456789",      "999999999",
                         "1e9",  "-2.5e-7", "0.1",         "16777217",       "3.14159265358979"};
  // A fixed seed makes each run test the same numbers, so a failure can be repeated.
  std::mt19937 random(17);
  std::vector<std::string> numbers(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 3000; ++i) {
    // Using random bits rather than a random range spreads the values over all exponents.
    // Infinities and NaN also come up this way and are skipped below.
    uint32_t bits = random();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    char text[32];
    // Nine significant digits are enough for any finite float to be read back as the same value.
    std::snprintf(text, sizeof text, "%.9g", value);
    numbers.push_back(text);
  }
  // Takes the numbers in threes; one or two left over at the end are dropped, which agrees with
  // the rounded-down vertex count below.
  for (std::size_t i = 0; i + 2 < numbers.size(); i += 3) {
    obj += "v " + numbers[i] + " " + numbers[i + 1] + " " + numbers[i + 2] + "\n";
    obj += "vt " + numbers[i + 1] + " " + numbers[i] + "\n";
  }
  const std::size_t vertices = numbers.size() / 3;
  // Each face takes three new vertices, and v + 2 must not pass the last one. OBJ numbers count
  // from 1.
  for (std::size_t v = 1; v + 2 <= vertices; v += 3)
    obj += "f " + std::to_string(v) + "/" + std::to_string(v) + " " + std::to_string(v + 1) + "/" +
           std::to_string(v + 1) + " " + std::to_string(v + 2) + "/" + std::to_string(v + 2) + "\n";
  test::TempDir dir;
  write_file(dir / "n.obj", obj);
  ASSERT_EQ(test::run_script(dir.path(),
                             "kesp_workspace('ws', 't')\nkesp_push({{id = 'n', path = 'n.obj'}}, "
                             "'GEO')")
                .status,
            0);
  test::RunResult run = test::run_kesp_inspect(dir.path(), {"--export-obj", "n", "-", "ws"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The expected text is built from the stored geometry because packing already parsed the numbers
  // and added normals that the source does not have.
  const kesp::Geometry stored = kesp::read_geometry((dir / "ws/geo/n.kgeo").string(), "n.kgeo");
  std::string expected;
  // Eight numbers of at most 15 characters, such as "-1.17549435e-38", fit with room to spare.
  char line[256];
  for (const objl::Vertex& v : stored.vertices) {
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\nvt %.9g %.9g\nvn %.9g %.9g %.9g\n",
                  v.position.x, v.position.y, v.position.z, v.texcoord.x, v.texcoord.y, v.normal.x,
                  v.normal.y, v.normal.z);
    expected += line;
  }
  // Walks the stored list from its end, three at a time. A list ending in 2 1 0 gives a = 1, b =
  // 2, c = 3, written "f 1/1/1 2/2/2 3/3/3". Counting down while t >= 3 keeps the unsigned index
  // from wrapping.
  for (std::size_t t = stored.indices.size(); t >= 3; t -= 3) {
    // (The stored list is reversed for the viewer; the export winds as the source.)
    const unsigned a = stored.indices[t - 1] + 1, b = stored.indices[t - 2] + 1,
                   c = stored.indices[t - 3] + 1;
    std::snprintf(line, sizeof line, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
    expected += line;
  }
  // The first "v " line marks the end of the header, whose text is not compared. The space keeps
  // vt and vn lines from matching.
  const std::size_t body = run.out.find("\nv ");
  ASSERT_NE(body, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(body + 1), expected);
}

TEST(ObjExport, AnIdWithALineEndAddsNoLine) {
  // The id's line end would otherwise start a face line of its own in the OBJ.
  test::TempDir dir;
  // Three vertices only, so a smuggled face "9 9 9" would also refer to vertices that do not
  // exist.
  write_file(dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_EQ(test::run_script(dir.path(),
                             "kesp_workspace('ws', 't')\n"
                             "kesp_push({{id = 'a\\nf 9 9 9', path = 't.obj'}}, 'GEO')")
                .status,
            0);
  // The id is given with a real line end: entries are matched by their stored bytes, and only the
  // written name is changed.
  test::RunResult run =
      test::run_kesp_inspect(dir.path(), {"--export-obj", "a\nf 9 9 9", "-", "ws"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The line end becomes an underscore, so the object name stays on one line.
  EXPECT_NE(run.out.find("\no a_f 9 9 9\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\nf 9 9 9"), std::string::npos) << run.out;
}

TEST(GltfNames, NamesThatAreNoUtf8AreWrittenAsUtf8) {
  // The index keeps names as the script's bytes (here Latin-1, and a character cut short), while
  // glTF's JSON holds UTF-8 only: such a workspace once ended the export with an uncaught error.
  test::TempDir dir;
  write_file(dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_EQ(test::run_script(dir.path(),
                             "kesp_workspace('ws', 'Caf\\xe9')\n"
                             "kesp_push({{id = 'm\\xe9', visible = true, path = 't.obj'},\n"
                             "           {id = 'e\\xe2\\x82', visible = true, path = 't.obj'}},"
                             " 'GEO')")
                .status,
            0);
  test::RunResult run = test::run_kesp_inspect(dir.path(), {"--export-gltf", "-", "ws"});
  ASSERT_EQ(run.status, 0) << run.err;
  const tinygltf::Model model = load_glb(run.out);
  ASSERT_EQ(model.scenes.size(), 1u);
  // EF BF BD is U+FFFD, the replacement character, in UTF-8. The lone byte E9 is not valid UTF-8
  // and becomes one such character.
  EXPECT_EQ(model.scenes[0].name, "Caf\xef\xbf\xbd");
  const tinygltf::Node* node = node_named(model, "m\xef\xbf\xbd");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->extras.Get("id").Get<std::string>(), "m\xef\xbf\xbd");
  // E2 82 begins a three-byte character that never ends. Both bytes together become one
  // replacement character, not two.
  EXPECT_NE(node_named(model, "e\xef\xbf\xbd"), nullptr);
  // The page holds the same scene, and its title the same text.
  test::RunResult page = test::run_kesp_inspect(dir.path(), {"--html", "-", "ws"});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_NE(page.out.find("Caf\xef\xbf\xbd"), std::string::npos);
  // Finding the replaced title is not enough; the raw byte must not appear in another copy of it
  // in the page.
  EXPECT_EQ(page.out.find("Caf\xe9"), std::string::npos);
}

}  // namespace
