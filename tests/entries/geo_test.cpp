// Model entries, end to end: the stored mesh, the two passes, records, progress lines, errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "inspect/index_reader.h"
#include "objl/loader.h"
#include "support/geometry.h"
#include "support/run.h"
#include "workspace/manifest.h"

namespace {

using test::read_file;
using test::run_script;
using test::TempDir;
using test::write_file;

const std::string two_meshes =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 3 0 4\nvn 0 0 0\n"
    "o first\nf 1//1 2//1 4//1 3//1\n"
    "o second\nf 1 2 3\nf 2 4 3\n";

TEST(ModelEntries, FirstMeshIsStoredWithUnitNormalsAndReversedIndices) {
  TempDir dir;
  test::fs::create_directory(dir / "m");
  write_file(dir / "m/hull.obj", two_meshes);
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 'models')
kesp_push({{id = 'hull', visible = true, path = 'm/hull.obj', r = 1, g = '0.5', b = {}, a = 0.25}}, 'GEO')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  // The id is padded to 25 characters.
  EXPECT_EQ(run.out.rfind("Processing GEO ENTRY\n\n> Processing hull" + std::string(21, ' ') +
                              " m/hull.obj\n>> [Compression Info: ",
                          0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("\n>> [Vertex Count: 4]\n\nDone!\n"), std::string::npos) << run.out;

  test::DecodedGeometry g = test::decode_geometry(read_file(dir / "ws/geo/hull.kgeo"));
  ASSERT_EQ(g.vertices.size(), 4u);
  const objl::Vector3 corners[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(g.vertices[i].position, corners[i]);
    EXPECT_NEAR(g.vertices[i].normal.x, 0.6f, 1e-6);
    EXPECT_EQ(g.vertices[i].normal.y, 0);
    EXPECT_NEAR(g.vertices[i].normal.z, 0.8f, 1e-6);
  }
  // The quad triangulates to 0 1 3 1 2 3; stored reversed.
  EXPECT_EQ(g.indices, (std::vector<uint32_t>{3, 2, 1, 3, 1, 0}));

  kesp::IndexContents index = kesp::parse_index(read_file(dir / "ws/index.kidx"), "G");
  EXPECT_EQ(index.header.geo_count, 1u);
  const kesp::geo_record& record = index.groups[0].geo;
  EXPECT_EQ(kesp::fixed_text_view(record.id), "hull");
  EXPECT_EQ(kesp::fixed_text_view(record.geometry_path), "geo/hull.kgeo");
  EXPECT_EQ(record.visible, 1u);
  EXPECT_EQ(record.r, 1.0f);
  EXPECT_EQ(record.g, 0.5f);
  EXPECT_EQ(record.b, 0.0f);
  EXPECT_EQ(record.a, 0.25f);
}

// With meshes = 'all' every mesh of the file is stored, in file order, as LoadFile gives them:
// vertices one after the other, each mesh's indices offset by the vertices before it.
TEST(ModelEntries, AllMeshesOnRequest) {
  TempDir dir;
  const std::string file = two_meshes + "usemtl paint\nf 1 3 4\ng empty\nf 1 2\n";
  write_file(dir / "hull.obj", file);
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 'models')
kesp_push({{id = 'all', path = 'hull.obj', meshes = 'all'},
           {id = 'first', path = 'hull.obj', meshes = 'first'},
           {id = 'default', path = 'hull.obj'}}, 'GEO')
)");
  ASSERT_EQ(run.status, 0) << run.err;

  objl::Loader loader;
  ASSERT_TRUE(loader.LoadFile((dir / "hull.obj").string()));
  ASSERT_EQ(loader.loaded_meshes.size(), 3u);
  std::vector<objl::Vector3> positions;
  std::vector<uint32_t> indices;
  for (const objl::Mesh& mesh : loader.loaded_meshes) {
    const uint32_t base = static_cast<uint32_t>(positions.size());
    for (const objl::Vertex& v : mesh.vertices)
      positions.push_back(v.position);
    for (unsigned index : mesh.indices)
      indices.push_back(base + index);
  }
  std::reverse(indices.begin(), indices.end());  // the stored order
  test::DecodedGeometry all = test::decode_geometry(read_file(dir / "ws/geo/all.kgeo"));
  ASSERT_EQ(all.vertices.size(), positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
    EXPECT_EQ(all.vertices[i].position, positions[i]) << i;
  EXPECT_EQ(all.indices, indices);
  // The two trailing corners of the last face make no mesh, so they are not stored.
  EXPECT_EQ(positions.size(), 4u + 6u + 3u);

  const std::string first = read_file(dir / "ws/geo/first.kgeo");
  EXPECT_EQ(test::decode_geometry(first).vertices.size(), 4u);
  EXPECT_EQ(read_file(dir / "ws/geo/default.kgeo"), first);
}

