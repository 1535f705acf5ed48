// Every write the system makes, failed on purpose: a full disk (/dev/full), a file where a
// directory should be, a name too long for the file system, a missing parent. Each ends with a
// message naming the file and the reason and a non-zero status, and leaves earlier files intact.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>

#include "support/run.h"

namespace {

namespace fs = test::fs;
using test::read_file;
using test::run_script;
using test::write_file;

// A script prefix that packs one point and one model, so that there are earlier files to keep.
const std::string earlier = R"(
kesp_workspace('ws', 't')
kesp_push({{id = 'kept'}}, 'POI')
kesp_push({{id = 'model', path = 'm.obj'}}, 'GEO')
)";

struct Fault {
  std::string name;
  std::string script;   // runs after `earlier`
  std::string message;  // the line after "[ERROR] Runtime Error:\n"
  test::RunOptions options = {};
  std::string gone = "";  // a file the failure must not leave behind
  // A file written before the run (when the run's own writes are capped): name, size in bytes.
  std::pair<std::string, std::size_t> file = {};
};

// big.obj: a model of 3,000 random triangles, whose geometry file takes some 100 KB.
std::string big_model() {
  std::string obj;
  uint32_t seed = 12345;
  auto random = [&seed] {
    seed = seed * 1103515245 + 12345;
    return static_cast<double>(seed >> 8) / (1 << 24);
  };
  char line[96];
  for (int i = 0; i < 9000; ++i) {
    std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", random(), random(), random());
    obj += line;
  }
  for (int i = 1; i <= 3000; ++i)
    obj += "f " + std::to_string(3 * i - 2) + " " + std::to_string(3 * i - 1) + " " +
           std::to_string(3 * i) + "\n";
  return obj;
}

