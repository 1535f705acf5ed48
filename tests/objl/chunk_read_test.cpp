#include "objl/chunk_read.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <xxhash.h>

#include <string>
#include <vector>

#include "objl/model_mesh.h"
#include "support/run.h"

namespace {

// A grid of quads, `rows` rows of 40, with a comment line of `long_line` bytes after the
// vertices and another that pads the file to a multiple of `whole` bytes when that is not 0.
std::string grid(int rows, std::size_t long_line, std::size_t whole) {
  std::string text;
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= 40; ++x)
      text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0.25\n";
  text += "# " + std::string(long_line, 'c') + "\n";
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < 40; ++x) {
      const int a = y * 41 + x + 1;
      text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " +
              std::to_string(a + 42) + " " + std::to_string(a + 41) + "\n";
    }
  }
  if (whole != 0) {
    const std::size_t pad = (whole - (text.size() + 3) % whole) % whole;
    text += "# " + std::string(pad, 'p') + "\n";
  }
  return text;
}

// The threads of the test, set for its scope and set back after.
struct Threads {
  int before = omp_get_max_threads();
  explicit Threads(int count) { omp_set_num_threads(count); }
  ~Threads() { omp_set_num_threads(before); }
};

// A file read by all threads hands on the XXH3 hash of each of its pieces, whatever the piece
// size and however the lines fall across the pieces and the chunks: short lines, a line longer
// than several pieces (chunks then start pieces after their shares begin, or are left out), a file
// of whole pieces; the mesh is the one read without hashing. A file with fewer pieces than four
// for each thread is left to be hashed otherwise.
TEST(ChunkedReading, PiecesAreHashedAsTheChunksAreRead) {
  const Threads two(2);
  struct Case {
    std::size_t piece, long_line, whole;
  };
  for (const Case c : {Case{1000, 10, 0}, Case{4096, 10, 4096}, Case{7777, 30000, 0},
                       Case{4096, 50000, 4096}, Case{60000, 10, 0}}) {
    const std::string text = grid(60, c.long_line, c.whole);
    const std::string what = "pieces of " + std::to_string(c.piece) + ", a line of " +
                             std::to_string(c.long_line) + ", " + std::to_string(text.size()) +
                             " bytes";
    test::TempDir dir;
    const std::string path = (dir / "grid.obj").string();
    test::write_file(path, text);
    objl::ModelMesh plain, hashed;
    std::string reason;
    ASSERT_TRUE(objl::LoadModelMesh(path, objl::MeshSelection::first, plain, reason, 4096));
    objl::PieceHashes pieces;
    pieces.piece = c.piece;
    ASSERT_TRUE(objl::LoadModelMesh(path, objl::MeshSelection::first, hashed, reason, 4096, nullptr,
                                    nullptr, nullptr, nullptr, &pieces));
    EXPECT_TRUE(std::equal(plain.vertices.begin(), plain.vertices.end(), hashed.vertices.begin(),
                           hashed.vertices.end(),
                           [](const objl::Vertex& a, const objl::Vertex& b) {
                             return a.position == b.position && a.normal == b.normal &&
                                    a.texcoord == b.texcoord;
                           }))
        << what;
    EXPECT_TRUE(std::equal(plain.indices.begin(), plain.indices.end(), hashed.indices.begin(),
                           hashed.indices.end()))
        << what;
    if (text.size() / c.piece < 8) {
      EXPECT_FALSE(pieces.whole) << what;
      continue;
    }
    ASSERT_TRUE(pieces.whole) << what;
    EXPECT_EQ(pieces.size, text.size()) << what;
    ASSERT_EQ(pieces.hashes.size(), (text.size() + c.piece - 1) / c.piece) << what;
    for (std::size_t k = 0; k < pieces.hashes.size(); ++k) {
      const std::size_t from = k * c.piece, size = std::min(c.piece, text.size() - from);
      EXPECT_EQ(pieces.hashes[k], XXH3_64bits(text.data() + from, size)) << what << ", piece " << k;
    }
  }
}

}  // namespace
