// Incremental runs: after any edit between two runs, a run into the workspace the first one left
// writes exactly what a full run into a fresh folder writes (standard output, status, every byte
// of the workspace), whatever it reused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "support/run.h"

namespace {

namespace fs = test::fs;
using test::read_file;
using test::run_kesp_proc;
using test::TempDir;
using test::tree;
using test::write_file;

using Files = std::map<std::string, std::string>;

// Makes the parent folders first, so callers can name nested paths in whatever order suits them;
// folders that exist already are left as they are.
void put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  write_file(path, content);
}

// Two models (the first with two meshes), a point and a series of two components and three
// slices; the script packs them.
void make_study(const fs::path& dir) {
  put(dir / "a.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\no first\nf 1 2 3 4\no second\nf 1 2 3\n");
  put(dir / "b.obj", "v 0 0 0\nv 2 0 0\nv 0 2 0\nvn 0 0 1\nf 1//1 2//1 3//1\n");
  put(dir / "s/slice.lua",
      "mode = 'normal' geometry = 'g.txt' component_list = {p = 1, q = 2} "
      "slice_list = {a = '1', b = '2', c = '3'}");
  put(dir / "s/g.txt", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // The boundary folder is not in component_list but needs a file for each slice just as the
  // components do. Each file holds its own folder and slice, such as "p-a", so a copy put in the
  // wrong place shows up as different bytes.
  for (const char* folder : {"p", "q", "boundary"}) {
    for (const char* slice : {"a", "b", "c"})
      put(dir / "s" / folder / slice, std::string(folder) + "-" + slice);
  }
  put(dir / "script.lua",
      "kesp_workspace('ws', 'study')\n"
      "kesp_push({{id = 'a', path = 'a.obj', r = 1}, {id = 'b', path = 'b.obj'}}, 'GEO')\n"
      "kesp_push({{id = 'p1', x = 1}}, 'POI')\n"
      "kesp_push({{id = 's', path = 's'}}, 'SLI')\n");
}

// Only the first occurrence is replaced. When `from` is not there, the assertion fails the test
// and leaves this function before anything is written, so an edit that no longer fits the study
// cannot pass as one that changed nothing.
void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = read_file(file);
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  write_file(file, text);
}

