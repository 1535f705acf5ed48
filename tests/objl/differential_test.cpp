// The fast loader against the literal reference loader, on hand-made and generated files: the same
// meshes, lists and errors, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>

#include "base/error.h"
#include "entries/geo.h"
#include "objl/chunk_join.h"
#include "objl/loader.h"
#include "objl/model_mesh.h"
#include "objl/reference_loader.h"
#include "support/run.h"
#include "workspace/geometry_file.h"
#include "workspace/run_context.h"

namespace {

// Stricter than comparing floats: 0 and -0 differ, and a NaN matches only the same bits. The sizes
// are compared first, so memcmp stays within both blocks, and it is skipped for empty ones, whose
// pointers may be null.
bool same_bytes(const std::vector<objl::Vertex>& a, const objl::Vertex* b, std::size_t n) {
  return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n * sizeof(objl::Vertex)) == 0);
}

bool same_indices(const std::vector<unsigned>& a, const unsigned* b, std::size_t n) {
  return a.size() == n && (n == 0 || std::memcmp(a.data(), b, n * sizeof(unsigned)) == 0);
}

// What the reference made of a file. The values also serve as indices into the counters of the
// GeneratedFiles test, so they must stay 0, 1 and 2.
enum class Outcome { error, no_mesh, meshes };