TEST(ModelEntries, MeshesFieldIsFirstOrAll) {
  for (const std::string value : {"'every'", "'All'", "1", "true"}) {
    TempDir dir;
    write_file(dir / "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    test::RunResult run = run_script(
        dir.path(), "kesp_workspace('ws', 't') kesp_push({{id = 'a', path = 'a.obj', meshes = " +
                        value + "}}, 'GEO')");
    EXPECT_EQ(run.status, 1) << value;
    const std::string got =
        value[0] == '\'' ? value : std::string("a ") + (value == "1" ? "number" : "boolean");
    EXPECT_EQ(run.err,
              "[ERROR] Runtime Error:\nscript.lua:1: GEO entry 1: field 'meshes' must be "
              "\"first\" or \"all\", got " +
                  got + "\n");
    EXPECT_FALSE(test::fs::exists(dir / "ws/geo/a.kgeo"));
  }
}

// Normals of every size come out of unit length: squares that overflow or fall below float's
// range are scaled first, and a generated normal whose product overflows keeps its direction. Only
// a true zero vector is stored as (0, 0, 0).
TEST(ModelEntries, NormalsOfEverySizeBecomeUnitLength) {
  struct Case {
    std::string obj;
    objl::Vector3 normal;
  } cases[] = {
      {"v 0 0 0\nv 1 0 0\nv 2 0 0\nvn 0 0 0\nf 1//1 2//1 3//1\n", {0, 0, 0}},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1e-30 0 0\nf 1//1 2//1 3//1\n", {1, 0, 0}},
      {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1e20\nf 1//1 2//1 3//1\n", {0, 0, 1}},
      {"v 0 0 0\nv 1e20 0 0\nv 0 1e20 0\nf 1 2 3\n", {0, 0, -1}},  // (p0 - p1) x (p2 - p1)
      {"v 0 0 0\nv 1e-20 0 0\nv 0 1e-20 0\nf 1 2 3\n", {0, 0, -1}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "n.obj", c.obj);
    test::RunResult run = run_script(
        dir.path(), "kesp_workspace('ws', 't') kesp_push({{id = 'n', path = 'n.obj'}}, 'GEO')");
    ASSERT_EQ(run.status, 0) << run.err;
    test::DecodedGeometry g = test::decode_geometry(read_file(dir / "ws/geo/n.kgeo"));
    ASSERT_EQ(g.vertices.size(), 3u);
    for (const objl::Vertex& v : g.vertices) {
      EXPECT_NEAR(v.normal.x, c.normal.x, 1e-6) << c.obj;
      EXPECT_NEAR(v.normal.y, c.normal.y, 1e-6) << c.obj;
      EXPECT_NEAR(v.normal.z, c.normal.z, 1e-6) << c.obj;
    }
  }
}

TEST(ModelEntries, SameIdTwiceGivesTwoRecordsAndTheLaterFile) {
  TempDir dir;
  write_file(dir / "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  write_file(dir / "b.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
kesp_push({{id = 'same', path = 'a.obj', visible = 0}, {id = 'same', path = 'b.obj'}}, 'GEO')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  kesp::IndexContents index = kesp::parse_index(read_file(dir / "ws/index.kidx"), "GG");
  EXPECT_EQ(index.header.geo_count, 2u);
  EXPECT_EQ(index.groups[0].geo.visible, 1u) << "the number 0 is true";
  EXPECT_EQ(index.groups[1].geo.visible, 0u);
  EXPECT_EQ(test::decode_geometry(read_file(dir / "ws/geo/same.kgeo")).vertices.size(), 4u);
}

TEST(ModelEntries, EntriesWithoutAMeshAreErrors) {
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"m/none.obj",
       "GEO entry 'bad': 'm/none.obj' yields no mesh: it cannot be opened: No such file or "
       "directory"},
      {"m/model.OBJ",
       "GEO entry 'bad': 'm/model.OBJ' yields no mesh: the path does not end in \".obj\" (the "
       "ending is matched in lower case: rename the file, or link it under a name ending in "
       "\".obj\")"},
      {"m/model.ob",
       "GEO entry 'bad': 'm/model.ob' yields no mesh: the path does not end in \".obj\""},
      {"m/points.obj", "GEO entry 'bad': 'm/points.obj' yields no mesh: no face has three corners"},
      // A path's control characters are shown as escapes (the script names it 'm/no\rne\27.obj').
      {"m/no\\rne\\27.obj",
       "GEO entry 'bad': 'm/no\\rne\\x1b.obj' yields no mesh: it cannot be opened: No such file or "
       "directory"},
      // Why no face has three corners, where the file holds what no mesh stores.
      {"m/colours.obj",
       "GEO entry 'bad': 'm/colours.obj' yields no mesh: no face has three corners; the file "
       "holds 3 corners of more than three '/'-separated parts ('1//1/1' on line 4): they name no "
       "vertex and are left out of their faces"},
      {"m/curve.obj",
       "GEO entry 'bad': 'm/curve.obj' yields no mesh: it holds no faces ('f' lines); the file "
       "holds 2 elements of lines, points, curves or surfaces ('l' on line 3): a model stores "
       "faces only"},
      // Positions alone (a point cloud) and an empty file have no face line at all.
      {"m/cloud.obj",
       "GEO entry 'bad': 'm/cloud.obj' yields no mesh: it holds no faces ('f' lines)"},
      {"m/empty.obj",
       "GEO entry 'bad': 'm/empty.obj' yields no mesh: it holds no faces ('f' lines)"},
      {"m/fifo.obj", "GEO entry 'bad': m/fifo.obj: is not a regular file"},
      {"m/broken.obj",
       "GEO entry 'bad': m/broken.obj:4: face corner '4': position index '4' "
       "selects no element (3 read so far)"},
      {"m/junk.obj",
       "GEO entry 'bad': m/junk.obj:4: face corner '3x': position index '3x' is not a number: it "
       "goes on after its digits (3 read so far)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::fs::create_directory(dir / "m");
    write_file(dir / "m/good.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    write_file(dir / "m/model.OBJ", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    write_file(dir / "m/points.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n");
    write_file(dir / "m/colours.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//1/1 2//1/2 3//1/3\n");
    write_file(dir / "m/curve.obj", "v 0 0 0\nv 1 0 0\nl 1 2\np 1\n");
    write_file(dir / "m/cloud.obj", "v 0 0 0\nvn 0 0 1\nv 1 0 0\nvn 0 0 1\nv 0 1 0\n");
    write_file(dir / "m/empty.obj", "");
    write_file(dir / "m/broken.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n");
    write_file(dir / "m/junk.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3x\n");
    ASSERT_EQ(mkfifo((dir / "m/fifo.obj").c_str(), 0600), 0);
    test::RunResult run = run_script(dir.path(),
                                     "kesp_workspace('ws', 't')\nkesp_push({{id = 'good', path = "
                                     "'m/good.obj'}, {id = 'bad', path = '" +
                                         c.path + "'}}, 'GEO')");
    EXPECT_EQ(run.status, 1) << c.path;
    EXPECT_EQ(run.err, "[ERROR] Runtime Error:\nscript.lua:2: " + c.message + "\n");
    EXPECT_FALSE(test::fs::exists(dir / "ws/geo/bad.kgeo"));
    EXPECT_TRUE(test::fs::exists(dir / "ws/geo/good.kgeo"));
    EXPECT_EQ(read_file(dir / "ws/index.kidx").size(), 524u + 1044u);
  }
}

// Tabs separate a face's corners as spaces do: a quad written with tabs is the quad written with
// spaces (a tab inside a corner's field made two corners one, silently).
TEST(ModelEntries, TabsSeparateCorners) {
  TempDir dir;
  const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
  write_file(dir / "spaces.obj", quad + "f 1 2 3 4\n");
  write_file(dir / "tabs.obj", quad + "f\t1\t2 3\t 4\n");
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
kesp_push({{id = 'spaces', path = 'spaces.obj'}, {id = 'tabs', path = 'tabs.obj'}}, 'GEO')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(test::decode_geometry(read_file(dir / "ws/geo/tabs.kgeo")).indices.size(), 6u);
  EXPECT_EQ(read_file(dir / "ws/geo/tabs.kgeo"), read_file(dir / "ws/geo/spaces.kgeo"));
}

// What a model's file holds that no mesh stores is told, once for each kind, with the line of
// the first; the geometry stored is what it always was. A run that reuses the geometry file tells
// it again, and --strict refuses the entry.
TEST(ModelEntries, WhatNoMeshStoresIsTold) {
  const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
  struct Case {
    std::string obj;
    std::vector<std::string> told;
    uint32_t indices;
  } cases[] = {
      // An empty corner (a blank before a CR LF line end) is no loss.
      {quad + "f 1 2 3 \r\nf 1 3 4\n", {}, 6},
      {quad + "f 1 2 3 4/1/1/1\nf 1/1/1/1/1 2 3 4\nf 1 3 4\n",
       {"2 corners of more than three '/'-separated parts ('4/1/1/1' on line 5): they name no "
        "vertex and are left out of their faces"},
       9},
      {quad + "f 1 2 3\nf 1 2\nf\nf 1 3 4 5/5/5/5\n",
       {"1 corner of more than three '/'-separated parts ('5/5/5/5' on line 8): it names no vertex "
        "and is left out of its face",
        "2 faces of fewer than three vertices (the first on line 6): they make no triangle"},
       6},
      // A vertex colour (three or four numbers after the position) is told; a weight alone, five
      // numbers more and a carriage return are not.
      {"v 0 0 0\nv 1 0 0 1\nv 1 1 0 0.5 0.5 0.5\r\nv 0 1 0 1 0 0 1\nv 2 2 2 1 2 3 4 5\nv 3 3 "
       "3\r\nf 1 2 3 4\n",
       {"2 positions with a vertex colour (the first on line 3): a model is shown in its entry's "
        "one "
        "colour (r, g, b, a)"},
       6},
      {quad + "l 1 2 3\nf 1 2 3\np 4\ncurv 0 1 1 2\nf 1 2\n",
       {"1 face of fewer than three vertices (line 9): it makes no triangle",
        "3 elements of lines, points, curves or surfaces ('l' on line 5): a model stores faces "
        "only"},
       3},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "m.obj", c.obj);
    const std::string script =
        "kesp_workspace('ws', 't')\nkesp_push({{id = 'm', path = 'm.obj', "
        "meshes = 'all'}}, 'GEO')";
    std::string told;
    for (const std::string& text : c.told)
      told += "kesp_proc: warning: GEO entry 'm': 'm.obj' holds " + text + "\n";
    test::RunResult made = run_script(dir.path(), script);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, told) << c.obj;
    EXPECT_EQ(test::decode_geometry(read_file(dir / "ws/geo/m.kgeo")).indices.size(), c.indices)
        << c.obj;
    test::RunResult reused = run_script(dir.path(), script);
    EXPECT_EQ(reused.err, told) << c.obj << " (reused)";
    EXPECT_EQ(reused.out, made.out) << c.obj << " (reused)";
    if (c.told.empty()) continue;
    test::fs::remove_all(dir / "ws");
    test::RunResult strict = test::run_kesp_proc(dir.path(), {"--strict", "script.lua"});
    EXPECT_EQ(strict.status, 1) << c.obj;
    EXPECT_FALSE(test::fs::exists(dir / "ws/geo/m.kgeo")) << c.obj;
  }
}