class FaultInjection : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultInjection, EndsWithTheReasonAndKeepsEarlierFiles) {
  const Fault& fault = GetParam();
#ifdef KESP_SANITIZED
  // The sanitizers check a caught exception's type through a pipe, which a descriptor limit of four
  // leaves no room for: their report, not the program's, would fill standard error.
  if (fault.options.open_files_limit != 0) GTEST_SKIP() << "needs descriptors for the sanitizers";
#endif
  test::TempDir dir;
  write_file(dir / "m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  fs::create_directories(dir / "s/c");
  fs::create_directories(dir / "s/boundary");
  write_file(dir / "s/slice.lua",
             "mode='normal' geometry='g.txt' component_list={c=1} slice_list={a='1'}");
  write_file(dir / "s/g.txt", "v 0 0 0\nf 1 1 1\n");
  write_file(dir / "s/c/a", "c");
  write_file(dir / "s/boundary/a", "b");
  if (!fault.file.first.empty()) {
    write_file(dir / fault.file.first,
               fault.file.first == "big.obj" ? big_model() : std::string(fault.file.second, 'x'));
  }

  // The state after the earlier entries, to compare with after the failure.
  ASSERT_EQ(run_script(dir.path(), earlier).status, 0);
  std::string index_before = read_file(dir / "ws/index.kidx").substr(524);
  std::string model_before = read_file(dir / "ws/geo/model.kgeo");

  test::RunResult run = run_script(dir.path(), earlier + fault.script, fault.options);
  EXPECT_EQ(run.status, 1) << fault.name;
  EXPECT_EQ(run.err, "[ERROR] Runtime Error:\n" + fault.message + "\n") << fault.name;
  EXPECT_EQ(run.out.find("Done!"), std::string::npos) << fault.name;
  if (fs::is_regular_file(dir / "ws/index.kidx") && fault.name.find("index") == std::string::npos) {
    std::string index = read_file(dir / "ws/index.kidx");
    EXPECT_EQ(index.substr(0, 524), std::string(524, '\0')) << fault.name;
    EXPECT_EQ(index.substr(524, index_before.size()), index_before) << fault.name;
  }
  if (fs::is_regular_file(dir / "ws/geo/model.kgeo")) {
    EXPECT_EQ(read_file(dir / "ws/geo/model.kgeo"), model_before) << fault.name;
  }
  if (!fault.gone.empty()) {
    EXPECT_FALSE(fs::exists(dir / fault.gone)) << fault.name;
  }
}

const std::string long_name(300, 'n');

INSTANTIATE_TEST_SUITE_P(
    EveryWrite, FaultInjection,
    ::testing::Values(
        // Starting the index.
        Fault{"index create: full disk",
              "os.remove('ws2/index.kidx') os.execute('mkdir -p ws2 && ln -s /dev/full "
              "ws2/index.kidx') kesp_workspace('ws2', 't')",
              "script.lua:5: cannot write index 'ws2/index.kidx': No space left on device"},
        Fault{"index create: file as directory",
              "io.open('plain', 'w'):close() kesp_workspace('plain', 't')",
              "script.lua:5: cannot open index 'plain/index.kidx': Not a directory"},
        Fault{"index create: name too long", "kesp_workspace('" + long_name + "', 't')",
              "script.lua:5: cannot open index '" + long_name + "/index.kidx': File name too long"},
        Fault{
            "index create: missing parent", "kesp_workspace('no/parent/ws', 't')",
            "script.lua:5: cannot open index 'no/parent/ws/index.kidx': No such file or directory"},
        // Appending to the index.
        Fault{"index append: full disk",
              "os.execute('cp ws/index.kidx saved && rm ws/index.kidx && ln -s /dev/full "
              "ws/index.kidx') kesp_push({{id = 'p'}}, 'POI')",
              "script.lua:5: cannot write index 'ws/index.kidx': No space left on device"},
        Fault{"index append: file as directory",
              "os.execute('mv ws moved && touch ws') kesp_push({{id = 'p'}}, 'POI')",
              "script.lua:5: cannot open index 'ws/index.kidx': Not a directory"},
        Fault{"index append: missing parent",
              "os.execute('mv ws moved') kesp_push({{id = 'p'}}, 'POI')",
              "script.lua:5: cannot open index 'ws/index.kidx': No such file or directory"},
        // Finalising the header.
        Fault{"index finalise: full disk",
              "os.execute('rm ws/index.kidx && ln -s /dev/full ws/index.kidx')",
              "cannot write index 'ws/index.kidx': No space left on device"},
        Fault{"index finalise: missing", "os.remove('ws/index.kidx')",
              "cannot open index 'ws/index.kidx': No such file or directory"},
        // Geometry files.
        Fault{"geometry: full disk",
              "os.execute('ln -s /dev/full ws/geo/g.kgeo') kesp_push({{id = 'g', path = 'm.obj'}}, "
              "'GEO')",
              "script.lua:5: cannot write geometry file 'ws/geo/g.kgeo': No space left on device"},
        Fault{"geometry: file as directory",
              "os.execute('mv ws/geo ws/geo.saved && touch ws/geo') kesp_push({{id = 'g', path = "
              "'m.obj'}}, 'GEO')",
              "script.lua:5: cannot open geometry file 'ws/geo/g.kgeo': Not a directory"},
        Fault{"geometry: name too long",
              "kesp_push({{id = '" + long_name + "', path = 'm.obj'}}, 'GEO')",
              "script.lua:5: cannot open geometry file 'ws/geo/" + long_name +
                  ".kgeo': File name too long"},
        Fault{"geometry: missing parent",
              "os.execute('mv ws/geo ws/geo.saved') kesp_push({{id = 'g', path = 's'}}, 'SLI')",
              "script.lua:5: cannot open geometry file 'ws/geo/g.kgeo': No such file or directory"},
        // A file-size limit: the write fails (the signal is ignored), the file is removed.
        Fault{"geometry: file-size limit",
              "kesp_push({{id = 'big', path = 'big.obj'}}, 'GEO')",
              "script.lua:5: cannot write geometry file 'ws/geo/big.kgeo': File too large",
              {.file_size_limit = 20000},
              "ws/geo/big.kgeo",
              {"big.obj", 0}},
        // Copied series files: a destination that was opened but could not be written whole.
        Fault{"copy: full disk",
              "os.execute('mkdir -p ws/sli/c/c && ln -s /dev/full ws/sli/c/c/a') kesp_push({{id = "
              "'c', path = 's'}}, 'SLI')",
              "script.lua:5: cannot write 'ws/sli/c/c/a': No space left on device"},
        Fault{"copy: file-size limit",
              "kesp_push({{id = 'c', path = 's'}}, 'SLI')",
              "script.lua:5: cannot write 'ws/sli/c/c/a': File too large",
              {.file_size_limit = 20000},
              "ws/sli/c/c/a",
              {"s/c/a", 30000}},
        // A copy that cannot be made for lack of descriptors is no copy passed over.
        Fault{"copy: no descriptors left",
              "kesp_push({{id = 'c', path = 's'}}, 'SLI')",
              "script.lua:5: cannot create 'ws/sli/c/c/a': Too many open files",
              {.open_files_limit = 4},
              "ws/sli/c/c/a"}),
    [](const ::testing::TestParamInfo<Fault>& info) {
      std::string name;
      for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// Copies whose destination cannot be made are passed over, as series copies always were, and told
// in one warning: how many, the first in order and why; the run goes on, and kesp_inspect --verify
// names every copy that is missing.
TEST(FaultInjection, CopiesThatCannotBeMadeAreSkippedToldAndFoundByVerify) {
  test::TempDir dir;
  fs::create_directories(dir / "s/c");
  fs::create_directories(dir / "s/boundary");
  write_file(dir / "s/slice.lua",
             "mode='normal' geometry='g.txt' component_list={c=1} slice_list={['" + long_name +
                 "']='1', a='2'}");
  write_file(dir / "s/g.txt", "v 0 0 0\nf 1 1 1\n");
  write_file(dir / "s/c/a", "c");
  write_file(dir / "s/boundary/a", "b");
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
os.execute('mkdir -p ws/sli/x && touch ws/sli/x/c')
kesp_push({{id = 'x', path = 's'}}, 'SLI')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("kesp_proc: warning: SLI entry 'x': 3 copies could not be made (the "
                         "first, 'ws/sli/x/c/" +
                         long_name + "': Not a directory): they are not in the workspace\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(read_file(dir / "ws/sli/x/boundary/a"), "b");
  test::RunResult verify = test::run_kesp_inspect(dir.path(), {"--verify", "ws"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.out.find("sli/x/c/a: copy of the series file is missing"), std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("sli/x/boundary/" + long_name + ": copy of the series file is missing"),
            std::string::npos);

  // A copy that cannot be made is known only once it is tried: under --strict, with a series
  // whose only fault is such a copy, the run ends once the series' copies are done, unfinished.
  // (With the long name, the plan's warning that it cannot be read would end it first.)
  write_file(dir / "s/slice.lua",
             "mode='normal' geometry='g.txt' component_list={c=1} slice_list={a='2'}");
  test::RunResult strict = test::run_kesp_proc(dir.path(), {"--strict", "script.lua"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err,
            "kesp_proc: error: SLI entry 'x': 1 copy could not be made ('ws/sli/x/c/a': Not a "
            "directory): it is not in the workspace (--strict)\n");
  EXPECT_EQ(strict.out.find("Done!"), std::string::npos);
  EXPECT_EQ(read_file(dir / "ws/index.kidx").substr(0, 524), std::string(524, '\0'));
}

// A source the plan found that cannot then be opened (here: no permission to read it, for a user
// to whom permissions apply) gives an empty copy, as always, and is told once the series is copied.
TEST(FaultInjection, SourcesThatCannotBeOpenedGiveEmptyCopiesAndAreTold) {
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directories(dir / "s/c");
  fs::create_directories(dir / "s/boundary");
  write_file(dir / "s/slice.lua",
             "mode='normal' geometry='g.txt' component_list={c=1} slice_list={a='1', b='2'}");
  write_file(dir / "s/g.txt", "v 0 0 0\nf 1 1 1\n");
  for (const char* file : {"s/c/a", "s/c/b", "s/boundary/a", "s/boundary/b"})
    write_file(dir / file, file);
  fs::permissions(dir / "s/c/b", fs::perms::none);
  fs::permissions(dir / "s/boundary/b", fs::perms::none);
  write_file(dir / "script.lua",
             "kesp_workspace('ws', 't')\nkesp_push({{id = 'x', path = 's'}}, 'SLI')\n");
  test::RunResult run = test::run_kesp_proc(dir.path(), {"script.lua"}, {.unprivileged = true});
  // (A build below a folder that user may not enter, such as root's home, cannot be run so.)
  if (run.status == 127) GTEST_SKIP() << "the user nobody cannot run the build";
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "kesp_proc: warning: SLI entry 'x': 2 sources could not be opened (the first, "
            "'s/c/b': Permission denied): their copies are made empty\n");
  EXPECT_EQ(read_file(dir / "ws/sli/x/c/a"), "s/c/a");
  EXPECT_EQ(read_file(dir / "ws/sli/x/c/b"), "");
  EXPECT_EQ(read_file(dir / "ws/sli/x/boundary/b"), "");
}

// A large series is copied by several threads, each starting in a directory of its own. Three
// copies fail (their destinations are links to a full disk), one of them in boundary, which a
// thread reaches first in time but which comes last in order: the error names the first in order,
// as a copy file by file would, every file before it is copied whole, and no copy is left written
// in part.
TEST(FaultInjection, ParallelCopyReportsTheFirstFailureInOrder) {
  test::TempDir dir;
  fs::create_directories(dir / "s/c");
  fs::create_directories(dir / "s/boundary");
  std::string slices;
  for (int k = 0; k < 200; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d", k);
    slices += std::string("['") + name + "']='" + std::to_string(k) + "', ";
    write_file(dir / "s/c" / name, std::string(3000 + k, static_cast<char>('a' + k % 26)));
    write_file(dir / "s/boundary" / name, name);
  }
  write_file(dir / "s/slice.lua",
             "mode='normal' geometry='g.txt' component_list={c=1} slice_list={" + slices + "}");
  write_file(dir / "s/g.txt", "v 0 0 0\nf 1 1 1\n");
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
os.execute('mkdir -p ws/sli/x/c ws/sli/x/boundary && ln -s /dev/full ws/sli/x/c/s150 && ' ..
           'ln -s /dev/full ws/sli/x/c/s090 && ln -s /dev/full ws/sli/x/boundary/s003')
kesp_push({{id = 'x', path = 's'}}, 'SLI')
)");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "[ERROR] Runtime Error:\nscript.lua:5: cannot write 'ws/sli/x/c/s090': No space "
            "left on device\n");
  for (int k = 0; k < 90; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d", k);
    EXPECT_EQ(read_file(dir / "ws/sli/x/c" / name), read_file(dir / "s/c" / name)) << name;
  }
  // Whatever else was copied is whole (a link not reached stays a link); s090 is gone.
  for (const fs::directory_entry& copy : fs::directory_iterator(dir / "ws/sli/x/c")) {
    if (copy.is_symlink()) continue;
    EXPECT_EQ(read_file(copy.path()), read_file(dir / "s/c" / copy.path().filename()))
        << copy.path();
  }
  EXPECT_FALSE(fs::exists(dir / "ws/sli/x/c/s090"));
}

// Copies are kept open for a moment after they are written; with few descriptors to spare none
// is, and a series of hundreds of files is still copied whole.
TEST(FaultInjection, LargeSeriesIsCopiedWithFewDescriptors) {
  test::TempDir dir;
  std::string slices;
  for (int k = 0; k < 150; ++k)
    slices += "['s" + std::to_string(k) + "']='" + std::to_string(k) + "', ";
  for (const char* folder : {"c", "d", "boundary"}) {
    fs::create_directories(dir / "s" / folder);
    for (int k = 0; k < 150; ++k)
      write_file(dir / "s" / folder / ("s" + std::to_string(k)), folder + std::to_string(k));
  }
  write_file(
      dir / "s/slice.lua",
      "mode='normal' geometry='g.txt' component_list={c=1, d=2} slice_list={" + slices + "}");
  write_file(dir / "s/g.txt", "v 0 0 0\nf 1 1 1\n");
  write_file(dir / "script.lua",
             "kesp_workspace('ws', 't') kesp_push({{id = 'x', path = 's'}}, 'SLI')");
  for (unsigned long limit : {32ul, 300ul}) {
    fs::remove_all(dir / "ws");
    test::RunResult run =
        test::run_kesp_proc(dir.path(), {"script.lua"}, {.open_files_limit = limit});
    ASSERT_EQ(run.status, 0) << limit << ": " << run.err;
    for (const char* folder : {"c", "d", "boundary"}) {
      for (int k = 0; k < 150; ++k) {
        const std::string name = "s" + std::to_string(k);
        ASSERT_EQ(read_file(dir / "ws/sli/x" / folder / name), read_file(dir / "s" / folder / name))
            << limit << ": " << folder << "/" << name;
      }
    }
  }
}

// Points reach the index in batches. A batch that the disk takes only in part (here a file-size
// limit part way through it) leaves the index cut back to its last whole group.
TEST(FaultInjection, IndexBatchWrittenInPartKeepsWholeGroups) {
  test::TempDir dir;
  test::RunOptions limit;
  limit.file_size_limit = 524 + 532 * 700 + 100;
  test::RunResult run = run_script(dir.path(),
                                   "kesp_workspace('ws', 't')\n"
                                   "local points = {}\n"
                                   "for k = 1, 2000 do points[k] = {id = 'p' .. k, x = k} end\n"
                                   "kesp_push(points, 'POI')\n",
                                   limit);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "[ERROR] Runtime Error:\nscript.lua:4: cannot write index 'ws/index.kidx': File too "
            "large\n");
  const std::string index = read_file(dir / "ws/index.kidx");
  ASSERT_EQ(index.size(), 524u + 532 * 700) << "cut back to the last whole group";
  EXPECT_EQ(index.substr(0, 524), std::string(524, '\0'));
  for (int k = 0; k < 700; ++k) {
    const std::string id = "p" + std::to_string(k + 1);
    EXPECT_EQ(index.compare(524 + 532 * k, id.size() + 1, id.c_str(), id.size() + 1), 0) << k;
  }
}

// The manifest of what a run made is written last; on a full disk it is not written, the one an
// earlier run left is removed (no manifest is left that the outputs have moved on from), and the
// run, whose workspace is complete, ends as a success with a warning.
TEST(FaultInjection, ManifestThatCannotBeWrittenLeavesNone) {
  test::TempDir dir;
  write_file(dir / "m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const std::string push = "kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')\n";
  ASSERT_EQ(run_script(dir.path(), "kesp_workspace('ws', 't')\n" + push).status, 0);
  ASSERT_TRUE(fs::exists(dir / "ws/.kesp_manifest"));
  test::RunResult full =
      run_script(dir.path(), "kesp_workspace('ws', 't')\n" + push +
                                 "os.execute('ln -s /dev/full ws/.kesp_manifest.new')\n");
  EXPECT_EQ(full.status, 0);
  EXPECT_NE(full.out.find("Done!"), std::string::npos);
  EXPECT_EQ(full.err,
            "kesp_proc: warning: cannot write manifest 'ws/.kesp_manifest.new': No space left on "
            "device; the next run makes everything anew\n");
  EXPECT_FALSE(fs::exists(dir / "ws/.kesp_manifest"));
  EXPECT_FALSE(fs::is_symlink(dir / "ws/.kesp_manifest.new"));
  test::RunResult next = run_script(dir.path(), "kesp_workspace('ws', 't')\n" + push);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(fs::exists(dir / "ws/.kesp_manifest"));
}

}  // namespace