// The reference's meshes as a model stores them: the first one, or all of them one after the other
// with their indices offset.
std::pair<std::vector<objl::Vertex>, std::vector<unsigned>> selected(
    const reference::Result& result, objl::MeshSelection which) {
  std::vector<objl::Vertex> vertices;
  std::vector<unsigned> indices;
  for (const objl::Mesh& mesh : result.meshes) {
    // Taken before this mesh's vertices are added: after a first mesh of 3 vertices, index 0 of
    // the second one becomes 3.
    const unsigned base = static_cast<unsigned>(vertices.size());
    vertices.insert(vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
    for (unsigned index : mesh.indices)
      indices.push_back(base + index);
    if (which == objl::MeshSelection::first) break;
  }
  return {vertices, indices};
}

// Loads `path` with both loaders (LoadFile, and LoadModelMesh for each selection) and compares
// with the reference.
Outcome expect_like_reference(const std::string& path, const std::string& label) {
  reference::Result expected = reference::load(path);
  Outcome outcome = !expected.error.empty()   ? Outcome::error
                    : expected.meshes.empty() ? Outcome::no_mesh
                                              : Outcome::meshes;
  objl::Loader loader;
  std::string error;
  bool result = false;
  try {
    result = loader.LoadFile(path);
  } catch (const kesp::Error& e) {
    error = e.what();
  }
  if (!expected.error.empty()) {
    EXPECT_EQ(error, path + ":" + expected.error) << label;
  } else {
    EXPECT_EQ(error, "") << label;
    EXPECT_EQ(result, expected.ok) << label;
    if (loader.loaded_meshes.size() != expected.meshes.size()) {
      ADD_FAILURE() << label << ": " << loader.loaded_meshes.size() << " meshes, expected "
                    << expected.meshes.size();
      return outcome;
    }
    for (std::size_t m = 0; m < expected.meshes.size(); ++m) {
      const objl::Mesh& got = loader.loaded_meshes[m];
      EXPECT_EQ(got.name, expected.meshes[m].name) << label;
      EXPECT_TRUE(same_bytes(expected.meshes[m].vertices, got.vertices.data(), got.vertices.size()))
          << label << " mesh " << m;
      EXPECT_EQ(got.indices, expected.meshes[m].indices) << label << " mesh " << m;
    }
    EXPECT_TRUE(
        same_bytes(expected.vertices, loader.loaded_vertices.data(), loader.loaded_vertices.size()))
        << label;
    EXPECT_EQ(loader.loaded_indices, expected.indices) << label;
  }

  // Chunk sizes: one pass, two chunks, five chunks, as many chunks as allowed.
  const std::size_t size = test::fs::file_size(path);
  const std::size_t chunk_sizes[] = {SIZE_MAX, std::max<std::size_t>(size / 2, 1),
                                     std::max<std::size_t>(size / 5, 1), 1};

  // What the file holds that no mesh stores, as the one pass tells it.
  objl::rules::Unstored unstored;
  if (expected.error.empty()) {
    objl::ModelMesh model;
    std::string reason;
    objl::LoadModelMesh(path, objl::MeshSelection::all, model, reason, SIZE_MAX);
    unstored = model.unstored;
  }

  // The chunked reader gives up only on bad content, never on a file it can read.
  if (expected.error.empty() && size > 0) {
    std::string content = test::read_file(path);
    std::size_t middle = content.find('\n', content.size() / 2);
    for (std::size_t chunk_size : chunk_sizes) {
      if (chunk_size == SIZE_MAX) continue;
      objl::ModelMesh split_mesh;
      objl::chunked::Outcome split_outcome = objl::chunked::load_model_mesh(
          path, size, objl::MeshSelection::first, split_mesh, chunk_size, nullptr);
      if (middle != std::string::npos && middle + 1 < content.size()) {
        EXPECT_EQ(split_outcome, expected.meshes.empty() ? objl::chunked::Outcome::no_mesh
                                                         : objl::chunked::Outcome::mesh)
            << label << " (chunks of " << chunk_size << " bytes)";
      }
    }
  }

  for (objl::MeshSelection which : {objl::MeshSelection::first, objl::MeshSelection::all}) {
    const auto [vertices, indices] = selected(expected, which);
    // What the file held besides the stored meshes (for the warnings), as the one pass counts it.
    uint64_t faces = 0, stored_faces = 0;
    for (std::size_t chunk_size : chunk_sizes) {
      objl::ModelMesh model;
      std::string reason, model_error;
      bool has_mesh = false;
      try {
        has_mesh = objl::LoadModelMesh(path, which, model, reason, chunk_size);
      } catch (const kesp::Error& e) {
        model_error = e.what();
      }
      std::string how =
          label + (which == objl::MeshSelection::all ? ", all meshes" : "") +
          (chunk_size == SIZE_MAX ? "" : " (chunks of " + std::to_string(chunk_size) + ")");
      if (!expected.error.empty()) {
        EXPECT_EQ(model_error, path + ":" + expected.error) << how;
        continue;
      }
      EXPECT_EQ(model_error, "") << how;
      EXPECT_EQ(has_mesh, !expected.meshes.empty()) << how << ": " << reason;
      // Whichever way the file was read, the same is told of it.
      EXPECT_EQ(objl::unstored_texts(model.unstored), objl::unstored_texts(unstored)) << how;
      if (!has_mesh) continue;
      EXPECT_TRUE(same_bytes(vertices, model.vertices.data(), model.vertices.size())) << how;
      EXPECT_TRUE(same_indices(indices, model.indices.data(), model.indices.size())) << how;
      EXPECT_EQ(model.meshes, expected.meshes.size()) << how;
      if (chunk_size == SIZE_MAX) {
        faces = model.faces, stored_faces = model.stored_faces;
      } else {
        EXPECT_EQ(model.faces, faces) << how;
        EXPECT_EQ(model.stored_faces, stored_faces) << how;
      }
    }
  }
  return outcome;
}

TEST(LoaderDifferential, HandMadeFiles) {
  const char* files[] = {
      "mtllib cube.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\no A\nusemtl red\nf 1 2 3\nusemtl "
      "blue\nf 2 4 3\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\nf 1 2 3\no B\nf 3 2 1\n",
      "v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nf 1 2 3 4 5\no A\nf 1 2 3\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2\no A\nf 1 2 3\n",
      // Faces of no corner count as faces (the warning about meshes not stored counts them).
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf\nf  \no B\nf\nf 3 2 1\n",
      "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nvt 1 1\r\nvn 0 0 1\r\nf 1/1/1 2/1/1 3/1/1\r\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nv 1 1 1\nf 1 2 9\n",
      // Tabs separate corners as spaces do; an index that goes on after its digits is refused.
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf\t1\t2\t3\t4\nf 1\t2 3  4\t\nf 4 3\t\t2 1\r\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3x\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1x 3/1\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1#\n",
      // Vertex colours, weights and what else follows a position, at CR LF line ends too.
      "v 0 0 0 1 1 1\r\nv 1 0 0 2\r\nv 0 1 0 0.5 0.5 0.5 1\r\nv 1 1 1 x y z\r\nf 1 2 3\r\n",
      // What no mesh stores: corners of four parts, faces that make no triangle, lines, points.
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nf 1 2 3 3/1/1/1\np 1\nf 1 2\no B\nf 1/1/1/1 2 3\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf -3 -2 -1\nusemtl b\nusemtl c\nf 1 2 3\ngear\nf 3 2 "
      "1\n",
      "v 1e-45 -0 0x1p3\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no A\nv 1 2\n",
      // Numbers and indices that end the file, with no line end after them.
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3",
      "v 0 0 0\nv 1 0 0\nv 0 1 0.12345678",
      "v 0 0 0\nv 1 0 0\nv 0 1 12345678\nvn 0 0 1\nf 1//1 2//1 3//1",
      "",
  };
  test::TempDir dir;
  int n = 0;
  for (const char* content : files) {
    std::string path = (dir / ("hand" + std::to_string(n++) + ".obj")).string();
    test::write_file(path, content);
    expect_like_reference(path, content);
  }
}

// A random OBJ text: mostly valid statements in many spellings, now and then a bad one.
std::string random_obj(std::mt19937& random, int lines) {
  // Gives 0 to n - 1, and n must be above 0. As all choices draw on the one engine, adding or
  // removing a call changes everything generated after it.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // The first 20 are common; the last three are rare. Runs of 7 to 10 digits and fractions of 6
  // to 9 digits meet the limits of the eight-digit reads.
  const char* numbers[] = {"0",        "1",           "-1",         "0.5",       "2.25",
                           "1e2",      "-3.5E-1",     "+4",         "0x1p-2",    ".5",
                           "7.",       "1.0000001",   "12345678",   "123456789", "1234567890",
                           "0.123456", "-0.12345678", "9.87654321", "16777217",  "123456.789",
                           "3\r",      "nan",         "1e-45"};
  const char* separators[] = {" ", " ", " ", "  ", "\t", " \t"};
  // How many lines of each kind have been written so far. Indices are drawn from these counts, so
  // each must go up with its line or valid faces become rare.
  int v = 0, vt = 0, vn = 0;
  std::ostringstream out;
  // One file in eight starts without these elements, so that faces can come before any vertex.
  if (pick(8) != 0) {
    out << "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nvn 0 0 1\n";
    v = 3, vt = 1, vn = 1;
  }
  // An index for a list of `count` elements, a quarter of them counted from the end: with count 5,
  // k = 5 gives -1 and k = 1 gives -5. If the list is empty, or once in 600 calls, it is -1, 0 or
  // 1 whatever the list holds.
  auto index = [&](int count) -> std::string {
    if (count == 0 || pick(600) == 0) return std::to_string(pick(3) - 1);  // 0, -1, 1: may be bad
    int k = 1 + pick(count);
    return pick(4) == 0 ? std::to_string(k - count - 1) : std::to_string(k);
  };
  for (int l = 0; l < lines; ++l) {
    // Of 20 draws, 5 give a vertex, 2 a texture coordinate, 2 a normal and 6 a face; the other
    // five kinds get one each.
    int kind = pick(20);
    if (kind < 5) {
      out << "v";
      for (int k = 0; k < 3; ++k)
        out << separators[pick(6)] << numbers[pick(pick(30) == 0 ? 23 : 20)];
      ++v;
    } else if (kind < 7) {
      out << "vt " << numbers[pick(20)];
      if (pick(3)) out << " " << numbers[pick(20)];
      ++vt;
    } else if (kind < 9) {
      out << "vn " << numbers[pick(20)] << " " << numbers[pick(20)] << " " << numbers[pick(20)];
      ++vn;
    } else if (kind < 15) {
      out << "f";
      // Usually 1 to 4 corners, in one face of five up to 8, so faces too small for a triangle and
      // larger polygons both occur.
      int corners = 1 + pick(pick(5) == 0 ? 8 : 4);
      // Form 0 writes the position alone; the others add a texture coordinate, a normal or both.
      int form = pick(4);
      for (int c = 0; c < corners; ++c) {
        out << (pick(25) == 0 ? "  " : " ") << index(v);
        if (form == 1) out << "/" << index(vt);
        if (form == 2) out << "//" << index(vn);
        if (form == 3) out << "/" << index(vt) << "/" << index(vn);
        // Leaves the corner with more than three fields: "3//2" becomes "3//2/1/1/1".
        if (pick(60) == 0) out << "/1/1/1";
      }
    } else if (kind == 15) {
      out << (pick(2) ? "o part" : "g group") << pick(5);
    } else if (kind == 16) {
      out << "usemtl m" << pick(3);
    } else if (kind == 17) {
      out << (pick(2) ? "# comment" : "gear");
    } else if (kind == 18) {
      out << (pick(2) ? "" : "s off");
    } else {
      out << "mtllib none.mtl";
    }
    // Chosen line by line, so one file can mix both line ends.
    out << (pick(10) == 0 ? "\r\n" : "\n");
  }
  return out.str();
}

// Runs 400 random files of 5 to 124 lines through the full comparison and counts how each ended.
TEST(LoaderDifferential, GeneratedFiles) {
  test::TempDir dir;
  std::mt19937 random(2024);
  int outcomes[3] = {0, 0, 0};
  for (int n = 0; n < 400; ++n) {
    std::string path = (dir / ("gen" + std::to_string(n) + ".obj")).string();
    std::string content = random_obj(random, 5 + n % 120);
    test::write_file(path, content);
    ++outcomes[static_cast<int>(
        expect_like_reference(path, "generated file " + std::to_string(n) + ":\n" + content))];
    // Stops at the first file that differs, whose text is in the label, rather than reporting
    // hundreds more.
    if (HasFailure()) break;
  }
  // The generator must reach every outcome, or the comparison proves little.
  EXPECT_GT(outcomes[static_cast<int>(Outcome::error)], 20);
  EXPECT_GT(outcomes[static_cast<int>(Outcome::no_mesh)], 0);
  EXPECT_GT(outcomes[static_cast<int>(Outcome::meshes)], 100);
}

TEST(LoaderDifferential, GeometryFilesHaveTheSameBytes) {
  // A model entry's geometry file against one written from the reference loader's first mesh put
  // through the same two passes: byte for byte.
  test::TempDir dir;
  // Both geometry files are read back from this folder, below the one the run context is given.
  test::fs::create_directory(dir / "geo");
  kesp::Reporter report;
  kesp::RunContext run(dir.path().string(), "", report);
  std::mt19937 random(99);
  int compared = 0;
  for (int n = 0; n < 60; ++n) {
    std::string path = (dir / ("model" + std::to_string(n) + ".obj")).string();
    test::write_file(path, random_obj(random, 200));
    reference::Result expected = reference::load(path);
    // Files with an error or without a mesh have no geometry to compare, hence the count of those
    // that did.
    if (!expected.error.empty() || expected.meshes.empty()) continue;
    std::vector<objl::Vertex> vertices = expected.meshes[0].vertices;
    std::vector<uint32_t> indices(expected.meshes[0].indices.begin(),
                                  expected.meshes[0].indices.end());
    // Source and destination are the same array, so the vertices are changed in place. This and
    // the index reversal have to come before the expected file is written.
    kesp::normalise_vertices(vertices.data(), vertices.data(),
                             static_cast<uint32_t>(vertices.size()));
    kesp::reverse_indices(indices.data(), static_cast<uint32_t>(indices.size()));
    // Keeps what the two writers print out of the test's output. The capture must be ended in the
    // same round, before the next one starts; its text is dropped.
    testing::internal::CaptureStdout();
    kesp::write_geometry_file(run, "expected", vertices.data(),
                              static_cast<uint32_t>(vertices.size()), indices.data(),
                              static_cast<uint32_t>(indices.size()));
    process_obj(run, path.c_str(), "fast");
    testing::internal::GetCapturedStdout();
    // Both names are used again in every round, so the files have to be compared before the next
    // model replaces them.
    EXPECT_EQ(test::read_file(dir / "geo/fast.kgeo"), test::read_file(dir / "geo/expected.kgeo"))
        << n;
    ++compared;
  }
  // Without this, a generator that gave almost only bad files would let the test pass with hardly
  // anything compared.
  EXPECT_GT(compared, 20);
}

}  // namespace
