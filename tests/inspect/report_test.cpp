// kesp_inspect end to end: summaries, verification of sound and damaged workspaces, JSON, export.
#include <gtest/gtest.h>

#include <lz4.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "inspect/scene.h"
#include "objl/loader.h"
#include "support/geometry.h"
#include "support/run.h"

namespace {

namespace fs = test::fs;
using test::read_file;
using test::write_file;

// A workspace with every kind: a model, two points, a normal and a real-time series.
class InspectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The quad becomes two triangles, hence the 4 vertices and 6 indices that the summary and JSON
    // tests expect. Its corners share one texture coordinate.
    write_file(dir_ / "quad.obj",
               "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0.5 0.25\nf 1/1 2/1 3/1 4/1\n");
    // Both series get the same files, two slices each in p and in boundary; only their slice.lua
    // differs.
    for (const char* series : {"run", "live"}) {
      fs::create_directories(dir_ / series / "p");
      fs::create_directories(dir_ / series / "boundary");
      write_file(dir_ / series / "g.txt", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
      for (const char* slice : {"a", "b"}) {
        write_file(dir_ / series / "p" / slice, "p");
        write_file(dir_ / series / "boundary" / slice, "b");
      }
    }
    write_file(dir_ / "run/slice.lua",
               "mode = 'normal' geometry = 'g.txt' component_list = {p = 1} "
               "slice_list = {a = '1', b = '2'}");
    // Lists slice a alone although b lies on disk too, so the summary must count 1 slice for live:
    // the list decides, not the directory.
    write_file(
        dir_ / "live/slice.lua",
        "mode = 'realtime' geometry = 'g.txt' component_list = {p = 1} slice_list = {a = '1'}");
    // p2 and live leave out their optional fields on purpose. The tests below rely on the results:
    // hidden, position 0 0 0 and radius 0.
    test::RunResult run = test::run_script(dir_.path(), R"(
kesp_workspace('ws', 'inspected')
kesp_push({{id = 'quad', visible = true, path = 'quad.obj', r = 1, g = 0.5, b = 0.25, a = 1}}, 'GEO')
kesp_push({{id = 'p1', visible = true, x = 1, y = 2, z = 3, r = 0.5}, {id = 'p2'}}, 'POI')
kesp_push({{id = 'run', path = 'run', visible = true}, {id = 'live', path = 'live'}}, 'SLI')
)");
    ASSERT_EQ(run.status, 0) << run.err;
  }

  test::RunResult inspect(const std::vector<std::string>& args) {
    return test::run_kesp_inspect(dir_.path(), args);
  }

  // Verifies and returns the problem lines.
  std::string verify_problems(int expected_status) {
    test::RunResult run = inspect({"--verify", "ws"});
    EXPECT_EQ(run.status, expected_status) << run.out;
    return run.out;
  }

  test::TempDir dir_;
};