TEST(ModelEntries, FieldsMustNameTheModel) {
  struct Case {
    std::string entry;
    std::string message;
  } cases[] = {
      {"{path = 'a.obj'}",
       "script.lua:1: GEO entry 1: field 'id' must be a string or number, got nil"},
      {"{id = 'a'}", "script.lua:1: GEO entry 1: field 'path' must be a string or number, got nil"},
      {"{id = 'a', path = true}",
       "script.lua:1: GEO entry 1: field 'path' must be a string or number, got boolean"},
      {"{id = '../../x', path = 'a.obj'}",
       "script.lua:1: GEO entry '../../x': the id '../../x' has a '..' component and would write "
       "outside the workspace"},
      {"'a.obj'", "script.lua:1: GEO entry 1: field 'id' must be a string or number, got nil"},
      {"print", "script.lua:1: GEO entry 1 is a function, not a table of fields"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::RunResult run =
        run_script(dir.path(), "kesp_workspace('ws', 't') kesp_push({" + c.entry + "}, 'GEO')");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "[ERROR] Runtime Error:\n" + c.message + "\n");
    EXPECT_EQ(run.out, "Processing GEO ENTRY\n\n");
  }
}

// A model of a few megabytes is worked on by a thread for each megabyte of its file, four at
// least, never more than the run may use, and the next model has all of them again. The runtime
// names each thread's team size where it changes (OMP_DISPLAY_AFFINITY).
TEST(ModelEntries, MidSizeModelsUseFewerThreadsAndGiveThemBack) {
  // A strip of triangles with `vertices` vertices: about 30 bytes of file a vertex.
  auto strip = [](int vertices) {
    std::string obj;
    for (int i = 0; i < vertices; ++i)
      obj += "v " + std::to_string(i) + " " + std::to_string(i % 7) + " 0.5\n";
    for (int i = 1; i + 2 <= vertices; ++i)
      obj += "f " + std::to_string(i) + " " + std::to_string(i + 1) + " " + std::to_string(i + 2) +
             "\n";
    return obj;
  };
  const std::string mid = strip(80'000), large = strip(300'000);
  ASSERT_GT(mid.size(), 2u << 20);  // read by several threads
  ASSERT_LT(mid.size(), 3u << 20);
  ASSERT_GT(large.size(), 8u << 20);
  struct Case {
    std::string threads;              // OMP_NUM_THREADS
    std::vector<std::string> models;  // pushed in this order
    int largest_team;
  } cases[] = {
      {"8", {"mid.obj"}, 4},
      {"8", {"mid.obj", "large.obj"}, 8},
      {"8", {"large.obj"}, 8},
      {"3", {"mid.obj"}, 3},  // never more than the run may use
  };
  for (const Case& c : cases) {
    std::string script = "kesp_workspace('ws', 'strips')\n";
    std::string names;
    for (std::size_t k = 0; k < c.models.size(); ++k) {
      script +=
          "kesp_push({{id = 'm" + std::to_string(k) + "', path = '" + c.models[k] + "'}}, 'GEO')\n";
      names += c.models[k] + " ";
    }
    SCOPED_TRACE(c.threads + " threads: " + names);
    TempDir dir;
    write_file(dir / "mid.obj", mid);
    write_file(dir / "large.obj", large);
    const test::RunResult run = run_script(dir.path(), script,
                                           {.environment = {{"OMP_NUM_THREADS", c.threads},
                                                            {"OMP_DISPLAY_AFFINITY", "true"},
                                                            {"OMP_AFFINITY_FORMAT", "team %N"}}});
    ASSERT_EQ(run.status, 0) << run.err;
    int largest = 0;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("team ")) largest = std::max(largest, std::stoi(line.substr(5)));
    EXPECT_EQ(largest, c.largest_team) << run.err;
  }
}

