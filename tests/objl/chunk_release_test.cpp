#include "objl/chunk_release.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <random>
#include <sstream>

#include "objl/chunk_join.h"
#include "objl/model_mesh.h"
#include "support/run.h"

namespace {

using objl::chunked::Chunk;
using objl::chunked::Store;

// Two stores of six chunks of 5 MB of corners each, chunks 0, 2, 4 in the first and 1, 3, 5 in
// the second, as two threads taking chunks in turn would leave them; every byte of a chunk's
// corners is its chunk's number plus one.
struct Stores {
  static constexpr std::size_t per_chunk = 5000000;
  std::vector<Store> stores;
  std::vector<Chunk> chunks = std::vector<Chunk>(6);

  Stores() {
    stores.emplace_back(nullptr);
    stores.emplace_back(nullptr);
    for (std::size_t h = 0; h < chunks.size(); ++h) {
      Store& store = stores[h % 2];
      chunks[h].store = h % 2;
      chunks[h].begin.corners = store.corners.size();
      std::memset(store.corners.reserve_more(per_chunk), static_cast<int>(h + 1), per_chunk);
      store.corners.commit(per_chunk);
      chunks[h].end.corners = store.corners.size();
    }
  }

  // Whether every corner byte of chunk h still holds what it was given.
  bool intact(std::size_t h) const {
    const Store& store = stores[chunks[h].store];
    for (std::size_t c = chunks[h].begin.corners; c < chunks[h].end.corners; ++c)
      if (store.corners[c] != h + 1) return false;
    return true;
  }

  // How many corner bytes of chunk h were given back (they read as zeros).
  std::size_t released(std::size_t h) const {
    const Store& store = stores[chunks[h].store];
    std::size_t count = 0;
    for (std::size_t c = chunks[h].begin.corners; c < chunks[h].end.corners; ++c)
      count += store.corners[c] == 0;
    return count;
  }
};

// Corners are given back only once their chunk and every chunk before it in its store are joined,
// whatever order the chunks are joined in; once all are, most of them are given back.
TEST(CornerRelease, GivesBackOnlyTheCornersOfJoinedChunksAtAStoresFront) {
  const std::vector<std::size_t> orders[] = {
      {0, 1, 2, 3, 4, 5}, {2, 3, 0, 5, 4, 1}, {5, 4, 3, 2, 1, 0}, {1, 0, 4, 3, 2, 5}};
  for (const std::vector<std::size_t>& order : orders) {
    Stores s;
    objl::chunked::CornerRelease release(s.stores, s.chunks);
    std::vector<bool> joined(s.chunks.size(), false);
    for (std::size_t h : order) {
      release.joined(h);
      joined[h] = true;
      for (std::size_t other = 0; other < s.chunks.size(); ++other) {
        if (!joined[other]) {
          EXPECT_TRUE(s.intact(other)) << "chunk " << other << " after chunk " << h;
        }
      }
    }
    std::size_t released = 0;
    for (std::size_t h = 0; h < s.chunks.size(); ++h)
      released += s.released(h);
    // Each store's 15 MB of corners less its first and last partial huge pages.
    EXPECT_GT(released, s.chunks.size() * Stores::per_chunk * 2 / 3);
  }
}

// A file with several megabytes of corners per thread, read in chunks (which gives corners back
// as it joins them) and in one pass: the same mesh.
TEST(CornerRelease, LargeFileJoinsAsInOnePass) {
  test::TempDir dir;
  const std::string path = (dir / "large.obj").string();
  std::mt19937 random(5);
  std::uniform_int_distribution<int> coordinate(-100000, 100000);
  std::ostringstream text;
  const int elements = 60000;
  for (int i = 0; i < elements; ++i) {
    text << "v " << coordinate(random) / 1000.0 << ' ' << coordinate(random) / 1000.0 << ' '
         << coordinate(random) / 1000.0 << "\nvt " << (i % 1000) / 1000.0 << " 0.5\nvn 0 "
         << (i % 7) << " 1\n";
  }
  std::uniform_int_distribution<int> element(1, elements);
  for (int f = 0; f < 400000; ++f) {
    text << 'f';
    const int corners = f % 10 == 0 ? 4 : 3;
    for (int k = 0; k < corners; ++k) {
      const int n = element(random);
      if (f % 3 == 0) {
        text << ' ' << n << "//" << n;  // no texture coordinate
      } else {
        text << ' ' << n << '/' << n << '/' << element(random);
      }
    }
    text << '\n';
  }
  test::write_file(path, text.str());
  const std::size_t size = test::fs::file_size(path);

  const int threads = omp_get_max_threads();
  omp_set_num_threads(2);
  objl::ModelMesh chunked, whole;
  const auto outcome = objl::chunked::load_model_mesh(path, size, objl::MeshSelection::all, chunked,
                                                      size / 16, nullptr);
  omp_set_num_threads(threads);
  std::string reason;
  ASSERT_TRUE(objl::LoadModelMesh(path, objl::MeshSelection::all, whole, reason, SIZE_MAX));
  ASSERT_EQ(outcome, objl::chunked::Outcome::mesh);
  ASSERT_EQ(chunked.vertices.size(), whole.vertices.size());
  EXPECT_EQ(std::memcmp(chunked.vertices.data(), whole.vertices.data(),
                        whole.vertices.size() * sizeof(objl::Vertex)),
            0);
  ASSERT_EQ(chunked.indices.size(), whole.indices.size());
  EXPECT_TRUE(std::equal(chunked.indices.begin(), chunked.indices.end(), whole.indices.begin()));
}

}  // namespace