TEST_F(InspectTest, SummaryListsEveryGroupInIndexOrder) {
  test::RunResult run = inspect({"ws"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The size after "of" is the unpacked one: 16 bytes of counts and block lengths, 32 per vertex
  // and 4 per index. The quad gives 16 + 128 + 24 = 168, a series with 3 and 3 gives 16 + 96 + 12
  // = 124. The packed sizes are read from disk, since they depend on how well LZ4 compresses.
  EXPECT_EQ(run.out,
            "workspace  ws\n"
            "title      inspected\n"
            "entries    1 GEO, 2 POI, 2 SLI\n"
            "\n"
            "GEO  quad  visible  colour 1 0.5 0.25 1  geo/quad.kgeo  4 vertices  6 indices  " +
                std::to_string(fs::file_size(dir_ / "ws/geo/quad.kgeo")) +
                " of 168 bytes\n"
                "POI  p1    visible  position 1 2 3  r 0.5\n"
                "POI  p2    hidden   position 0 0 0  r 0\n"
                "SLI  run   visible  normal     1 component  2 slices  geo/run.kgeo  3 vertices  3 "
                "indices  " +
                std::to_string(fs::file_size(dir_ / "ws/geo/run.kgeo")) +
                " of 124 bytes\n"
                "SLI  live  hidden   real-time  1 component  1 slice  geo/live.kgeo  3 vertices  3 "
                "indices  " +
                std::to_string(fs::file_size(dir_ / "ws/geo/live.kgeo")) + " of 124 bytes\n");
  // The long form adds a line for each component and slice below its series, in the order of
  // slice.lua.
  test::RunResult long_form = inspect({"--long", "ws"});
  EXPECT_NE(
      long_form.out.find("     component  p = 1\n     slice      a = 1\n     slice      b = 2\n"),
      std::string::npos)
      << long_form.out;
}

TEST_F(InspectTest, SoundWorkspaceVerifiesClean) {
  EXPECT_EQ(verify_problems(0), "ws: everything holds\n");
}

// Rewrites a geometry file from arrays, as a damaged or foreign writer might have left it.
void write_geometry(const fs::path& path, const std::vector<objl::Vertex>& vertices,
                    const std::vector<uint32_t>& indices) {
  // The file starts with the vertex and index counts, 4 bytes each. Two LZ4 blocks follow,
  // vertices first, each after its own 4-byte length. Nothing is checked here, so callers can
  // write lists that contradict each other.
  std::string out(8, '\0');
  uint32_t counts[2] = {static_cast<uint32_t>(vertices.size()),
                        static_cast<uint32_t>(indices.size())};
  std::memcpy(out.data(), counts, 8);
  // A vertex takes 32 bytes: position and normal with three floats each and a texture coordinate
  // with two.
  for (auto [data, size] :
       {std::pair<const char*, int>{reinterpret_cast<const char*>(vertices.data()),
                                    static_cast<int>(vertices.size() * 32)},
        {reinterpret_cast<const char*>(indices.data()), static_cast<int>(indices.size() * 4)}}) {
    // LZ4_compressBound gives the worst-case size, so compression has enough room even for data
    // that does not shrink.
    std::string block(static_cast<std::size_t>(LZ4_compressBound(size)), '\0');
    int32_t length = LZ4_compress_default(data, block.data(), size, static_cast<int>(block.size()));
    // The prefix is the compressed length; the unpacked size follows from the counts at the start.
    out.append(reinterpret_cast<const char*>(&length), 4);
    out.append(block.data(), static_cast<std::size_t>(length));
  }
  write_file(path, out);
}

TEST_F(InspectTest, EveryKindOfDamageIsReportedOnItsOwnLine) {
  // Each case changes the packed workspace through `damage` and names a piece of the report line
  // it must cause. A piece is enough, so details such as the exact offset can stay out.
  struct Case {
    std::string name;
    std::function<void(const fs::path& ws)> damage;
    std::string line;
  } cases[] = {
      {"truncated index",
       [](const fs::path& ws) {
         // The series group comes last in the index, so losing the final 100 bytes cuts into it
         // and leaves the models and points whole.
         fs::resize_file(ws / "index.kidx", fs::file_size(ws / "index.kidx") - 100);
       },
       "index.kidx: index ends inside the series group at offset"},
      {"wrong count",
       [](const fs::path& ws) {
         std::string bytes = read_file(ws / "index.kidx");
         // Changes the low byte of the count, turning 2 into 3 while the records stay as they are.
         // The report must show both sides, as either could be the wrong one.
         bytes[516] = 3;  // the POI count
         write_file(ws / "index.kidx", bytes);
       },
       "index.kidx: header counts 1 GEO, 3 POI, 2 SLI, but the records hold 1 GEO, 2 POI, 2 SLI"},
      {"unfinished run",
       [](const fs::path& ws) {
         std::string bytes = read_file(ws / "index.kidx");
         // Clears the whole 524-byte header and nothing after it, the state a stopped script
         // leaves behind.
         std::memset(bytes.data(), 0, 524);
         write_file(ws / "index.kidx", bytes);
       },
       "index.kidx: header is all zeros: unfinished run"},
      {"missing geometry file", [](const fs::path& ws) { fs::remove(ws / "geo/quad.kgeo"); },
       "geo/quad.kgeo: missing"},
      {"corrupt LZ4 block",
       [](const fs::path& ws) {
         std::string bytes = read_file(ws / "geo/run.kgeo");
         // The block's data begins at byte 12, after 8 bytes of counts and 4 of length. Both stay
         // intact, so the fault shows up in decompression and not in an earlier check.
         for (std::size_t i = 12; i < 20; ++i)
           bytes[i] = static_cast<char>(0xF0);
         write_file(ws / "geo/run.kgeo", bytes);
       },
       "geo/run.kgeo: vertices block does not decompress to 3 vertices"},
      {"out-of-range index",
       [](const fs::path& ws) {
         // Valid indices for three vertices are 0 to 2. The message gives the place in the list,
         // 2, and the value found there, 7.
         write_geometry(ws / "geo/live.kgeo", std::vector<objl::Vertex>(3), {0, 1, 7});
       },
       "geo/live.kgeo: index 2 is 7, past the 3 vertices"},
      {"broken triangles",
       [](const fs::path& ws) {
         // Both indices are in range, which leaves the count, not a multiple of 3, as the only
         // problem.
         write_geometry(ws / "geo/live.kgeo", std::vector<objl::Vertex>(3), {0, 1});
       },
       "geo/live.kgeo: 2 indices, not whole triangles"},
      {"non-finite number",
       [](const fs::path& ws) {
         std::vector<objl::Vertex> vertices(3);
         // Puts the bad number in a normal, so a check of the positions alone would miss it.
         vertices[1].normal.y = std::numeric_limits<float>::quiet_NaN();
         write_geometry(ws / "geo/live.kgeo", vertices, {0, 1, 2});
       },
       "geo/live.kgeo: vertex 1 holds a number that is not finite"},
      {"missing copied slice", [](const fs::path& ws) { fs::remove(ws / "sli/run/boundary/b"); },
       "sli/run/boundary/b: copy of the series file is missing"},
      {"counts past what the blocks can hold",
       [](const fs::path& ws) {
         std::string bytes = read_file(ws / "geo/live.kgeo");
         // At 32 bytes each this claims 32 GB, while LZ4 takes about 2 GB in one block. The count
         // can be refused from the number alone, before memory is set aside for it.
         const uint32_t claimed = 1000000000;
         std::memcpy(bytes.data(), &claimed, 4);
         write_file(ws / "geo/live.kgeo", bytes);
       },
       "geo/live.kgeo: 1000000000 vertices are more than one LZ4 block can hold: they were not "
       "stored"},
  };
  for (const Case& c : cases) {
    fs::path backup = dir_ / "backup";
    // Clears what an interrupted earlier pass may have left, since the copy needs a fresh place.
    fs::remove_all(backup);
    fs::copy(dir_ / "ws", backup, fs::copy_options::recursive);
    c.damage(dir_ / "ws");
    std::string out = verify_problems(1);
    EXPECT_NE(out.find(c.line), std::string::npos) << c.name << ":\n" << out;
    // One damage must cause one line: a fault may not set off further messages about things that
    // depend on it.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name << ":\n" << out;
    // Puts the sound copy back so that each case starts from an undamaged workspace. The old
    // directory has to go first, because a rename cannot replace a directory that has files in it.
    fs::remove_all(dir_ / "ws");
    fs::rename(backup, dir_ / "ws");
  }
}

TEST_F(InspectTest, JsonMatchesTheSummary) {
  test::RunResult run = inspect({"--json", "ws"});
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json json = nlohmann::json::parse(run.out);
  EXPECT_EQ(json["title"], "inspected");
  EXPECT_EQ(json["finished"], true);
  EXPECT_EQ(json["counts"]["poi"], 2);
  // Entries keep index order, models, then points, then series. That puts quad at 0, the points at
  // 1 and 2, run at 3 and live at 4.
  ASSERT_EQ(json["entries"].size(), 5u);
  const nlohmann::json& quad = json["entries"][0];
  EXPECT_EQ(quad["kind"], "GEO");
  EXPECT_EQ(quad["id"], "quad");
  // Colours are arrays of r, g, b, a, so place 1 is the green of 0.5.
  EXPECT_EQ(quad["colour"][1], 0.5);
  EXPECT_EQ(quad["geometry"]["vertices"], 4);
  EXPECT_EQ(quad["geometry"]["indices"], 6);
  EXPECT_EQ(quad["geometry"]["compressed_bytes"], fs::file_size(dir_ / "ws/geo/quad.kgeo"));
  EXPECT_EQ(json["entries"][1]["position"], nlohmann::json({1.0, 2.0, 3.0}));
  const nlohmann::json& run_series = json["entries"][3];
  EXPECT_EQ(run_series["mode"], "normal");
  EXPECT_EQ(run_series["components"][0]["name"], "p");
  // Slice values stay text, as slice.lua gives them in quotes, and are not turned into numbers.
  EXPECT_EQ(run_series["slices"][1]["value"], "2");
  EXPECT_EQ(json["entries"][4]["mode"], "realtime");
  // The entries are written one by one: the document must read as one written whole would.
  EXPECT_EQ(run.out, json.dump(2) + "\n");
}

TEST(WorkspaceReport, JsonOfNoEntriesAndOfNamesThatAreNoUtf8) {
  test::TempDir dir;
  write_file(dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // The first pass pushes nothing and leaves the entry list empty; the second adds a model whose
  // id has a byte that is not UTF-8. The title has such a byte in both.
  for (const std::string push : {"", "kesp_push({{id = 'm\\xe9', path = 't.obj'}}, 'GEO')"}) {
    // The workspace of the previous pass is removed so that nothing of it can show up in this one.
    fs::remove_all(dir / "ws");
    test::RunResult made =
        test::run_script(dir.path(), "kesp_workspace('ws', 'Caf\\xe9')\n" + push);
    ASSERT_EQ(made.status, 0) << made.err;
    test::RunResult run = test::run_kesp_inspect(dir.path(), {"--json", "ws"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    // With no entries this also fixes how an empty list is written, which is easy to get wrong
    // when entries are written one at a time.
    EXPECT_EQ(run.out, json.dump(2) + "\n") << push;
    EXPECT_EQ(json["title"], "Caf\xef\xbf\xbd");
    EXPECT_EQ(json["entries"].size(), push.empty() ? 0u : 1u);
    if (!push.empty()) {
      EXPECT_EQ(json["entries"][0]["id"], "m\xef\xbf\xbd");
    }
  }
}

TEST_F(InspectTest, ExportedObjLoadsBackToTheStoredTrianglesInSourceOrder) {
  ASSERT_EQ(inspect({"--export-obj", "quad", "out.obj", "ws"}).status, 0);
  test::DecodedGeometry stored = test::decode_geometry(read_file(dir_ / "ws/geo/quad.kgeo"));
  // A model's index list is stored reversed; the export winds as the source did.
  std::reverse(stored.indices.begin(), stored.indices.end());
  objl::Loader loader;
  ASSERT_TRUE(loader.LoadFile((dir_ / "out.obj").string()));
  ASSERT_EQ(loader.loaded_meshes.size(), 1u);
  const objl::Mesh& mesh = loader.loaded_meshes[0];
  // The OBJ loader makes a vertex for each face corner and shares none: the quad's 4 stored
  // vertices come back as 6, one for each index.
  ASSERT_EQ(mesh.vertices.size(), stored.indices.size());
  for (std::size_t k = 0; k < stored.indices.size(); ++k) {
    // Corner k of the export must carry the data of the vertex that the k-th stored index points
    // to.
    const objl::Vertex& original = stored.vertices[stored.indices[k]];
    EXPECT_EQ(mesh.vertices[k].position, original.position) << k;
    EXPECT_EQ(mesh.vertices[k].normal, original.normal) << k;
    EXPECT_EQ(mesh.vertices[k].texcoord, original.texcoord) << k;
    // As no vertex is shared, the loader's own index list simply counts up.
    EXPECT_EQ(mesh.indices[k], k);
  }
  // p1 exists but is a point, with no triangles to export, so it is refused in the same words as
  // an unknown id.
  test::RunResult unknown = inspect({"--export-obj", "p1", "out2.obj", "ws"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "kesp_inspect: ws: no model or series entry has the id 'p1'\n");
}

TEST(WorkspaceReport, ModelAndSeriesThatReadAlikeFollowTheHeader) {
  // A model coloured (0, 0, 0, 0) and a normal series with no lists have the same record bytes
  // after their ids; the copy directory and the header counts tell them apart.
  test::TempDir dir;
  write_file(dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  fs::create_directories(dir / "s");
  // Leaves out component_list and slice_list, so the series record has no lists after its fixed
  // fields.
  write_file(dir / "s/slice.lua", "mode = 'normal' geometry = 'g.txt'");
  write_file(dir / "s/g.txt", "v 0 0 0\n");
  test::RunResult run = test::run_script(dir.path(), R"(
kesp_workspace('ws', 't')
kesp_push({{id = 'black', path = 't.obj'}}, 'GEO')
kesp_push({{id = 'empty', path = 's'}}, 'SLI')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  test::RunResult summary = test::run_kesp_inspect(dir.path(), {"ws"});
  EXPECT_NE(summary.out.find("GEO  black"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("SLI  empty"), std::string::npos) << summary.out;
  // A wrong guess about either record would contradict the header's counts, which --verify
  // compares with the records.
  EXPECT_EQ(test::run_kesp_inspect(dir.path(), {"--verify", "ws"}).status, 0);
}

// A model whose colour reads as series flags and counts (here counts too large for the index,
// (0, 0, 2e-38, 0)) or as an empty series (0, 0, 0, 0) is read as what the whole workspace says:
// only one reading covers the index, or the geometry's normals tell.
TEST(WorkspaceReport, ColoursThatReadAsSeriesFieldsStillReadAsModels) {
  // Read as integers, the bits of small floats are small numbers: 1.4e-45 is the smallest positive
  // float and reads as 1, while 2e-38 reads as about 14 million, far more than the index could
  // list.
  for (const std::string colour : {"r = 0, g = 0, b = 2e-38, a = 0", "r = 0, g = 0, b = 0, a = 0",
                                   "r = 1.4e-45, g = 0, b = 0, a = 0"}) {
    test::TempDir dir;
    write_file(dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    // The unfinished run matters because its header is all zeros and gives no counts to decide by.
    // It comes second, so its workspace is the one left for the last check.
    for (const bool finished : {true, false}) {
      test::RunResult run = test::run_script(
          dir.path(), "kesp_workspace('ws', 't')\nkesp_push({{id = 'odd', path = 't.obj', " +
                          colour +
                          "}, {id = 'plain', path = 't.obj'}}, 'GEO')\nkesp_push({{id = "
                          "'p'}}, 'POI')" +
                          (finished ? "" : "\nerror('stop', 0)"));
      ASSERT_EQ(run.status, finished ? 0 : 1) << run.err;
      test::RunResult summary = test::run_kesp_inspect(dir.path(), {"ws"});
      // An unfinished workspace can still be listed; only --verify treats it as a failure.
      EXPECT_EQ(summary.status, 0) << colour << summary.err;
      EXPECT_NE(summary.out.find("GEO  odd"), std::string::npos) << colour << summary.out;
      EXPECT_NE(summary.out.find("GEO  plain"), std::string::npos) << colour << summary.out;
    }
    EXPECT_EQ(test::run_kesp_inspect(dir.path(), {"--verify", "ws"}).status, 1);  // unfinished
  }
}

TEST(WorkspaceReport, FailedRunIsUnfinished) {
  test::TempDir dir;
  // The script stops after its push, so the index has a record while its header still holds zeros.
  test::RunResult run = test::run_script(dir.path(), R"(
kesp_workspace('ws', 't')
kesp_push({{id = 'a'}}, 'POI')
error('stopped')
)");
  ASSERT_EQ(run.status, 1);
  test::RunResult verify = test::run_kesp_inspect(dir.path(), {"--verify", "ws"});
  EXPECT_EQ(verify.status, 1);
  // The whole output is compared: the readable record must not cause a second problem line.
  EXPECT_EQ(verify.out, "ws/index.kidx: header is all zeros: unfinished run\n");
  test::RunResult summary = test::run_kesp_inspect(dir.path(), {"ws"});
  // With a zero header the counts come from the records found, here the one point.
  EXPECT_NE(summary.out.find("unfinished run: the header is all zeros; 0 GEO, 1 POI, 0 SLI found"),
            std::string::npos)
      << summary.out;
}

// Names are the script's bytes: a line end or an escape sequence in one is written escaped, in
// the listing and in every message, and makes no line of its own.
TEST(WorkspaceReport, NamesWithControlCharactersStayOnTheirLine) {
  test::TempDir dir;
  write_file(dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // In Lua \27 is a decimal escape for the ESC character and \n a real line end. The id imitates a
  // listing row, so an unescaped listing would show an entry that does not exist.
  test::RunResult run = test::run_script(dir.path(), R"(
kesp_workspace('ws', 'T\27[31m')
kesp_push({{id = 'a\nGEO  fake', visible = true, path = 't.obj', r = 2, g = 1, b = 1, a = 1}},
          'GEO')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  // This is the escaped form as it should be printed, with a backslash and the letter n in place
  // of the line end.
  const std::string id = "a\\nGEO  fake";
  test::RunResult summary = test::run_kesp_inspect(dir.path(), {"ws"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  // Five lines: workspace, title, entries, a blank one and the single model. A sixth would mean
  // that the id broke its row.
  EXPECT_EQ(std::count(summary.out.begin(), summary.out.end(), '\n'), 5) << summary.out;
  EXPECT_NE(summary.out.find("title      T\\x1b[31m\n"), std::string::npos) << summary.out;
  EXPECT_NE(summary.out.find("GEO  " + id + "  visible"), std::string::npos) << summary.out;
  // The geometry file is named after the id, so the path in the listing needs the same escaping.
  EXPECT_NE(summary.out.find("geo/" + id + ".kgeo  3 vertices"), std::string::npos) << summary.out;

  test::RunResult exported = test::run_kesp_inspect(dir.path(), {"--export-gltf", "-", "ws"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  // (A colour past 1 is clamped, and the export says so, naming the entry.)
  EXPECT_EQ(exported.err,
            "kesp_inspect: " + id + ": the colour is outside 0 to 1; shown clamped\n");

  // Here the path has the real line end, as the file on disk does. Five bytes are too few even for
  // the two counts, so the file cannot be read.
  write_file(dir / "ws/geo/a\nGEO  fake.kgeo", "short");
  test::RunResult verify = test::run_kesp_inspect(dir.path(), {"--verify", "ws"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_EQ(std::count(verify.out.begin(), verify.out.end(), '\n'), 1) << verify.out;
  // rfind at position 0 requires the message to start with the escaped path.
  EXPECT_EQ(verify.out.rfind("ws/geo/" + id + ".kgeo: ", 0), 0u) << verify.out;
  test::RunResult shown = test::run_kesp_inspect(dir.path(), {"--export-gltf", "-", "ws"});
  // The same damaged file that --verify lists as a problem ends an export with status 1, and the
  // message goes to standard error.
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(std::count(shown.err.begin(), shown.err.end(), '\n'), 1) << shown.err;
  EXPECT_NE(shown.err.find("ws/geo/" + id + ".kgeo: "), std::string::npos) << shown.err;
}

// The command line: options anywhere, "--" before a name that starts with a dash, and exact exit
// statuses; every error about the workspace names its path.
TEST(WorkspaceReport, CommandLine) {
  test::TempDir dir;
  write_file(dir / "t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // The workspace's name starts with a dash, so it can only be given after "--". The cases also
  // test the other side of that rule: a --verify after "--" counts as a second name.
  ASSERT_EQ(test::run_script(dir.path(),
                             "kesp_workspace('-ws', 't')\n"
                             "kesp_push({{id = 'm', path = 't.obj'}}, 'GEO')")
                .status,
            0);
  // Output and errors are matched by how they begin, so the usage text can change without touching
  // the table. An empty text matches anything and does not by itself demand silence.
  struct Case {
    std::vector<std::string> args;
    // 0 is success, 1 a problem with the workspace or an id, and 2 a mistake in the command line.
    int status;
    std::string out_starts, err_starts;
  } cases[] = {
      {{"--help"}, 0, "usage: kesp_inspect", ""},
      {{"-h", "ws"}, 0, "usage: kesp_inspect", ""},
      {{"--version"}, 0, "kesp_inspect " KESP_VERSION "\n", ""},
      {{"--", "-ws"}, 0, "workspace", ""},
      {{"--", "-ws", "--verify"},
       2,
       "",
       "kesp_inspect: too many names: 2 given, 1 expected\nusage:"},
      {{"--verify", "--", "-ws"}, 0, "-ws: everything holds\n", ""},
      {{"--export-obj", "m", "out.obj", "--", "-ws"}, 0, "", ""},
      {{"--export-obj=m", "--", "out.obj", "-ws"}, 0, "", ""},
      {{}, 2, "", "kesp_inspect: no workspace named\nusage: kesp_inspect"},
      {{"--nope", "ws"}, 2, "", "kesp_inspect: unrecognized option '--nope'\nusage: kesp_inspect"},
      {{"ws", "-x"}, 2, "", "kesp_inspect: invalid option -- 'x'\nusage: kesp_inspect"},
      {{"a", "b"}, 2, "", "kesp_inspect: too many names: 2 given, 1 expected\n"},
      {{"--export-obj", "x", "ws"},
       2,
       "",
       "kesp_inspect: --export-obj needs OUT.obj and WORKSPACE\n"},
      {{"--json", "--verify", "ws"},
       2,
       "",
       "kesp_inspect: --long, --json, --verify, --export-obj, --export-gltf, --html and --png "
       "exclude each other\n"},
      {{"--html", "a.html", "--png", "a.png", "ws"}, 2, "", "kesp_inspect: --long, --json"},
      {{"--export-gltf", "-", "--", "-ws", "m"}, 0, "glTF", ""},
      {{"--export-gltf", "a.glb", "--max-triangles", "5", "ws"},
       2,
       "",
       "kesp_inspect: --max-triangles goes with --html or --png\n"},
      {{"--html", "a.html", "--max-triangles", "0", "ws"},
       2,
       "",
       "kesp_inspect: --max-triangles needs a whole number of at least 1, not '0'\n"},
      {{"--png", "a.png", "--size", "800", "ws"},
       2,
       "",
       "kesp_inspect: --size needs WIDTHxHEIGHT in pixels (1 to 16384 each), not '800'\n"},
      {{"--html", "a.html", "--size", "8x8", "ws"},
       2,
       "",
       "kesp_inspect: --size goes with --png\n"},
      {{"--html", "a.html"}, 2, "", "kesp_inspect: no workspace named\n"},
      {{"ws", "m"}, 2, "", "kesp_inspect: too many names: 2 given, 1 expected\n"},
      {{"--verify", "nowhere"},
       1,
       "nowhere/index.kidx: cannot be read: No such file or directory\n",
       ""},
      {{"nowhere", "--json"},
       1,
       "",
       "kesp_inspect: nowhere/index.kidx: cannot be read: No such file or directory\n"},
      {{"--export-obj", "none", "o.obj", "--", "-ws"},
       1,
       "",
       "kesp_inspect: -ws: no model or series entry has the id 'none'\n"},
  };
  // The cases run in order in one directory, and the file checked after the loop comes from the
  // --export-obj cases.
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args)
      shown += " " + arg;
    test::RunResult run = test::run_kesp_inspect(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
    EXPECT_EQ(run.out.rfind(c.out_starts, 0), 0u) << shown << "\n" << run.out;
    EXPECT_EQ(run.err.rfind(c.err_starts, 0), 0u) << shown << "\n" << run.err;
    // After a mistake in the command line standard output must stay empty, so a program reading
    // from it does not take the usage text for data.
    if (c.status == 2) {
      EXPECT_EQ(run.out, "") << shown;
    }
  }
  // The two successful OBJ exports print nothing, so the file is the proof that they did their
  // work.
  EXPECT_TRUE(fs::is_regular_file(dir / "out.obj"));
}

// A page or picture that would show nothing says why; one where anything can be seen says
// nothing.
TEST(WorkspaceReport, AViewThatShowsNothingSaysWhy) {
  // Makes an entry with only the fields that decide whether it is seen. One number serves as the
  // alpha of a model and the radius of a point, as each kind looks at its own. The mesh is an
  // index into the scene's meshes, with -1 for none.
  auto entry = [](char kind, bool visible, float alpha_or_radius, int mesh) {
    kesp::SceneEntry e;
    e.kind = kind, e.visible = visible, e.mesh = mesh;
    e.colour[3] = alpha_or_radius, e.point[3] = alpha_or_radius;
    return e;
  };
  kesp::SceneMesh triangle, none;
  // Filling the index list is enough: a mesh counts as something to draw because it has triangles,
  // and no vertices are needed here. The other mesh stays empty.
  triangle.indices = {0, 1, 2};
  struct Case {
    std::vector<kesp::SceneEntry> entries;
    std::string note;
  };
  // A single thing that can be seen silences the note, whatever else is hidden, and so does a
  // scene without entries. A series with alpha 0 still counts as shown, unlike a model. Otherwise
  // the reasons are counted separately: two hidden entries and one model with alpha 0 give "2
  // entries" and "1 model" in one note.
  const Case cases[] = {
      {{}, ""},
      {{entry('G', true, 1, 0)}, ""},
      {{entry('G', true, 0.2f, 0), entry('G', false, 1, 0)}, ""},
      {{entry('P', true, 0.5f, -1)}, ""},
      {{entry('S', true, 0, 0)}, ""},
      {{entry('G', false, 1, 0)}, "nothing is shown: 1 entry stored as not visible"},
      {{entry('G', false, 1, 0), entry('P', false, 1, -1), entry('G', true, 0, 0)},
       "nothing is shown: 2 entries stored as not visible, 1 model stored fully transparent (a = "
       "0)"},
      {{entry('P', true, 0, -1), entry('G', true, 1, 1), entry('S', true, 0, -1)},
       "nothing is shown: 3 entries with nothing to draw (points of radius 0, no triangles)"},
  };
  for (const Case& c : cases) {
    kesp::Scene scene;
    // The order fixes the mesh numbers used in the cases: 0 has a triangle, 1 has none.
    scene.meshes = {triangle, none};
    scene.entries = c.entries;
    EXPECT_EQ(kesp::nothing_shown(scene), c.note) << c.entries.size() << " entries";
  }
}

}  // namespace
