#include "workspace/geometry_file.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <omp.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "base/error.h"
#include "support/geometry.h"
#include "support/run.h"
#include "workspace/compressed_block.h"
#include "workspace/manifest.h"

namespace {

using test::read_file;
using test::TempDir;

// A workspace with geo/ for the writer.
class GeometryFileTest : public ::testing::Test {
 protected:
  void SetUp() override { test::fs::create_directory(dir_ / "geo"); }

  std::string write(const char* id, const std::vector<objl::Vertex>& vertices,
                    const std::vector<uint32_t>& indices) {
    testing::internal::CaptureStdout();
    try {
      kesp::write_geometry_file(run_, id, vertices.data(), static_cast<uint32_t>(vertices.size()),
                                indices.data(), static_cast<uint32_t>(indices.size()));
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    return testing::internal::GetCapturedStdout();
  }

  // The writer with arrays given by pointer and count, as large counts need.
  void write_raw(const char* id, const objl::Vertex* vertices, uint32_t vertex_count,
                 const uint32_t* indices, uint32_t index_count) {
    testing::internal::CaptureStdout();
    try {
      kesp::write_geometry_file(run_, id, vertices, vertex_count, indices, index_count);
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    testing::internal::GetCapturedStdout();
  }

  TempDir dir_;
  kesp::Reporter report_;
  kesp::RunContext run_{dir_.path().string(), "", report_};
};

using test::decode_geometry;
using DecodedGeometry = test::DecodedGeometry;

TEST_F(GeometryFileTest, EmptyGeometryIsEighteenExactBytes) {
  std::string out = write("empty", {}, {});
  EXPECT_EQ(out, ">> [Compression Info: 0 MB ==> 1.90735e-06 MB]\n>> [Vertex Count: 0]\n");
  const unsigned char expected[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(read_file(dir_ / "geo/empty.kgeo"),
            std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

TEST_F(GeometryFileTest, BlocksDecompressToTheInputArrays) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-100, 100);
  std::vector<objl::Vertex> vertices(1000);
  for (objl::Vertex& v : vertices) {
    v = {{coordinate(random), coordinate(random), coordinate(random)},
         {0, 0, 1},
         {coordinate(random), 0.5f}};
  }
  std::vector<uint32_t> indices(3000);
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = random() % 1000;

  std::string out = write("hull", vertices, indices);
  EXPECT_EQ(out.rfind(">> [Compression Info: 0.0419617 MB ==> ", 0), 0u) << out;
  EXPECT_NE(out.find("\n>> [Vertex Count: 1000]\n"), std::string::npos);
  DecodedGeometry decoded = decode_geometry(read_file(dir_ / "geo/hull.kgeo"));
  EXPECT_EQ(decoded.vertices, vertices);
  EXPECT_EQ(decoded.indices, indices);
}

TEST_F(GeometryFileTest, SecondWriteReplacesTheFile) {
  std::vector<objl::Vertex> many(5000);
  write("same", many, std::vector<uint32_t>(9000, 1));
  write("same", {objl::Vertex{{1, 2, 3}, {}, {}}}, {0, 0, 0});
  DecodedGeometry decoded = decode_geometry(read_file(dir_ / "geo/same.kgeo"));
  ASSERT_EQ(decoded.vertices.size(), 1u);
  EXPECT_EQ(decoded.vertices[0].position, (objl::Vector3{1, 2, 3}));
  EXPECT_EQ(decoded.indices, (std::vector<uint32_t>{0, 0, 0}));
}

// A large model's file is written while its vertex block is still being compressed (zeros ahead
// of the block's bytes, on the thread that compressed the indices); what lies past the file's end
// then is cut off. Vertices that compress to little leave most of those zeros past it. On two and
// three threads both blocks are cut into segments that the threads share: the file is the very
// one a single thread makes.
TEST_F(GeometryFileTest, LargeFilesAreExactWhateverTheirBlocksCompressTo) {
  const int threads = omp_get_max_threads();
  std::mt19937 random(11);
  std::uniform_real_distribution<float> coordinate(-100, 100);
  std::vector<objl::Vertex> scattered(400000), same(400000, objl::Vertex{{1, 2, 3}, {}, {}});
  for (objl::Vertex& v : scattered)
    v = {{coordinate(random), coordinate(random), coordinate(random)}, {0, 1, 0}, {0.5f, 0}};
  std::vector<uint32_t> many(1200000), shuffled(3000000), few = {0, 1, 2};
  for (std::size_t i = 0; i < many.size(); ++i)
    many[i] = static_cast<uint32_t>(i % 400000);
  for (uint32_t& index : shuffled)
    index = static_cast<uint32_t>(random() % 400000);
  struct Case {
    const std::vector<objl::Vertex>& vertices;
    const std::vector<uint32_t>& indices;
  } cases[] = {{scattered, many}, {scattered, shuffled}, {same, many}, {same, few}};
  for (const Case& c : cases) {
    std::string one_thread;
    for (int team : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(team) + " threads");
      omp_set_num_threads(team);
      write("large", c.vertices, c.indices);
      const std::string bytes = read_file(dir_ / "geo/large.kgeo");
      DecodedGeometry decoded = decode_geometry(bytes);
      EXPECT_EQ(decoded.vertices, c.vertices);
      EXPECT_EQ(decoded.indices, c.indices);
      if (team == 1) one_thread = bytes;
      EXPECT_TRUE(bytes == one_thread) << "the file differs from the one of one thread";
    }
  }
  omp_set_num_threads(threads);
}

// A vertex block compressed on a thread of its own while the index block is compressed here gives
// the same file, and the same hash of it, whichever thread ends first: the compressing thread,
// which then writes its part of the file itself, or this one, which writes ahead of it; and
// whether the block is drained into the file as it is made (its pieces written and hashed on a
// thread of their own, their pages moved ahead of the compressor's output) or not; and whether
// its tail is compressed apart, the block then written in two parts. A failed write is an error
// either way, with no file left; so is a compression given up part way.
TEST_F(GeometryFileTest, FollowedVertexBlockGivesTheSameFileWhicheverThreadEndsFirst) {
  std::mt19937 random(12);
  std::uniform_real_distribution<float> coordinate(-100, 100);
  // Past the write-ahead's lead, and compressed to several of the content hash's pieces.
  std::vector<objl::Vertex> vertices(1000000);
  for (objl::Vertex& v : vertices)
    v = {{coordinate(random), coordinate(random), 0}, {0, 0, 1}, {0.25f, 0.5f}};
  std::vector<uint32_t> indices(900000);
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<uint32_t>(indices.size() - 1 - i) % 1000000;
  write("plain", vertices, indices);
  const std::string expected = read_file(dir_ / "geo/plain.kgeo");
  ASSERT_GT(expected.size(), 3 * kesp::FollowedBlock::drain_piece);
  uint64_t expected_hash = 0;
  ASSERT_TRUE(kesp::hash_file((dir_ / "geo/plain.kgeo").string(), expected_hash));
  test::fs::create_symlink("/dev/full", dir_ / "geo/full.kgeo");
  const uint64_t bytes = vertices.size() * sizeof(objl::Vertex);
  // With a tail (the array's last tenth, compressed apart by the writer's thread), the
  // compressor is held before it until the tail is compressed, so that it meets the tail's
  // compressor there and the block goes on in the tail's output.
  const uint64_t tail = bytes - bytes / 10;
  // Which thread ends first: the compressor, before the call or during the work beside (after
  // the call armed the work for it: the compressor then also compresses the index block), or
  // this one, the compressor let go only by the work beside.
  enum class First { compressor, compressor_beside, index };
  const char* const first_names[] = {", compressor first", ", compressor first, beside",
                                     ", index first"};
  for (const char* id : {"followed", "full"}) {
    for (bool drained : {false, true}) {
      for (First first : {First::compressor, First::compressor_beside, First::index}) {
        for (bool with_tail : {false, true}) {
          SCOPED_TRACE(std::string(id) + (drained ? ", drained" : "") +
                       first_names[static_cast<int>(first)] + (with_tail ? ", with a tail" : ""));
          const std::string path = kesp::geometry_file_path(run_, id);
          kesp::FollowedBlock followed;
          ASSERT_TRUE(followed.start(reinterpret_cast<const char*>(vertices.data()), bytes, nullptr,
                                     kesp::geometry_file_front, drained ? &path : nullptr,
                                     with_tail ? tail : 0));
          EXPECT_EQ(followed.file() >= 0, drained);
          // When drained into a real file, all but the array's last 4 MiB is written first and held
          // until a piece past the first is drained: with the whole array at once, the compressor
          // may end before the draining thread is first scheduled (the rest is then written with
          // the file, as it should be, but the draining would go untried).
          const bool drains = drained && std::string(id) == "followed";
          ASSERT_LT(bytes - (uint64_t{4} << 20), tail);
          followed.prefix().written(drains || with_tail ? bytes - (uint64_t{4} << 20) : bytes);
          for (int waited = 0; drains && followed.drained_end() == 0 && waited < 20000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          if (first == First::compressor) {
            // The call compresses the tail itself; let go before it, the compressor must find it
            // done. (The array is in memory whole: only the compressor is told less.)
            followed.compress_tail();
            followed.prefix().written(bytes);
          }
          const kesp::WorkBeside beside{
              1, [&](int) {
                if (first != First::compressor) followed.prefix().written(bytes);
                while (first != First::index && !followed.ended().load())
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }};
          testing::internal::CaptureStdout();
          try {
            uint64_t hash = 0;
            try {
              kesp::write_geometry_file(
                  run_, id, vertices.data(), static_cast<uint32_t>(vertices.size()), indices.data(),
                  static_cast<uint32_t>(indices.size()), nullptr, &hash, beside, &followed);
            } catch (...) {
              testing::internal::GetCapturedStdout();
              throw;
            }
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(std::string(id), "followed");
            EXPECT_TRUE(read_file(dir_ / "geo/followed.kgeo") == expected);
            EXPECT_EQ(hash, expected_hash);
            if (drained) {
              EXPECT_GE(followed.drained_end(), 2 * kesp::FollowedBlock::drain_piece);
            }
            EXPECT_EQ(followed.block().parts().size(), with_tail ? 2u : 1u);
          } catch (const kesp::Error& error) {
            EXPECT_EQ(std::string(id), "full");
            EXPECT_EQ(std::string(error.what()),
                      "cannot write geometry file '" + path + "': No space left on device");
            EXPECT_FALSE(test::fs::exists(test::fs::symlink_status(dir_ / "geo/full.kgeo")));
            test::fs::create_symlink("/dev/full", dir_ / "geo/full.kgeo");
          }
        }
      }
    }
  }
  // Given up part way, or never finished, also with the tail compressed: the file drained into
  // is removed, and nothing waits for ever.
  for (bool stopped : {true, false}) {
    for (bool with_tail : {false, true}) {
      const std::string path = kesp::geometry_file_path(run_, "given_up");
      {
        kesp::FollowedBlock followed;
        ASSERT_TRUE(followed.start(reinterpret_cast<const char*>(vertices.data()), bytes, nullptr,
                                   kesp::geometry_file_front, &path, with_tail ? tail : 0));
        ASSERT_GE(followed.file(), 0);
        followed.prefix().written(bytes / 2);
        followed.prefix().wait_read(bytes / 4);
        if (with_tail) followed.compress_tail();
        EXPECT_TRUE(test::fs::exists(path));
        if (stopped) followed.stop();
      }
      EXPECT_FALSE(test::fs::exists(path)) << stopped << with_tail;
    }
  }
}

// A path that does not fit in 511 bytes is refused, never cut: a cut name would be another file.
// So are ids that would climb out of geo/ or whose record path would be cut in the index.
TEST_F(GeometryFileTest, PathsThatWouldBeCutOrClimbOutAreRefused) {
  test::fs::path deep = dir_.path();
  for (int i = 0; i < 3; ++i)
    deep /= std::string(100, 'd');
  test::fs::create_directories(deep / "geo");
  run_.workspace = deep.string();
  const std::string id(250, 'n');
  const std::string full = deep.string() + "/geo/" + id + ".kgeo";
  ASSERT_GT(full.size(), 511u);
  struct Case {
    std::string id, message;
  } cases[] = {
      {id, "path '" + full + "' is " + std::to_string(full.size()) +
               " bytes long; paths are at most 511 bytes"},
      {"../../x", "the id '../../x' has a '..' component and would write outside the workspace"},
      {std::string(510, 'r'), "the id is too long: its geometry path 'geo/" +
                                  std::string(510, 'r') +
                                  ".kgeo' does not fit in the index's 511 bytes"},
  };
  for (const Case& c : cases) {
    try {
      write(c.id.c_str(), {}, {});
      ADD_FAILURE() << c.id;
    } catch (const kesp::Error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  EXPECT_TRUE(test::fs::is_empty(deep / "geo"));
  EXPECT_FALSE(test::fs::exists(dir_ / "x.kgeo"));
}

TEST_F(GeometryFileTest, FailedWriteIsAnErrorAndLeavesNoFile) {
  test::fs::create_symlink("/dev/full", dir_ / "geo/full.kgeo");
  try {
    write("full", std::vector<objl::Vertex>(10), {0, 1, 2});
    FAIL() << "a write to a full disk must not succeed";
  } catch (const kesp::Error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot write geometry file '" + dir_.path().string() +
                                             "/geo/full.kgeo': No space left on device");
  }
  EXPECT_FALSE(test::fs::exists(test::fs::symlink_status(dir_ / "geo/full.kgeo")));

  // So too for a file hashed by pieces while it is written (tens of megabytes that compress
  // little), where the write fails on one thread while the others hash.
  std::mt19937 random(5);
  std::vector<objl::Vertex> noise(1 << 20);
  for (objl::Vertex& v : noise)
    for (float* f : {&v.position.x, &v.position.y, &v.position.z, &v.normal.x, &v.texcoord.x})
      *f = static_cast<float>(random()) / 4096.0f;
  const std::vector<uint32_t> triangle = {0, 1, 2};
  test::fs::create_symlink("/dev/full", dir_ / "geo/hashed.kgeo");
  uint64_t hash = 0;
  testing::internal::CaptureStdout();
  try {
    kesp::write_geometry_file(run_, "hashed", noise.data(), static_cast<uint32_t>(noise.size()),
                              triangle.data(), 3, nullptr, &hash);
    ADD_FAILURE() << "a write to a full disk must not succeed";
  } catch (const kesp::Error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot write geometry file '" + dir_.path().string() +
                                             "/geo/hashed.kgeo': No space left on device");
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(test::fs::exists(test::fs::symlink_status(dir_ / "geo/hashed.kgeo")));

  test::fs::remove(dir_ / "geo");
  EXPECT_THROW(write("nodir", {}, {}), kesp::Error);
}

// An array past what one LZ4 block can hold would be stored with size 0 and lost: it is refused
// before anything is written, naming the file, the size and the limit. The arrays are not read.
TEST_F(GeometryFileTest, ArraysPastTheLargestBlockAreRefused) {
  objl::Vertex unused;
  uint32_t index = 0;
  struct Case {
    uint32_t vertices, indices;
    std::string what;
  } cases[] = {
      {66060289, 3, "66060289 vertices take 2113929248 bytes"},
      {3, 528482305, "528482305 indices take 2113929220 bytes"},
  };
  for (const Case& c : cases) {
    try {
      write_raw("huge", &unused, c.vertices, &index, c.indices);
      ADD_FAILURE() << c.what;
    } catch (const kesp::Error& error) {
      EXPECT_EQ(std::string(error.what()),
                dir_.path().string() + "/geo/huge.kgeo: " + c.what +
                    ", more than the 2113929216 bytes one LZ4 block can hold");
    }
    EXPECT_FALSE(test::fs::exists(dir_ / "geo/huge.kgeo"));
  }
}

TEST(GeometrySizes, CapacityIsTheCompressBoundUpToTheLargestInput) {
  struct Case {
    uint64_t size, capacity;
  } cases[] = {
      {0, 16},
      {32, 48},
      {32000, 32141},
      {0x7E000000, 0x7E000000 + 0x7E000000 / 255 + 16},
      {0x7E000001, 0},
      {uint64_t{66060289} * 32, 0},    // one vertex too many
      {uint64_t{0xFFFFFFFF} * 32, 0},  // the largest vertex count: bytes pass 2^32
      {uint64_t{528482304} * 4, 0x7E000000 + 0x7E000000 / 255 + 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kesp::compress_capacity(c.size), c.capacity) << c.size;
    if (c.capacity != 0) {
      EXPECT_EQ(c.capacity, static_cast<uint64_t>(LZ4_compressBound(static_cast<int>(c.size))));
    }
  }
}

TEST(GeometrySizes, ReportUsesSinglePrecisionMegabytes) {
  EXPECT_EQ(kesp::compression_report(1000, 3000, 2),
            ">> [Compression Info: 0.0419617 MB ==> 1.90735e-06 MB]\n>> [Vertex Count: 1000]\n");
  // Byte counts beyond 32 bits are computed in 64 bits before the conversion.
  EXPECT_EQ(kesp::compression_report(0xFFFFFFFF, 0xFFFFFFFF, 0),
            ">> [Compression Info: 147456 MB ==> 0 MB]\n>> [Vertex Count: 4294967295]\n");
}

}  // namespace