// A model large enough that its vertex block is compressed while the reader builds it (on two
// threads, its last tenth by the reader's thread once built), or built whole and compressed in
// segments by several threads at once (on six, and on eight, where one more takes the file's
// pages with zeros, more of them than the file needs, for it compresses to 0.37 of its arrays),
// gives the very files of one built whole and compressed by one thread (on one), whether its large
// arrays are on huge pages or on small ones (KESP_HUGE_PAGES, which the page recycling and the
// draining must not care about): normals of every length made unit, faces without normals given
// the face's, quads triangulated, a second mesh left out or kept; and a bad index in the file's
// last lines stops it and is reported as before.
TEST(ModelEntries, LargeModelsCompressedWhileBuiltGiveTheSameFiles) {
  std::string obj;
  constexpr int side = 600;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      obj += "v " + std::to_string(x) + " " + std::to_string(y) + " " +
             std::to_string((x * y) % 7) + "\nvt 0." + std::to_string(x) + " 0." +
             std::to_string(y) + "\nvn " + std::to_string(x % 5) + " 1 " +
             std::to_string(y % 9 * 100) + "\n";
    }
  }
  for (int y = 0; y + 1 < side; ++y) {
    if (y == side * 3 / 4) obj += "o second\n";
    for (int x = 0; x + 1 < side; ++x) {
      const int a = y * side + x + 1, b = a + 1, c = a + side + 1, d = a + side;
      auto corner = [&](int i) {
        const std::string n = std::to_string(i);
        return (x + y) % 5 == 0 ? n + "/" + n : n + "/" + n + "/" + n;
      };
      if (x % 3 == 0) {
        obj += "f " + corner(a) + " " + corner(b) + " " + corner(c) + " " + corner(d) + "\n";
      } else {
        obj += "f " + corner(a) + " " + corner(b) + " " + corner(c) + "\nf " + corner(a) + " " +
               corner(c) + " " + corner(d) + "\n";
      }
    }
  }
  const std::string bad_index = obj + "f 1 2 " + std::to_string(side * side + 1) + "\n";
  for (const std::string meshes : {"first", "all", "bad"}) {
    SCOPED_TRACE(meshes);
    std::vector<test::RunResult> runs;
    std::vector<std::map<std::string, std::string>> trees;
    std::vector<uint64_t> recorded_hash;
    struct Setting {
      const char* threads;
      const char* pages;  // KESP_HUGE_PAGES
    };
    const Setting settings[] = {{"1", "on"},  {"2", "off"}, {"2", "on"},
                                {"6", "off"}, {"8", "on"},  {"8", "off"}};
    for (const auto& [threads, pages] : settings) {
      TempDir dir;
      write_file(dir / "grid.obj", meshes == "bad" ? bad_index : obj);
      // Settled (its times well in the past), so that its hash is recorded for the next run.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      runs.push_back(
          run_script(dir.path(),
                     "kesp_workspace('ws', 'grid')\n"
                     "kesp_push({{id = 'g', path = 'grid.obj', meshes = '" +
                         (meshes == "bad" ? std::string("all") : meshes) + "'}}, 'GEO')\n",
                     {.environment = {{"OMP_NUM_THREADS", threads}, {"KESP_HUGE_PAGES", pages}}}));
      trees.push_back(test::tree(dir / "ws"));
      // The source's hash in the manifest, taken beside the vertex block's compression, is the
      // file's. (The manifest is read by hand: it is this build's of kesp_proc, which
      // Manifest::load would tell from the test's own.) Its record: G, the output, kind, source,
      // selection, the source's identity in seven fields, then its hash.
      std::istringstream manifest(test::read_file(dir / "ws/.kesp_manifest"));
      for (std::string line; std::getline(manifest, line);) {
        if (!line.starts_with("G\tgeo/g.kgeo\t")) continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
          fields.push_back(field);
        ASSERT_GT(fields.size(), 12u) << line;
        uint64_t expected = 0;
        ASSERT_TRUE(kesp::hash_file((dir / "grid.obj").string(), expected));
        EXPECT_EQ(fields[12], std::to_string(expected)) << threads << " threads";
        recorded_hash.push_back(std::stoull(fields[12]));
        // Then the output's identity and hash: the hash of the file as written, whose pieces were
        // hashed as they were written while the block was still being compressed.
        ASSERT_GT(fields.size(), 20u) << line;
        ASSERT_TRUE(kesp::hash_file((dir / "ws/geo/g.kgeo").string(), expected));
        EXPECT_EQ(fields[20], std::to_string(expected)) << threads << " threads";
      }
    }
    if (meshes != "bad") {
      ASSERT_EQ(recorded_hash.size(), std::size(settings));
      for (std::size_t k = 1; k < recorded_hash.size(); ++k)
        EXPECT_NE(recorded_hash[k], 0u);
    }
    for (std::size_t k = 1; k < runs.size(); ++k) {
      SCOPED_TRACE(std::string(settings[k].threads) + " threads, huge pages " + settings[k].pages);
      EXPECT_EQ(runs[k].status, runs[0].status) << runs[k].err;
      EXPECT_EQ(runs[k].out, runs[0].out);
      EXPECT_EQ(runs[k].err, runs[0].err);
      // By name: the files are too large for a failure to print.
      std::string differing;
      for (const auto& [name, bytes] : trees[0]) {
        if (!trees[k].count(name) || trees[k].at(name) != bytes) differing += " " + name;
      }
      EXPECT_EQ(trees[k].size(), trees[0].size());
      EXPECT_EQ(differing, "");
    }
    if (meshes == "bad") {
      EXPECT_NE(runs[1].status, 0);
      const auto bad_line = std::count(obj.begin(), obj.end(), '\n') + 1;
      EXPECT_NE(runs[1].err.find("grid.obj:" + std::to_string(bad_line)), std::string::npos)
          << runs[1].err;
      EXPECT_FALSE(trees[1].count("geo/g.kgeo"));
    } else {
      ASSERT_EQ(runs[1].status, 0) << runs[1].err;
      const test::DecodedGeometry g = test::decode_geometry(trees[1].at("geo/g.kgeo"));
      EXPECT_GT(g.vertices.size() * sizeof(objl::Vertex), std::size_t{32} << 20);
      for (const objl::Vertex& v : g.vertices) {
        const objl::Vector3& n = v.normal;
        ASSERT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
      }
    }
  }
}

}  // namespace
