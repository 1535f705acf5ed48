// Slice-series entries, end to end: descriptor, geometry file, record group, copied tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "inspect/index_reader.h"
#include "support/run.h"

namespace {

using test::read_file;
using test::run_script;
using test::TempDir;
using test::write_file;
using test::fs::exists;

// A series directory `name` below `dir`: descriptor, geometry text, one file per component and
// slice (content "<component>/<slice>") and one boundary file per slice.
void make_series(const TempDir& dir, const std::string& name, const std::string& descriptor,
                 const std::vector<std::string>& components, const std::vector<std::string>& slices,
                 const std::string& geometry = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n") {
  // The folder that the descriptor, the geometry text and the component folders share; a relative
  // name in an entry's `path` field leads to it because the scripts run in `dir`.
  test::fs::path series = dir / name;
  test::fs::create_directories(series);
  write_file(series / "slice.lua", descriptor);
  write_file(series / "geom.txt", geometry);
  // Boundary files are laid out like those of a component, so their folder simply joins the list.
  // It is made even when both lists are empty, and a component name with a slash, such as 'x/y',
  // becomes nested folders.
  std::vector<std::string> folders = components;
  folders.push_back("boundary");
  for (const std::string& folder : folders) {
    test::fs::create_directories(series / folder);
    for (const std::string& slice : slices)
      write_file(series / folder / slice, folder + "/" + slice);
  }
}

// The component values mix numbers, numeric text and text that is no number, and the slices are
// out of numeric order (0.25, 0.1, 0.2), so both conversion and sorting show in the index.
const std::string plain_descriptor = R"(
mode = 'normal'
geometry = 'geom.txt'
component_list = {velocity = 2.9, pressure = '3', Zeta = -2.9, w = 'abc'}
slice_list = {['t025.bin'] = '0.25', ['t01.bin'] = '0.1', ['t02.bin'] = 0.2}
)";

std::string push_script(const std::string& entries) {
  return "kesp_workspace('ws', 'series')\nkesp_push({" + entries + "}, 'SLI')\n";
}

// Parses the index of the workspace 'ws'. `kinds` carries one letter for each entry pushed, in
// these tests one 'S' per series, so a test that pushes two series passes "SS".
kesp::IndexContents read_index(const TempDir& dir, std::string_view kinds) {
  return kesp::parse_index(read_file(dir / "ws/index.kidx"), kinds);
}