// Seconds and nanoseconds in one number, so a file written again within the same second still
// shows a new time: 12 s and 5 ns give 12000000005. A file that cannot be examined gives -1.
int64_t modified_ns(const fs::path& file) {
  struct stat info;
  if (stat(file.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// One change made between two runs. The defaults let an entry stop after `apply`; with `reused`
// left empty the test compares only the results and says nothing about which files were written
// again.
struct Edit {
  std::string name;
  std::function<void(const fs::path& dir)> apply;
  // Geometry files the second run must not write again (their modification time stays).
  std::vector<std::string> reused = {};
  // Put before the script name on the second run only.
  std::vector<std::string> extra_args = {};
};

// Each entry becomes a test with its own folders, so the order here does not matter. Where a
// geometry file could be reused or not, it is simply left out of the list.
const Edit edits[] = {
    {"nothing", [](const fs::path&) {}, {"geo/a.kgeo", "geo/b.kgeo", "geo/s.kgeo"}},
    {"touch only",
     [](const fs::path& dir) {
       // The bytes of a.obj stay the same while its time moves on, so a new time alone must not
       // cause a.kgeo to be written again.
       std::this_thread::sleep_for(std::chrono::milliseconds(20));
       fs::last_write_time(dir / "a.obj", fs::file_time_type::clock::now());
     },
     {"geo/a.kgeo"}},
    {"one byte changed, time stamp restored",
     [](const fs::path& dir) {
       // One digit changes and the old time is put back, so size and modification time are just
       // what the first run saw. The second run must still notice the new vertex.
       const fs::file_time_type before = fs::last_write_time(dir / "b.obj");
       replace_in(dir / "b.obj", "v 2 0 0", "v 3 0 0");
       fs::last_write_time(dir / "b.obj", before);
     },
     {"geo/a.kgeo"}},
    {"model replaced by another of the same size",
     [](const fs::path& dir) {
       // The two vertex lines change places, which keeps the size, and the rename gives b.obj the
       // identity of another file instead of rewriting the old one.
       put(dir / "b2.obj", "v 0 0 0\nv 0 2 0\nv 2 0 0\nvn 0 0 1\nf 1//1 2//1 3//1\n");
       fs::rename(dir / "b2.obj", dir / "b.obj");
     }},
    {"colour changed",
     [](const fs::path& dir) { replace_in(dir / "script.lua", "r = 1", "r = 0.5"); },
     {"geo/a.kgeo", "geo/b.kgeo"}},
    {"every mesh asked for",
     [](const fs::path& dir) {
       // The source file is untouched and only the request changes, so a.kgeo may not be kept on
       // the strength of an unchanged a.obj.
       replace_in(dir / "script.lua", "r = 1}", "r = 1, meshes = 'all'}");
     },
     {"geo/b.kgeo"}},
    {"entry removed",
     [](const fs::path& dir) {
       // The b.kgeo of the first run stays in the workspace as a leftover, while the index must no
       // longer mention the model.
       replace_in(dir / "script.lua", ", {id = 'b', path = 'b.obj'}", "");
     }},
    {"entry added",
     [](const fs::path& dir) {
       // Two ids now share one source: the new one needs a geometry file of its own, and the file
       // of 'b' must not be written again for it.
       replace_in(dir / "script.lua", "{id = 'b', path = 'b.obj'}",
                  "{id = 'b', path = 'b.obj'}, {id = 'c', path = 'b.obj'}");
     },
     {"geo/a.kgeo", "geo/b.kgeo"}},
    {"ids swapped",
     [](const fs::path& dir) {
       // Both geometry files exist, but each holds the model that now belongs to the other id. An
       // existing file and an unchanged source are not enough for reuse; the two must belong
       // together.
       replace_in(dir / "script.lua",
                  "{id = 'a', path = 'a.obj', r = 1}, {id = 'b', path = 'b.obj'}",
                  "{id = 'b', path = 'a.obj', r = 1}, {id = 'a', path = 'b.obj'}");
     }},
    {"id taken by another kind",
     [](const fs::path& dir) {
       // The model and the series both claim geo/b.kgeo within one run, so what the first run
       // recorded for that file fits only one of them.
       replace_in(dir / "script.lua", "{id = 's', path = 's'}", "{id = 'b', path = 's'}");
     }},
    {"same id twice in one run",
     [](const fs::path& dir) {
       // Two different models are sent to geo/a.kgeo in one push. The first still matches what the
       // earlier run left there, and the outcome must nevertheless be that of a full run.
       replace_in(dir / "script.lua", "{id = 'b', path = 'b.obj'}", "{id = 'a', path = 'b.obj'}");
     }},
    {"geometry text changed",
     [](const fs::path& dir) {
       put(dir / "s/g.txt", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n");
     },
     {"geo/a.kgeo", "geo/b.kgeo"}},
    {"slice added to the descriptor",
     [](const fs::path& dir) {
       // The slice needs a file in every folder, boundary included, by the time the descriptor
       // lists it. The geometry text does not change, so s.kgeo is kept although the series has
       // grown.
       for (const char* folder : {"p", "q", "boundary"})
         put(dir / "s" / folder / "d", std::string(folder) + "-d");
       replace_in(dir / "s/slice.lua", "c = '3'", "c = '3', d = '4'");
     },
     {"geo/a.kgeo", "geo/b.kgeo", "geo/s.kgeo"}},
    {"series file changed",
     [](const fs::path& dir) { put(dir / "s/q/b", "q-b, again"); },
     {"geo/a.kgeo", "geo/b.kgeo", "geo/s.kgeo"}},
    {"copy deleted from the workspace",
     [](const fs::path& dir) { fs::remove(dir / "ws/sli/s/p/a"); },
     {"geo/a.kgeo", "geo/b.kgeo", "geo/s.kgeo"}},
    {"copy edited in the workspace",
     [](const fs::path& dir) {
       // "q-X" is as long as "q-c" and the time is put back, so size and modification time do not
       // give the edit away. The copy must be made again from its source.
       const fs::file_time_type before = fs::last_write_time(dir / "ws/sli/s/q/c");
       write_file(dir / "ws/sli/s/q/c", "q-X");
       fs::last_write_time(dir / "ws/sli/s/q/c", before);
     },
     {"geo/a.kgeo", "geo/b.kgeo", "geo/s.kgeo"}},
    {"geometry file truncated",
     [](const fs::path& dir) { fs::resize_file(dir / "ws/geo/b.kgeo", 20); },
     {"geo/a.kgeo", "geo/s.kgeo"}},
    {"geometry file edited, same size",
     [](const fs::path& dir) {
       std::string bytes = read_file(dir / "ws/geo/a.kgeo");
       // Flips one bit of the last byte, so the length stays right and only the content is wrong.
       bytes[bytes.size() - 1] ^= 1;
       write_file(dir / "ws/geo/a.kgeo", bytes);
     },
     {"geo/b.kgeo", "geo/s.kgeo"}},
    {"geometry file deleted",
     [](const fs::path& dir) { fs::remove(dir / "ws/geo/s.kgeo"); },
     {"geo/a.kgeo", "geo/b.kgeo"}},
    {"manifest corrupted",
     [](const fs::path& dir) {
       std::string bytes = read_file(dir / "ws/.kesp_manifest");
       // One flipped bit in the middle of the manifest. No file is listed as reused, since what
       // can still be used after such damage is left open; only the result counts.
       bytes[bytes.size() / 2] ^= 4;
       write_file(dir / "ws/.kesp_manifest", bytes);
     }},
    {"manifest truncated",
     [](const fs::path& dir) { fs::resize_file(dir / "ws/.kesp_manifest", 100); }},
    {"run killed half way, then a model changed",
     [](const fs::path& dir) {
       // The new model is in place before the killed run starts, so that run may already have
       // replaced b.kgeo when it dies, while the manifest and the index were never brought to a
       // proper end.
       put(dir / "b.obj", "v 0 0 0\nv 5 0 0\nv 0 5 0\nf 1 2 3\n");
       put(dir / "killed.lua",
           "kesp_workspace('ws', 'study')\n"
           "kesp_push({{id = 'b', path = 'b.obj'}}, 'GEO')\n"
           "os.execute('kill -9 $PPID')\n");
       test::RunResult killed = run_kesp_proc(dir, {"killed.lua"});
       // os.execute starts a shell whose parent is the program, so $PPID is the program itself.
       // Signal 9 shows as status 128 + 9 = 137 and proves that the run did not end by itself.
       ASSERT_EQ(killed.status, 128 + 9);
     }},
    {"--rebuild", [](const fs::path&) {}, {}, {"--rebuild"}},
};

class Incremental : public ::testing::TestWithParam<Edit> {};

TEST_P(Incremental, WritesWhatAFullRunWrites) {
  const Edit& edit = GetParam();
  TempDir dir;
  make_study(dir.path());
  // Sources older than a tick of the file clock, as an earlier edit would be.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  test::RunResult first = run_kesp_proc(dir.path(), {"script.lua"});
  ASSERT_EQ(first.status, 0) << first.err;
  std::map<std::string, int64_t> written;
  // The times left by the first run are the reference for the check at the end, so they are taken
  // before the edit can touch the workspace.
  for (const char* file : {"geo/a.kgeo", "geo/b.kgeo", "geo/s.kgeo"})
    written[file] = modified_ns(dir / "ws" / file);

  edit.apply(dir.path());
  // The same state (sources and the workspace as the edit left it) copied, for a full run.
  TempDir same;
  // The copy has to be made between the edit and the second run; taken later, it would already
  // hold the result it is meant to judge.
  fs::copy(dir.path(), same.path(),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::vector<std::string> args = edit.extra_args;
  args.push_back("script.lua");
  test::RunResult again = run_kesp_proc(dir.path(), args);

  // A full run (--rebuild) from the same state writes the same workspace, leftovers included (a
  // file an earlier run wrote stays, as it always has).
  test::RunResult full = run_kesp_proc(same.path(), {"--rebuild", "script.lua"});
  EXPECT_EQ(again.status, full.status) << again.err;
  EXPECT_EQ(again.out, full.out);
  EXPECT_EQ(tree(dir / "ws"), tree(same / "ws"));

  // A full run into a fresh folder writes each of its files with the same bytes.
  TempDir fresh;
  // Carries over the edited sources but nothing of the workspace. Folders are skipped because
  // put() makes them along with their files.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
    const fs::path relative = fs::relative(entry.path(), dir.path());
    // The first part of the relative path decides: "ws/geo/a.kgeo" begins with "ws" and is left
    // out.
    if (*relative.begin() == "ws" || entry.is_directory()) continue;
    put(fresh / relative.string(), read_file(entry.path()));
  }
  test::RunResult first_time = run_kesp_proc(fresh.path(), {"script.lua"});
  EXPECT_EQ(again.out, first_time.out);
  // Compared in one direction only: whatever the fresh run wrote must be here with the same bytes,
  // but this workspace may hold more, such as the b.kgeo of an entry since removed.
  const Files incremental = tree(dir / "ws");
  for (const auto& [path, bytes] : tree(fresh / "ws")) {
    auto found = incremental.find(path);
    EXPECT_TRUE(found != incremental.end() && found->second == bytes) << path;
  }

  // Equal bytes cannot tell a kept file from one written again, so reuse is judged by the
  // modification time.
  for (const std::string& file : edit.reused)
    EXPECT_EQ(modified_ns(dir / "ws" / file), written[file]) << file << " was written again";
}

// Splits at tabs and keeps empty fields, so positions stay fixed: "C", tab, tab, "x" gives three
// fields. The list starts with one empty field, so the first can be read even for an empty line.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// A series of thousands of files is copied by several threads, which keep each copy open until it
// has settled and take its identity then. Every identity the manifest records is the copy's own
// (device, inode, size and both times as the file has them), a second run reuses exactly the
// copies recorded as settled, less two changed meanwhile (one edited with its time restored, one
// deleted), and leaves every copy equal to its source.
TEST(IncrementalSeries, ManyCopiesAreRecordedWithTheirOwnIdentities) {
  TempDir dir;
  std::string slices;
  // Lua accepts the comma left after the last slice.
  for (int s = 0; s < 1000; ++s)
    slices += "['s" + std::to_string(s) + "'] = '" + std::to_string(s) + "', ";
  put(dir / "s/slice.lua",
      "mode = 'normal' geometry = 'g.txt' component_list = {a = 1, b = 2, "
      "c = 3, d = 4} slice_list = {" +
          slices + "}");
  put(dir / "s/g.txt", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // Four components and the boundary with 1000 slices each make the 5000 copies counted below.
  for (const char* folder : {"a", "b", "c", "d", "boundary"}) {
    for (int s = 0; s < 1000; ++s)
      put(dir / "s" / folder / ("s" + std::to_string(s)), std::string(folder) + std::to_string(s));
  }
  put(dir / "script.lua", "kesp_workspace('ws', 't') kesp_push({{id = 's', path = 's'}}, 'SLI')");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  test::RunResult first = run_kesp_proc(dir.path(), {"script.lua"});
  ASSERT_EQ(first.status, 0) << first.err;

  std::vector<std::string> settled;
  std::size_t records = 0;
  std::istringstream manifest(read_file(dir / "ws/.kesp_manifest"));
  for (std::string line; std::getline(manifest, line);) {
    const std::vector<std::string> f = fields_of(line);
    // Only the lines that begin with "C" describe series copies; their second field is the path
    // inside the workspace.
    if (f[0] != "C") continue;
    ++records;
    ASSERT_EQ(f.size(), 17u) << line;
    struct stat info;
    ASSERT_EQ(stat((dir / "ws" / f[1]).c_str(), &info), 0) << f[1];
    EXPECT_EQ(f[10], "1") << line;
    EXPECT_EQ(f[12], std::to_string(info.st_dev)) << line;
    EXPECT_EQ(f[13], std::to_string(info.st_ino)) << line;
    EXPECT_EQ(f[14], std::to_string(info.st_size)) << line;
    // Both times are compared to the nanosecond, so an identity taken before the last write to the
    // copy would not match.
    EXPECT_EQ(f[15], std::to_string(info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec))
        << line;
    EXPECT_EQ(f[16], std::to_string(info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec))
        << line;
    // How many copies settle in time depends on the machine and its file clock, so the number is
    // read from the manifest and not fixed here.
    if (f[11] == "1") settled.push_back(f[1]);
  }
  EXPECT_EQ(records, 5000u);

  std::size_t expected = settled.size();
  // With fewer than two settled copies, the first and the last would not be two different files,
  // so nothing is changed.
  if (settled.size() >= 2) {
    const fs::path edited = dir / "ws" / settled.front();
    const fs::file_time_type time = fs::last_write_time(edited);
    std::string bytes = read_file(edited);
    bytes[0] ^= 1;
    // Same size and same modification time as recorded, but a different first byte: this copy must
    // not be counted as reused.
    write_file(edited, bytes);
    fs::last_write_time(edited, time);
    fs::remove(dir / "ws" / settled.back());
    // With all 5000 settled, 4998 are left to reuse.
    expected -= 2;
  }
  // --progress makes the run report on standard error how many copies it reused.
  test::RunResult second = run_kesp_proc(dir.path(), {"--progress", "script.lua"});
  ASSERT_EQ(second.status, 0) << second.err;
  if (expected > 0) {
    EXPECT_NE(second.err.find(std::to_string(expected) + " of 5000 series copies reused"),
              std::string::npos)
        << second.err;
  } else {
    // With nothing to reuse, the report leaves the line out instead of showing a zero.
    EXPECT_EQ(second.err.find("series copies reused"), std::string::npos) << second.err;
  }
  // Includes the edited and the deleted copy, which the second run had to restore from their
  // sources.
  for (const char* folder : {"a", "b", "c", "d", "boundary"}) {
    for (int s = 0; s < 1000; ++s) {
      const std::string name = "s" + std::to_string(s);
      ASSERT_EQ(read_file(dir / "ws/sli/s" / folder / name), read_file(dir / "s" / folder / name))
          << folder << "/" << name;
    }
  }
}

// GoogleTest finds this by argument-dependent lookup and shows the edit's name in its messages;
// without it, a failed test would print the raw bytes of the struct.
void PrintTo(const Edit& edit, std::ostream* out) {
  *out << edit.name;
}

INSTANTIATE_TEST_SUITE_P(Edits, Incremental, ::testing::ValuesIn(edits),
                         [](const ::testing::TestParamInfo<Edit>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs the names to be unique, so "touch only" becomes "touch_only"
                           // and "--rebuild" becomes "__rebuild". Two edits must therefore differ
                           // in more than punctuation.
                           std::string name;
                           for (char c : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
