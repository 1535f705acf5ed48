/*
 * Checks what objl::Loader makes of small OBJ and MTL texts: how faces are cut into meshes and
 * named, which normals and texture coordinates the vertices get, and how bad input is refused. The
 * OBJ tests mainly go through load(), which writes the text to m/model.obj in a temporary
 * directory, runs LoadFile and hands back the loader with its result. Bad content comes out as a
 * kesp::Error that passes straight through load(), while a refused path or library makes the call
 * return false. Tests with a table of cases write each row over the same model file, so the path
 * in an expected error stays fixed.
 */
#include "objl/loader.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/run.h"

namespace {

using test::TempDir;
using test::write_file;
using Indices = std::vector<unsigned>;

// Loads `obj` written as <dir>/m/model.obj (with any extra files) and returns the loader.
struct Loaded {
  objl::Loader loader;
  // What LoadFile returned. A load that throws gives the caller no Loaded at all, so this tells
  // apart only the loads that ran to their end.
  bool result = false;
};

// Nothing here clears the directory, so a library written by one call is still there for the next
// call with the same TempDir; only model.obj is replaced each time.
Loaded load(const TempDir& dir, const std::string& obj,
            const std::vector<std::pair<std::string, std::string>>& files = {}) {
  test::fs::create_directories(dir / "m");
  write_file(dir / "m/model.obj", obj);
  // The libraries must be on disk before LoadFile runs, because it is LoadFile that opens the ones
  // named by mtllib lines.
  for (const auto& [name, content] : files)
    write_file(dir / "m" / name, content);
  Loaded loaded;
  loaded.result = loaded.loader.LoadFile((dir / "m/model.obj").string());
  return loaded;
}

// Keeps the order of the vertices, so comparing the result also checks the order of the corners
// within each face.
std::vector<objl::Vector3> positions(const objl::Mesh& mesh) {
  std::vector<objl::Vector3> out;
  for (const objl::Vertex& v : mesh.vertices)
    out.push_back(v.position);
  return out;
}

// One object cut in two by its second usemtl. The first usemtl comes before any face and so cuts
// nothing; each mesh then holds one triangle and takes the material in force for it.
TEST(ObjLoader, WorkedCubeExample) {
  TempDir dir;
  Loaded l = load(dir,
                  "mtllib cube.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\no A\nusemtl red\nf 1 2 3\n"
                  "usemtl blue\nf 2 4 3\n",
                  {{"cube.mtl", "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n"}});
  EXPECT_TRUE(l.result);
  const std::vector<objl::Mesh>& meshes = l.loader.loaded_meshes;
  ASSERT_EQ(meshes.size(), 2u);
  // The part cut off by usemtl gets the suffix "_2", and the part that runs to the end of the
  // object keeps the plain name, so the suffixed mesh comes first.
  EXPECT_EQ(meshes[0].name, "A_2");
  EXPECT_EQ(positions(meshes[0]), (std::vector<objl::Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(meshes[0].indices, (Indices{0, 1, 2}));
  EXPECT_EQ(meshes[0].material.name, "red");
  EXPECT_EQ(meshes[0].material.Kd, (objl::Vector3{1, 0, 0}));
  EXPECT_EQ(meshes[1].name, "A");
  EXPECT_EQ(positions(meshes[1]), (std::vector<objl::Vector3>{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  // Indices start again at 0 in each mesh; the loader's flat list further down goes on counting
  // instead, so there this triangle is 3, 4, 5.
  EXPECT_EQ(meshes[1].indices, (Indices{0, 1, 2}));
  EXPECT_EQ(meshes[1].material.name, "blue");
  for (const objl::Mesh& mesh : meshes) {
    for (const objl::Vertex& v : mesh.vertices) {
      // Generated, as no corner names a normal. For "f 1 2 3", (p0 - p1) x (p2 - p1) is (-1, 0, 0)
      // x (-1, 1, 0) = (0, 0, -1).
      EXPECT_EQ(v.normal, (objl::Vector3{0, 0, -1}));
      EXPECT_EQ(v.texcoord, (objl::Vector2{0, 0}));
    }
  }
  EXPECT_EQ(l.loader.loaded_vertices.size(), 6u);
  EXPECT_EQ(l.loader.loaded_indices, (Indices{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(l.loader.loaded_materials.size(), 2u);
}

TEST(ObjLoader, UsemtlCutsMeshesAndPairsByPosition) {
  TempDir dir;
  // No mtllib line names unused.mtl, so no material is loaded: "usemtl x" still cuts the mesh, but
  // there is nothing to give it, and the material name stays empty.
  Loaded l = load(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\no A\nf 1 2 3\nusemtl x\nf 1 2 3\n",
                  {{"unused.mtl", ""}});
  ASSERT_EQ(l.loader.loaded_meshes.size(), 2u);
  EXPECT_EQ(l.loader.loaded_meshes[0].name, "A_2");
  EXPECT_EQ(l.loader.loaded_meshes[1].name, "A");
  EXPECT_EQ(l.loader.loaded_meshes[1].material.name, "");

  Loaded before =
      load(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nusemtl x\nf 1 2 3\no B\nf 1 2 3\n");
  ASSERT_EQ(before.loader.loaded_meshes.size(), 2u);
  // The cut comes before any object has a name, so the suffix is added to an empty one.
  EXPECT_EQ(before.loader.loaded_meshes[0].name, "_2");
  EXPECT_EQ(before.loader.loaded_meshes[1].name, "B")
      << "the first boundary names what came before";
  // The faces on both sides of "o B" end up in this mesh: two triangles, 6 indices.
  EXPECT_EQ(before.loader.loaded_meshes[1].indices.size(), 6u);
}

// The two triangles have positions 1 and 3 in common, yet 6 vertices come out and not 4: each
// corner adds a vertex of its own, and the indices simply count up.
TEST(ObjLoader, FacesShareNoVertices) {
  TempDir dir;
  Loaded l = load(dir, "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
  ASSERT_EQ(l.loader.loaded_meshes.size(), 1u);
  EXPECT_EQ(l.loader.loaded_meshes[0].name, "");
  EXPECT_EQ(l.loader.loaded_meshes[0].vertices.size(), 6u);
  EXPECT_EQ(l.loader.loaded_meshes[0].indices, (Indices{0, 1, 2, 3, 4, 5}));
}

TEST(ObjLoader, FaceCornerForms) {
  TempDir dir;
  // Four positions make "-4 -3 -2" the same as "1 2 3". The second vt line has one number, so its
  // other component is 0. Both normals differ from the generated (0, 0, -1), which shows whether a
  // face used the file's normals or a generated one.
  const std::string head =
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvt 0.5 0.25\nvt 0.75\nvn 0 0 1\nvn 1 0 0\n";
  struct Case {
    std::string face;
    objl::Vector3 normal;
    objl::Vector2 texcoord;
    std::size_t vertices;
  } cases[] = {
      {"f 1//1 2//1 3//1", {0, 0, 1}, {0, 0}, 3},
      {"f 1//2 2 3//2", {0, 0, -1}, {0, 0}, 3},  // one corner without normal: all generated
      {"f 1/1 2/1 3/1", {0, 0, -1}, {0.5f, 0.25f}, 3},
      {"f 1/2/2 2/2/2 3/2/2", {1, 0, 0}, {0.75f, 0}, 3},
      {"f -4 -3 -2", {0, 0, -1}, {0, 0}, 3},
      {"f 1  2 3", {0, 0, -1}, {0, 0}, 3},         // an empty corner adds no vertex
      {"f 1 2 1/2/3/4 3", {0, 0, -1}, {0, 0}, 3},  // four parts: no vertex
      {"f 1 2 3\r", {0, 0, -1}, {0, 0}, 3},
      // Corners of blanks only, as a blank before a CR LF line end leaves one: no vertex.
      {"f 1//2  2//2  3//2 \r", {1, 0, 0}, {0, 0}, 3},
      {"f 1 \t 2 3", {0, 0, -1}, {0, 0}, 3},
  };
  for (const Case& c : cases) {
    Loaded l = load(dir, head + c.face + "\n");
    ASSERT_EQ(l.loader.loaded_meshes.size(), 1u) << c.face;
    const objl::Mesh& mesh = l.loader.loaded_meshes[0];
    ASSERT_EQ(mesh.vertices.size(), c.vertices) << c.face;
    // Holds for all rows: a corner that adds no vertex must leave neither a gap nor a stray vertex
    // between its neighbours.
    EXPECT_EQ(positions(mesh), (std::vector<objl::Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}))
        << c.face;
    for (const objl::Vertex& v : mesh.vertices) {
      EXPECT_EQ(v.normal, c.normal) << c.face;
      EXPECT_EQ(v.texcoord, c.texcoord) << c.face;
    }
  }
}

TEST(ObjLoader, BoundaryLines) {
  TempDir dir;
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  // Names are expected in mesh order. A boundary with no face since the last one makes no mesh, so
  // "o A" then "o B" gives B alone. For a word that merely starts with g, the name is what follows
  // the word: "gear box" gives "box". A bare "gear" gives "unnamed" when it opens the file's
  // objects, but an empty name after a mesh. Blanks around a name are dropped, blanks inside it
  // and a carriage return are kept.
  struct Case {
    std::string body;
    std::vector<std::string> names;
  } cases[] = {
      {"o A\no B\nf 1 2 3\n", {"B"}},
      {"g\nf 1 2 3\n", {""}},
      {"gear\nf 1 2 3\n", {"unnamed"}},
      {"o A\nf 1 2 3\ngear box\nf 1 2 3\n", {"A", "box"}},
      {"o A\nf 1 2 3\ngear\nf 1 2 3\n", {"A", ""}},
      {"o A\r\nf 1 2 3\r\n", {"A\r"}},
      {" g indented\nf 1 2 3\n", {"indented"}},
      {" gear\nf 1 2 3\n", {""}},  // white space first: the first-character rule does not apply
      {"o  my  part \nf 1 2 3\n", {"my  part"}},
  };
  for (const Case& c : cases) {
    Loaded l = load(dir, tri + c.body);
    std::vector<std::string> names;
    for (const objl::Mesh& mesh : l.loader.loaded_meshes)
      names.push_back(mesh.name);
    EXPECT_EQ(names, c.names) << c.body;
  }
}

TEST(ObjLoader, ResultsWithoutMeshes) {
  TempDir dir;
  // Two corners make no triangle and so no mesh, but their vertices still reach the flat list, and
  // the load counts as a success. Positions without any face, as in the next file, do not.
  Loaded lines = load(dir, "v 0 0 0\nv 1 0 0\nvn 0 0 1\nf 1//1 2//1\n");
  EXPECT_TRUE(lines.result);
  EXPECT_TRUE(lines.loader.loaded_meshes.empty());
  EXPECT_EQ(lines.loader.loaded_vertices.size(), 2u);

  Loaded only_positions = load(dir, "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
  EXPECT_FALSE(only_positions.result);

  // Refused paths give false and a reason in load_error instead of an exception. The ending is
  // matched by case, and "obj" without its dot is not enough.
  objl::Loader loader;
  for (const std::string& path :
       std::vector<std::string>{"model.OBJ", "a.o", "obj", (dir / "none.obj").string()}) {
    EXPECT_FALSE(loader.LoadFile(path)) << path;
    EXPECT_FALSE(loader.load_error.empty()) << path;
  }
  // The name has the right ending, so this gets as far as reading; the end of the message is the
  // system's own text for that failure.
  test::fs::create_directory(dir / "folder.obj");
  EXPECT_FALSE(loader.LoadFile((dir / "folder.obj").string()));
  EXPECT_EQ(loader.load_error, "it cannot be read: Is a directory");
}

TEST(ObjLoader, NumbersAreSeparatedByAnyBlankRun) {
  TempDir dir;
  // Covers a double blank, a tab between numbers, a tab right after the keyword, a fourth number
  // that is passed over, and a carriage return after the last number. The vt line gives one
  // number, and its second component becomes 0.
  Loaded l = load(dir, "v 1  2\t3\nv\t0 0 0 1\nv 0 1 0\r\nvt 0.5\nf 1/1 2/1 3/1\n");
  ASSERT_EQ(l.loader.loaded_meshes.size(), 1u);
  EXPECT_EQ(l.loader.loaded_meshes[0].vertices[0].position, (objl::Vector3{1, 2, 3}));
  EXPECT_EQ(l.loader.loaded_meshes[0].vertices[2].position, (objl::Vector3{0, 1, 0}));
  EXPECT_EQ(l.loader.loaded_meshes[0].vertices[0].texcoord, (objl::Vector2{0.5f, 0}));
}

TEST(ObjLoader, BadContentNamesFileAndLine) {
  TempDir dir;
  const std::string path = (dir / "m/model.obj").string();
  struct Case {
    std::string body;
    // What follows "<path>:" in the message. The longer text about later elements appears only if
    // the whole file holds enough of them: "f 1 2 3" with two more v lines reports 4, but "f 1 2
    // 4" with one more has just 3 and gets the short text. A commented-out vt line is not counted.
    std::string reason;
  } cases[] = {
      {"v 1 2\n", "3: a 'v' line needs three numbers"},
      {"vn 1\n", "3: a 'vn' line needs three numbers"},
      {"vt\n", "3: a 'vt' line needs a number"},
      {"v 1 x 3\n", "3: 'x' is not a number"},
      {"v 1 2 1e39\n", "3: '1e39' is out of single-precision range"},
      {"f 1 2 0\n",
       "3: face corner '0': position index '0' is 0 (indices start at 1) (2 read so far)"},
      {"f 1 2 3\n", "3: face corner '3': position index '3' selects no element (2 read so far)"},
      {"f 1 2 -3\n", "3: face corner '-3': position index '-3' selects no element (2 read so far)"},
      {"f 1/1 2 2\n",
       "3: face corner '1/1': texture coordinate index '1' selects no element (0 read so far)"},
      {"f 1//5 2 2\n",
       "3: face corner '1//5': normal index '5' selects no element (0 read so far)"},
      {"f a 1 2\n", "3: face corner 'a': position index 'a' is not a number (2 read so far)"},
      // An element the file defines only after the face is named as such; one past every line
      // of its kind, or counted back from the face, is not.
      {"f 1 2 3\nv 2 0 0\nf 1 2 3\nv 3 0 0\n",
       "3: face corner '3': position index '3' selects no element (2 read so far; the file holds "
       "4, the others after this line: elements must come before the faces that name them)"},
      {"f 1/2 2/1 2/1\nvt 0 0\n# vt 1 1\nvt 1 1\n",
       "3: face corner '1/2': texture coordinate index '2' selects no element (0 read so far; "
       "the file holds 2, the others after this line: elements must come before the faces that "
       "name them)"},
      {"f 1//1 2//1 1//1\nvn 0 0 1\n",
       "3: face corner '1//1': normal index '1' selects no element (0 read so far; the file holds "
       "1, the others after this line: elements must come before the faces that name them)"},
      {"f 1 2 4\nv 2 0 0\n",
       "3: face corner '4': position index '4' selects no element (2 read so far)"},
      {"f 1 2 -3\nv 2 0 0\n",
       "3: face corner '-3': position index '-3' selects no element (2 read so far)"},
      // A number that converts only in part, or not to a finite value, is no coordinate.
      {"v 1,5 2 3\n", "3: '1,5' is not a number: ',5' follows its number (decimal comma?)"},
      {"v 12abc 2 3\n", "3: '12abc' is not a number: 'abc' follows its number"},
      {"v 3.5.5 0 0\n", "3: '3.5.5' is not a number: '.5' follows its number"},
      {"vn 0 0 1e2e3\n", "3: '1e2e3' is not a number: 'e3' follows its number"},
      {"v inf 0 0\n", "3: 'inf' is not a finite number"},
      {"vt 0 nan\n", "3: 'nan' is not a finite number"},
      // Pieces of the file are quoted with control characters escaped, never raw.
      {"v 1 \t2 a\r\n", "3: 'a\\r' is not a number"},
      {"f 1 2 \x01\n",
       "3: face corner '\\x01': position index '\\x01' is not a number (2 read so far)"},
  };
  for (const Case& c : cases) {
    objl::Loader loader;
    write_file(dir / "x.obj", "");
    try {
      // Must throw; reaching the next line means that the bad content was accepted.
      load(dir, "v 0 0 0\nv 1 0 0\n" + c.body);
      ADD_FAILURE() << c.body;
    } catch (const kesp::Error& error) {
      EXPECT_EQ(std::string(error.what()), path + ":" + c.reason);
    }
  }
}

// A face without normals gets (p0 - p1) x (p2 - p1) of its first three corners; where those are
// collinear, the polygon's own normal in the same direction, of unit length.
TEST(ObjLoader, GeneratedNormals) {
  TempDir dir;
  // Positions 1, 2 and 3 lie on the x axis and 1, 5 and 6 on the y axis, so a face can start with
  // collinear corners and still enclose an area. "f 3 4 6" gives (0, -1, 0) x (-2, 1, 0) = (0, 0,
  // -2), which shows that the plain cross product keeps its length, unlike the polygon's normal.
  const std::string head = "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nv 0 2 0\n";
  struct Case {
    std::string face;
    objl::Vector3 normal;
  } cases[] = {
      {"f 1 2 5", {0, 0, -1}},       // counter-clockwise: against +z, unscaled
      {"f 3 4 6", {0, 0, -2}},       // the cross product is not normalised
      {"f 1 2 3 4 5", {0, 0, -1}},   // first three collinear, counter-clockwise
      {"f 3 2 1 5 4", {0, 0, 1}},    // the same, clockwise
      {"f 1 2 2 4 5", {0, 0, -1}},   // first corners repeated
      {"f 1 2 3", {0, 0, 0}},        // no area anywhere
      {"f 1 5 6 1 2 3", {0, 0, 0}},  // a polygon enclosing no area
  };
  for (const Case& c : cases) {
    Loaded l = load(dir, head + c.face + "\n");
    ASSERT_EQ(l.loader.loaded_meshes.size(), 1u) << c.face;
    for (const objl::Vertex& v : l.loader.loaded_meshes[0].vertices)
      EXPECT_EQ(v.normal, c.normal) << c.face;
  }
}

// The first line tells the encoding: UTF-16 and UTF-32 text and binary files are refused with
// that reason, naming the file; a UTF-8 byte-order mark is passed over.
TEST(ObjLoader, EncodingIsToldByTheFirstLine) {
  TempDir dir;
  const std::string path = (dir / "m/model.obj").string();
  const std::string face = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  // Little-endian UTF-16: a NUL follows each character. The braces matter, since parentheses would
  // ask for a repeat count and a character. The big-endian row drops the first byte and adds a NUL
  // at the end, which shifts the pairs so that each NUL comes first.
  std::string utf16;
  for (char c : face)
    utf16 += std::string{c, '\0'};
  struct Case {
    // May hold NUL bytes, so the UTF-32 mark is built with an explicit length of 4; a plain
    // literal would end at its first NUL. That mark begins with the same two bytes as the
    // little-endian UTF-16 one, so two bytes are not enough to tell them apart.
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"\xFF\xFE" + utf16, "is UTF-16 text; OBJ files are read as ASCII or UTF-8"},
      {"\xFE\xFF" + utf16.substr(1) + '\0', "is UTF-16 text; OBJ files are read as ASCII or UTF-8"},
      {std::string("\xFF\xFE\0\0", 4) + "v",
       "is UTF-32 text; OBJ files are read as ASCII or UTF-8"},
      {utf16,
       "holds NUL bytes in its first line: it is binary, or UTF-16 or UTF-32 text without a "
       "byte-order mark; OBJ files are read as ASCII or UTF-8"},
  };
  for (const Case& c : cases) {
    try {
      load(dir, c.bytes);
      ADD_FAILURE() << c.reason;
    } catch (const kesp::Error& error) {
      // No line number here: the encoding concerns the file as a whole, so the reason follows the
      // path directly.
      EXPECT_EQ(std::string(error.what()), path + ": " + c.reason);
    }
  }
  // If the mark stayed attached to the first "v", that line would not be read as a position, and
  // index 3 of the face would select nothing.
  Loaded marked = load(dir, "\xEF\xBB\xBF" + face);
  ASSERT_EQ(marked.loader.loaded_meshes.size(), 1u);
  EXPECT_EQ(positions(marked.loader.loaded_meshes[0]),
            (std::vector<objl::Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
}

TEST(ObjLoader, FailedLoadLeavesNoPartialGeometry) {
  TempDir dir;
  test::fs::create_directories(dir / "m");
  // The first triangle is good and is followed by a boundary, so there is geometry to discard when
  // index 9 fails on the last line.
  write_file(dir / "m/bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no B\nf 1 2 9\n");
  // Called directly and not through load(), whose loader would be lost with the exception; its
  // lists have to be looked at after the throw.
  objl::Loader loader;
  EXPECT_THROW(loader.LoadFile((dir / "m/bad.obj").string()), kesp::Error);
  EXPECT_TRUE(loader.loaded_meshes.empty());
  EXPECT_TRUE(loader.loaded_vertices.empty());
  EXPECT_TRUE(loader.loaded_indices.empty());
}

TEST(ObjLoader, MaterialLibraryPaths) {
  TempDir dir;
  // The usemtl line stands before the only face, so there is one mesh and it takes material "a".
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n";
  // The library is looked for beside the OBJ file; the whole tail is one name.
  Loaded l = load(dir, "mtllib lib one.mtl\n" + tri, {{"lib one.mtl", "newmtl a\nNs 5\n"}});
  ASSERT_EQ(l.loader.loaded_meshes.size(), 1u);
  EXPECT_EQ(l.loader.loaded_meshes[0].material.Ns, 5);
  // A carriage return makes the name end in "mtl\r", which is refused.
  Loaded crlf = load(dir, "mtllib lib one.mtl\r\n" + tri);
  // The library from the load above is still in the directory, so it is the name that is refused
  // and not a missing file.
  EXPECT_TRUE(crlf.loader.loaded_materials.empty());
  // Absolute names get the prefix too: "m//lib/x.mtl".
  test::fs::create_directories(dir / "m/lib");
  // Placed under m, the directory of the OBJ file, so "/lib/x.mtl" is found there only if the name
  // is taken relative to that directory.
  write_file(dir / "m/lib/x.mtl", "newmtl a\nd 0.5\n");
  Loaded absolute = load(dir, "mtllib /lib/x.mtl\n" + tri);
  ASSERT_EQ(absolute.loader.loaded_materials.size(), 1u);
  EXPECT_EQ(absolute.loader.loaded_meshes[0].material.d, 0.5f);
}

TEST(MaterialLibrary, KeywordsAndNames) {
  TempDir dir;
  write_file(dir / "a.mtl",
             "Kd 1 1 1\nnewmtl red\nKd 1 0 0\nNs 10 20\nillum 2.7\nmap_Kd -s 2 2 1 wood.png\n"
             "bump n.png\nnewmtl blue\nKd 0 0 1\nKa 0.2 0.2\nKs 1 1 1 1\nKa 1  1 1\nKs 1\t1\t1\n"
             "map_bump b.png\nmap_Bump c.png\nNi\nd x\nnewmtl\nnewmtl \nnewmtl  \nnewmtl red\r\n"
             "newmtl red\nmap_Ka a\nmap_Ks s\nmap_Ns n\nmap_d d\n");
  objl::Loader loader;
  EXPECT_TRUE(loader.LoadMaterials((dir / "a.mtl").string()));
  const std::vector<objl::Material>& m = loader.loaded_materials;
  // One entry for each newmtl line, repeated names included. The Kd line before the first of them
  // adds no entry.
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[0].name, "red");
  EXPECT_EQ(m[0].Kd, (objl::Vector3{1, 0, 0}));
  // The first of the two numbers counts; illum below is cut to a whole number, 2.7 to 2.
  EXPECT_EQ(m[0].Ns, 10);
  EXPECT_EQ(m[0].illum, 2);
  // The whole rest of the line is kept as it stands, options included.
  EXPECT_EQ(m[0].map_Kd, "-s 2 2 1 wood.png");
  EXPECT_EQ(m[0].map_bump, "n.png");
  EXPECT_EQ(m[1].name, "blue");
  EXPECT_EQ(m[1].Kd, (objl::Vector3{0, 0, 1}));
  EXPECT_EQ(m[1].Ka, (objl::Vector3{0, 0, 0})) << "two, four or doubled-space values are ignored";
  // Tabs do not separate the three values here, unlike in the number lines of an OBJ file, so the
  // last Ks line is ignored as well.
  EXPECT_EQ(m[1].Ks, (objl::Vector3{0, 0, 0}));
  // map_bump, map_Bump and bump all set this field, and the later line wins over b.png.
  EXPECT_EQ(m[1].map_bump, "c.png");
  EXPECT_EQ(m[1].Ni, 0) << "a value that does not convert leaves the field";
  EXPECT_EQ(m[1].d, 0);
  EXPECT_EQ(m[2].name, "none");
  EXPECT_EQ(m[3].name, "none");
  // With two blanks after the keyword the name is empty, whereas none or one gives "none".
  EXPECT_EQ(m[4].name, "");
  EXPECT_EQ(m[5].name, "red\r");
  EXPECT_EQ(m[6].name, "red");
  EXPECT_EQ(m[6].map_Ka, "a");
  EXPECT_EQ(m[6].map_Ks, "s");
  EXPECT_EQ(m[6].map_Ns, "n");
  EXPECT_EQ(m[6].map_d, "d");
}

TEST(MaterialLibrary, EmptyFilesAndRefusedPaths) {
  TempDir dir;
  write_file(dir / "empty.mtl", "");
  write_file(dir / "plain.mtl", "Kd 0.5 0.5 0.5\n");
  write_file(dir / "lib.MTL", "newmtl a\n");
  objl::Loader loader;
  EXPECT_TRUE(loader.LoadMaterials((dir / "empty.mtl").string()));
  EXPECT_TRUE(loader.LoadMaterials((dir / "plain.mtl").string()));
  // The list grows from call to call. An empty file still adds one unnamed material, and values
  // without any newmtl line make one too.
  ASSERT_EQ(loader.loaded_materials.size(), 2u);
  EXPECT_EQ(loader.loaded_materials[0].name, "");
  EXPECT_EQ(loader.loaded_materials[1].Kd, (objl::Vector3{0.5f, 0.5f, 0.5f}));
  EXPECT_FALSE(loader.LoadMaterials((dir / "lib.MTL").string()));
  EXPECT_FALSE(loader.LoadMaterials((dir / "none.mtl").string()));
  EXPECT_FALSE(loader.LoadMaterials("mtl"));
  // The refused calls leave the materials loaded earlier in place.
  EXPECT_EQ(loader.loaded_materials.size(), 2u);
}

}  // namespace