TEST(SliceSeries, NormalSeriesIsIndexedSortedAndCopied) {
  TempDir dir;
  make_series(dir, "run", plain_descriptor, {"velocity", "pressure", "Zeta", "w"},
              {"t025.bin", "t01.bin", "t02.bin"});
  test::RunResult run =
      run_script(dir.path(), push_script("{id = 'flow', path = 'run', visible = 0}"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The sizes are bytes divided by 1048576: 108 bytes print as 0.000102997 and 34 bytes as
  // 3.24249e-05. The second is the size after compression, so a change to the geometry encoding
  // can alter this text without any fault in the series code.
  EXPECT_EQ(run.out,
            "Processing SLI ENTRY\n\n"
            "> Processing flow\n"
            ">> real-time mode: no\n"
            ">> [Compression Info: 0.000102997 MB ==> 3.24249e-05 MB]\n"
            ">> [Vertex Count: 3]\n"
            "\nDone!\n");
  // A visible flag of 0 (true, as any number) and the values that the components' numbers are
  // made from are told.
  EXPECT_EQ(
      run.err,
      "kesp_proc: warning: SLI entry 'flow': field 'visible' is 0, which counts as true (only "
      "nil and false are false): it is read as true\n"
      "kesp_proc: warning: SLI entry 'flow': the value of component 'Zeta', '-2.9', is not a "
      "whole number: it is stored as -2\n"
      "kesp_proc: warning: SLI entry 'flow': the value of component 'velocity', '2.9', is not "
      "a whole number: it is stored as 2\n"
      "kesp_proc: warning: SLI entry 'flow': the value of component 'w', 'abc', is not a "
      "number: it is stored as 0\n");

  kesp::IndexContents index = read_index(dir, "S");
  EXPECT_EQ(index.header.sli_count, 1u);
  const kesp::IndexGroup& group = index.groups[0];
  EXPECT_EQ(kesp::fixed_text_view(group.sli.id), "flow");
  EXPECT_EQ(kesp::fixed_text_view(group.sli.geometry_path), "geo/flow.kgeo");
  EXPECT_EQ(group.sli.visible, 1u);
  EXPECT_EQ(group.sli.preload_series, 0u);
  EXPECT_EQ(group.sli.realtime, 0u);
  // Fractions are cut toward zero, not rounded down: -2.9 gives -2 and 2.9 gives 2. The text '3'
  // converts without a warning and 'abc' becomes 0. Names are in byte order, so 'Zeta' comes
  // before the lower-case names, and the warnings above follow that same order.
  std::vector<std::pair<std::string, int32_t>> components;
  for (const kesp::variable_info& c : group.components) {
    components.emplace_back(kesp::fixed_text_view(c.name), c.value);
  }
  EXPECT_EQ(components, (std::vector<std::pair<std::string, int32_t>>{
                            {"Zeta", -2}, {"pressure", 3}, {"velocity", 2}, {"w", 0}}));
  // Slice values stay texts in the index, also when the descriptor gives a number: 0.2 without
  // quotes is stored as "0.2".
  std::vector<std::pair<std::string, std::string>> slices;
  for (const kesp::slice_info& s : group.slices) {
    slices.emplace_back(kesp::fixed_text_view(s.name), kesp::fixed_text_view(s.value));
  }
  EXPECT_EQ(slices, (std::vector<std::pair<std::string, std::string>>{
                        {"t01.bin", "0.1"}, {"t02.bin", "0.2"}, {"t025.bin", "0.25"}}));

  EXPECT_TRUE(exists(dir / "ws/geo/flow.kgeo"));
  // Five folders, boundary included, times three slices make 15 files. Each file's content names
  // its own folder and slice, so a copy that landed in the wrong place would be noticed.
  int copied = 0;
  for (const std::string folder : {"Zeta", "pressure", "velocity", "w", "boundary"}) {
    for (const std::string slice : {"t01.bin", "t02.bin", "t025.bin"}) {
      EXPECT_EQ(read_file(dir / "ws/sli/flow" / folder / slice), folder + "/" + slice);
      ++copied;
    }
  }
  EXPECT_EQ(copied, 15);
}

// Real-time slices are listed by number too, equal numbers by name: the table's traversal order
// (which changes from run to run) never reaches the index.
TEST(SliceSeries, RealTimeSeriesIsOrderedByNumberAndCopiesNothing) {
  TempDir dir;
  // The descriptor is run as Lua code, so a loop may fill slice_list. No component or slice files
  // are made here, yet the run must succeed: a real-time series does not need its slice files to
  // exist.
  make_series(dir, "rt", R"(
mode = 'realtime'
geometry = 'geom.txt'
slice_list = {tie_b = '50', tie_a = '50'}
for i = 1, 20 do slice_list['s' .. i] = tostring(100 - i) end
)",
              {}, {});
  test::RunResult run =
      run_script(dir.path(), push_script("{id = 'live', path = 'rt', preload_series = true}"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(">> real-time mode: yes\n"), std::string::npos);
  kesp::IndexContents index = read_index(dir, "S");
  const kesp::IndexGroup& group = index.groups[0];
  EXPECT_EQ(group.sli.realtime, 1u);
  EXPECT_EQ(group.sli.preload_series, 1u);
  EXPECT_EQ(group.sli.visible, 0u);
  std::string order;
  for (const kesp::slice_info& s : group.slices) {
    order += (order.empty() ? "" : ",") + std::string(kesp::fixed_text_view(s.name));
  }
  // The loop in the descriptor gives s1 the value 99 and s20 the value 80, so the names come out
  // from s20 down to s1. Both ties have 50, the lowest number, and stand first in name order
  // although tie_b is written first.
  std::string expected = "tie_a,tie_b";
  for (int i = 20; i >= 1; --i)
    expected += ",s" + std::to_string(i);
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(exists(dir / "ws/sli/live"));
}

// Covers keys and values that are not plain texts or small numbers. The key 7 becomes the name "7"
// and 2.5 becomes "2.5"; 1e12 and -1e12 stop at the ends of int32_t, 0/0 gives 0, and ' 0x10 ' is
// read as hexadecimal 16 despite its blanks. The real-time mode spares the test from making slice
// files.
TEST(SliceSeries, NumberKeysAreNamesAndValuesAreClamped) {
  TempDir dir;
  make_series(dir, "s", R"(
mode = 'realtime' geometry = 'geom.txt'
component_list = {[7] = 1, big = 1e12, small = -1e12, nan = 0/0, text = ' 0x10 '}
slice_list = {[2.5] = 3}
)",
              {}, {});
  test::RunResult run = run_script(dir.path(), push_script("{id = 'n', path = 's'}"));
  ASSERT_EQ(run.status, 0) << run.err;
  kesp::IndexContents index = read_index(dir, "S");
  const kesp::IndexGroup& group = index.groups[0];
  std::vector<std::pair<std::string, int32_t>> components;
  for (const kesp::variable_info& c : group.components) {
    components.emplace_back(kesp::fixed_text_view(c.name), c.value);
  }
  EXPECT_EQ(components,
            (std::vector<std::pair<std::string, int32_t>>{
                {"7", 1}, {"big", INT32_MAX}, {"nan", 0}, {"small", INT32_MIN}, {"text", 16}}));
  // The count must be asserted first, since the next lines index the first element.
  ASSERT_EQ(group.slices.size(), 1u);
  EXPECT_EQ(kesp::fixed_text_view(group.slices[0].name), "2.5");
  EXPECT_EQ(kesp::fixed_text_view(group.slices[0].value), "3");
}

TEST(SliceSeries, ModeMustBeExactlyRealtime) {
  // These are pieces of Lua source, quotes included. A different case, a trailing blank and even
  // the number 7 are accepted as a mode but select the normal one, so a misspelt mode gives a
  // copied series and not an error.
  for (const std::string mode : {"'Realtime'", "'realtime '", "'normal'", "7"}) {
    TempDir dir;
    make_series(dir, "s", "mode = " + mode + "\ngeometry = 'geom.txt'\n", {}, {});
    test::RunResult run = run_script(dir.path(), push_script("{id = 'x', path = 's'}"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(">> real-time mode: no\n"), std::string::npos) << mode;
    // The boundary folder is made although the series has no slices, which makes it a sign that
    // the copying branch ran.
    EXPECT_TRUE(exists(dir / "ws/sli/x/boundary")) << mode;
  }
}

TEST(SliceSeries, CopyTreeEdgeCases) {
  TempDir dir;
  // No components: only boundary files. No slices: empty folders.
  make_series(dir, "nocomp", "mode='normal' geometry='geom.txt' slice_list={a='1', b='2'}", {},
              {"a", "b"});
  make_series(dir, "noslice", "mode='normal' geometry='geom.txt' component_list={c=1, d=2}",
              {"c", "d"}, {});
  // A missing source gives an empty copy; a stale copy of a now missing source becomes empty.
  make_series(dir, "gaps",
              "mode='normal' geometry='geom.txt' component_list={c=1} slice_list={a='1', b='2'}",
              {"c"}, {"a", "b"});
  // Slice b loses its source while an older copy of it waits in the workspace. The copy must end
  // up empty, because keeping "stale" would pass old data off as the new series. The file 'extra'
  // belongs to no listed slice and shows that the target folder is not cleared first.
  test::fs::remove(dir / "gaps/c/b");
  test::fs::create_directories(dir / "ws/sli/gaps/c");
  write_file(dir / "ws/sli/gaps/c/b", "stale");
  write_file(dir / "ws/sli/gaps/c/extra", "left in place");
  // A component below a folder that does not exist in the workspace is skipped, and told; so is a
  // slice below one.
  make_series(
      dir, "slash",
      "mode='normal' geometry='geom.txt' component_list={['x/y']=1, z=2} slice_list={a='1', "
      "['in/b']='2'}",
      {"x/y", "z"}, {"a"});
  // The slice 'in/b' gets a source under z and boundary but not under x/y. Only x/y/in/b is
  // therefore reported as a missing source, while the other two fail solely because their target
  // folder is absent.
  for (const char* folder : {"z/in", "boundary/in"}) {
    test::fs::create_directories(dir / "slash" / folder);
    write_file(dir / "slash" / folder / "b", "b");
  }

  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 'series')
kesp_push({{id = 'nocomp', path = 'nocomp'}, {id = 'noslice', path = 'noslice'},
           {id = 'gaps', path = 'gaps'}, {id = 'slash', path = 'slash'}}, 'SLI')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  // The count of 4 comes from three folders (x/y, z, boundary) times two slices (a, in/b): only
  // z/a and boundary/a can be written. x/y/in/b is both reported as missing and counted as a
  // failed copy. None of this ends the run, whose status stays 0.
  EXPECT_EQ(run.err,
            "kesp_proc: warning: SLI entry 'gaps': 'gaps/c/b' does not exist: its copy is made "
            "empty\n"
            "kesp_proc: warning: SLI entry 'slash': 'slash/x/y/in/b' does not exist: its copy is "
            "made empty\n"
            "kesp_proc: warning: SLI entry 'slash': 4 copies could not be made (the first, "
            "'ws/sli/slash/x/y/a': No such file or directory): they are not in the workspace\n");
  EXPECT_EQ(read_file(dir / "ws/sli/nocomp/boundary/a"), "boundary/a");
  EXPECT_EQ(read_file(dir / "ws/sli/nocomp/boundary/b"), "boundary/b");
  // With no components, the boundary folder must be the only thing in the copied tree.
  EXPECT_EQ(std::distance(test::fs::directory_iterator(dir / "ws/sli/nocomp"), {}), 1);
  for (const std::string folder : {"c", "d", "boundary"}) {
    // is_empty throws for a path that does not exist, so this also demands that the folders were
    // made.
    EXPECT_TRUE(test::fs::is_empty(dir / "ws/sli/noslice" / folder)) << folder;
  }
  EXPECT_EQ(read_file(dir / "ws/sli/gaps/c/a"), "c/a");
  EXPECT_EQ(read_file(dir / "ws/sli/gaps/c/b"), "");
  EXPECT_EQ(read_file(dir / "ws/sli/gaps/c/extra"), "left in place");
  EXPECT_FALSE(exists(dir / "ws/sli/slash/x"));
  EXPECT_EQ(read_file(dir / "ws/sli/slash/z/a"), "z/a");
  EXPECT_EQ(read_index(dir, "SSSS").header.sli_count, 4u);
}

TEST(SliceSeries, DescriptorErrorsEndTheRunBeforeAnythingIsWritten) {
  struct Case {
    std::string descriptor;
    // The text expected after the header line that names the descriptor. In the last case every
    // read of an undefined global raises an error, and "no mode" shows that `mode` is the first
    // one looked up and that errors raised during such a read are reported like any other.
    std::string reason;
  } cases[] = {
      {"mode = ", "first/slice.lua:1: unexpected symbol near <eof>"},
      {"error('bad series', 0)", "bad series"},
      // The descriptor's own error value is shown as it is; the system's messages show the
      // control characters of the names they quote as escapes.
      {"error('two\\nlines', 0)", "two\nlines"},
      {"error({})", "(error object is a table value)"},
      {"os.exit(0)",
       "first/slice.lua:1: os.exit is not allowed in a series descriptor (it would end the whole "
       "run)"},
      {"geometry = 'geom.txt'", "'mode' must be a string or number, got nil"},
      {"mode = 'normal'", "'geometry' must be a string or number, got nil"},
      {"mode = 'normal' geometry = {}", "'geometry' must be a string or number, got table"},
      {"mode = 'normal' geometry = 'none.txt'",
       "geometry file 'first/none.txt' cannot be opened: No such file or directory"},
      {"mode = 'normal' geometry = 'no\\rne\\27[0m.txt'",
       "geometry file 'first/no\\rne\\x1b[0m.txt' cannot be opened: No such file or directory"},
      {"mode = 'normal' geometry = 'bad.txt'", "first/bad.txt:2: face needs three vertex numbers"},
      {"mode = 'normal' geometry = 'geom.txt' component_list = {[true] = 1}",
       "component_list has a boolean key; names must be strings or numbers"},
      {"mode = 'normal' geometry = 'geom.txt' slice_list = {a = {}}",
       "slice_list value of 'a' must be a string or number, got table"},
      {"mode = 'normal' geometry = 'geom.txt' component_list = {['../../x'] = 1}",
       "component name '../../x' has a '..' component and would be copied outside the workspace"},
      {"mode = 'normal' geometry = 'geom.txt' slice_list = {['a/../../b'] = '1'}",
       "slice name 'a/../../b' has a '..' component and would be copied outside the workspace"},
      {"setmetatable(_G, {__index = function(_, k) error('no ' .. k, 0) end})", "no mode"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    make_series(dir, "first", c.descriptor, {}, {});
    write_file(dir / "first/bad.txt", "v 1 2 3\nf 1 2\n");
    // A good entry is pushed ahead of the failing one, so the checks can tell that the failure
    // leaves earlier work in place and adds nothing of its own.
    make_series(dir, "before", "mode = 'realtime' geometry = 'geom.txt'", {}, {});
    test::RunResult run = run_script(
        dir.path(), push_script("{id = 'ok', path = 'before'}, {id = 'bad', path = 'first'}") +
                        "print('not reached')");
    EXPECT_EQ(run.status, 1) << c.descriptor;
    EXPECT_EQ(run.err, "[ERROR] Runtime error while processing slice file [first/slice.lua]:\n" +
                           c.reason + "\n")
        << c.descriptor;
    EXPECT_EQ(run.out.find("not reached"), std::string::npos);
    EXPECT_FALSE(exists(dir / "ws/geo/bad.kgeo")) << c.descriptor;
    EXPECT_FALSE(exists(dir / "ws/sli/bad")) << c.descriptor;
    // 524 bytes is the index without any entry, as the tests below expect it, and 1044 is what the
    // good entry adds. The failing entry must add nothing.
    EXPECT_EQ(read_file(dir / "ws/index.kidx").size(), 524u + 1044u) << c.descriptor;
  }
}

// Every file a series entry reads must be a regular file: a FIFO would block the run and a link to
// a device such as /dev/zero would be copied without end. Such a file, and a path too long to
// form, is a descriptor error naming it, before anything of the entry is written.
TEST(SliceSeries, FilesThatCannotBeReadWholeAreDescriptorErrors) {
  // Each name is 300 bytes, within the 511-byte limit by itself; only the joined path breaks it:
  // "s/" (2) + 300 + "/" (1) + 300 = 603.
  const std::string long_name(300, 'n');
  struct Case {
    std::string name, descriptor, reason;
    // Changes the finished series before the run. An empty descriptor above stands for the default
    // one chosen in the loop, with component c and slice a.
    std::function<void(const test::fs::path&)> prepare;
  } cases[] = {
      {"slice file is a FIFO", "",
       "'s/c/a' is not a regular file (a FIFO); series files are copied whole",
       [](const test::fs::path& s) {
         // The regular file must go first, since mkfifo fails when the path exists. Nothing ever
         // writes to the FIFO, so code that opened it for a blocking read would hang this test
         // instead of failing it.
         test::fs::remove(s / "c/a");
         ASSERT_EQ(mkfifo((s / "c/a").c_str(), 0600), 0);
       }},
      {"boundary file links to /dev/zero", "",
       "'s/boundary/a' is not a regular file (a character device); series files are copied whole",
       [](const test::fs::path& s) {
         test::fs::remove(s / "boundary/a");
         // The error speaks of a character device, not of a link: the type that counts is that of
         // the link's target, so links to regular files are not ruled out by this rule.
         test::fs::create_symlink("/dev/zero", s / "boundary/a");
       }},
      {"geometry text is a FIFO", "", "geometry file 's/geom.txt' is not a regular file",
       [](const test::fs::path& s) {
         test::fs::remove(s / "geom.txt");
         ASSERT_EQ(mkfifo((s / "geom.txt").c_str(), 0600), 0);
       }},
      {"descriptor is a FIFO", "", "descriptor 's/slice.lua' is not a regular file",
       [](const test::fs::path& s) {
         test::fs::remove(s / "slice.lua");
         ASSERT_EQ(mkfifo((s / "slice.lua").c_str(), 0600), 0);
       }},
      {"copy path too long",
       "mode = 'normal' geometry = 'geom.txt' component_list = {['" + std::string(300, 'c') +
           "'] = 1} slice_list = {['" + long_name + "'] = '1'}",
       "path 's/" + std::string(300, 'c') + "/" + long_name +
           "' is 603 bytes long; paths are at most 511 bytes",
       [](const test::fs::path&) {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The files on disk are c/a in each case, also for the long names: the length is judged from
    // the descriptor alone, so no such file has to exist.
    make_series(dir, "s",
                c.descriptor.empty()
                    ? "mode = 'normal' geometry = 'geom.txt' component_list = {c = 1} slice_list = "
                      "{a = '1'}"
                    : c.descriptor,
                {"c"}, {"a"});
    // Must run after make_series, whose files it replaces, and before the script reads them.
    c.prepare(dir / "s");
    test::RunResult run = run_script(dir.path(), push_script("{id = 'x', path = 's'}"));
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, "[ERROR] Runtime error while processing slice file [s/slice.lua]:\n" +
                           c.reason + "\n")
        << c.name;
    EXPECT_FALSE(exists(dir / "ws/geo/x.kgeo")) << c.name;
    EXPECT_FALSE(exists(dir / "ws/sli/x")) << c.name;
    // The index keeps its size without entries, so no record of the failed series was added.
    EXPECT_EQ(read_file(dir / "ws/index.kidx").size(), 524u) << c.name;
  }
}

// Pushes the same descriptor twice. Its second run would fail on its own assert if the global
// `leaked` outlived the first, and the assert on the script's third line checks that descriptor
// globals do not reach the script either.
TEST(SliceSeries, DescriptorRunsInItsOwnInterpreter) {
  TempDir dir;
  make_series(dir, "s", R"(
assert(kesp_push == nil and kesp_workspace == nil, 'script functions leak into descriptors')
assert(leaked == nil, 'globals of an earlier descriptor survive')
leaked = true
mode = 'realtime' geometry = 'geom.txt'
)",
              {}, {});
  test::RunResult run =
      run_script(dir.path(), push_script("{id = 'a', path = 's'}, {id = 'b', path = 's'}") +
                                 "assert(leaked == nil and mode == nil)");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_index(dir, "SS").header.sli_count, 2u);
}

TEST(SliceSeries, BadEntriesAreScriptErrors) {
  // No series directory is made in this test, so the two '..' cases also show that the id is
  // judged before the descriptor is needed. A leading folder, as in 'a/../../x', does not make
  // '..' acceptable.
  struct Case {
    std::string entry;
    std::string message;
  } cases[] = {
      {"{path = 's'}", "script.lua:2: SLI entry 1: field 'id' must be a string or number, got nil"},
      {"{id = 'a'}", "script.lua:2: SLI entry 1: field 'path' must be a string or number, got nil"},
      {"42", "script.lua:2: SLI entry 1 is a number, not a table of fields"},
      {"{id = '../../x', path = 's'}",
       "script.lua:2: SLI entry '../../x': the id '../../x' has a '..' component and would write "
       "outside the workspace"},
      {"{id = 'a/../../x', path = 's'}",
       "script.lua:2: SLI entry 'a/../../x': the id 'a/../../x' has a '..' component and would "
       "write outside the workspace"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::RunResult run = run_script(dir.path(), push_script(c.entry));
    EXPECT_EQ(run.status, 1);
    // Mistakes in an entry carry the script's own header and line, unlike descriptor errors, whose
    // header names the slice file.
    EXPECT_EQ(run.err, "[ERROR] Runtime Error:\n" + c.message + "\n");
  }
}

TEST(SliceSeries, FullDiskIsAnError) {
  TempDir dir;
  // Both runs below use this series, each with its own workspace, so the first failure cannot
  // affect the second.
  make_series(dir, "s", "mode='normal' geometry='geom.txt' component_list={c=1} slice_list={a='1'}",
              {"c"}, {"a"});
  // The geometry file on a full disk.
  test::RunResult geometry = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
assert(os.execute('ln -s /dev/full ws/geo/g.kgeo'))
kesp_push({{id = 'g', path = 's'}}, 'SLI')
)");
  EXPECT_EQ(geometry.status, 1);
  EXPECT_EQ(geometry.err,
            "[ERROR] Runtime Error:\nscript.lua:4: cannot write geometry file "
            "'ws/geo/g.kgeo': No space left on device\n");
  EXPECT_EQ(read_file(dir / "ws/index.kidx").size(), 524u)
      << "no record for a failed geometry file";

  // A copied slice file on a full disk.
  test::RunResult copy = run_script(dir.path(), R"(
kesp_workspace('ws2', 't')
os.execute('mkdir -p ws2/sli/c/c && ln -s /dev/full ws2/sli/c/c/a')
kesp_push({{id = 'c', path = 's'}}, 'SLI')
)");
  // In contrast to a missing target folder, which only gives a warning, a write that fails halfway
  // ends the run, since it would leave a damaged copy.
  EXPECT_EQ(copy.status, 1);
  EXPECT_EQ(copy.err,
            "[ERROR] Runtime Error:\nscript.lua:4: cannot write 'ws2/sli/c/c/a': No "
            "space left on device\n");
}

}  // namespace
