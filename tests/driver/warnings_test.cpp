// Warnings, --strict and --check end to end: a loss is named on standard error and changes nothing
// else; --strict refuses it before the entry writes anything; --check writes nothing at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>

#include "support/run.h"

namespace {

namespace fs = test::fs;
using test::read_file;
using test::run_kesp_proc;
using test::TempDir;
using test::tree;
using test::write_file;

using Files = std::map<std::string, std::string>;

const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// A normal series in s/ with components p and q and slices a and b, every file there.
Files series(const std::string& descriptor) {
  // The descriptor is a parameter because most series cases vary only that text. The geometry text
  // is the triangle with one face, so by itself it gives no cause for a warning.
  Files files = {{"s/slice.lua", descriptor}, {"s/g.txt", triangle + "f 1 2 3\n"}};
  // The folder boundary is needed beside the two component folders: a series copies one file per
  // slice from it as well. Two slices in three folders make the 6 files that the check tests
  // count.
  for (const char* folder : {"p", "q", "boundary"}) {
    // Each file holds its own folder and slice name, such as 'pa' or 'boundaryb', so a copy put in
    // the wrong place shows up when workspaces are compared. The sizes are 2 bytes four times and
    // 9 bytes twice, 26 in all; the check tests rely on that sum.
    for (const char* slice : {"a", "b"})
      files["s/" + std::string(folder) + "/" + slice] = std::string(folder) + slice;
  }
  // The descriptor may name slices other than a and b; a case that adds some in normal mode must
  // add their files too, as the one with slices c and d does.
  return files;
}

// The descriptor that warns of nothing: a known mode, whole component values, slice values that
// read as numbers, no extra globals. It serves as the twin of several faulty descriptors, so
// anything added here that warns would break those cases.
const std::string sound_descriptor =
    "mode = 'normal' geometry = 'g.txt' component_list = {p = 1, q = 2} "
    "slice_list = {a = '1', b = '2'}";

// Takes the first map by value, so the shared constants stay as they are. On a path found in both,
// the content from the second map wins: that is how a case swaps s/g.txt for its own text.
Files with(Files files, const Files& more) {
  for (const auto& [path, content] : more)
    files[path] = content;
  return files;
}

// Works on a copy too. Erasing a path that is not in the map does nothing and reports nothing, so
// a misspelt path here would leave the file in place.
Files without(Files files, const std::string& path) {
  files.erase(path);
  return files;
}

// A path must not be both a file and a folder of another path. The case where s/q/b is a folder
// therefore takes the file s/q/b out first and then adds s/q/b/inside.
void write_files(const fs::path& dir, const Files& files) {
  for (const auto& [path, content] : files) {
    // Makes the folders of each path before its file, so the maps list files alone. Folders that
    // exist already are no error.
    fs::create_directories((dir / path).parent_path());
    write_file(dir / path, content);
  }
}

// What a run leaves behind, copied out of its temporary folder so that it can be compared after
// the folder is gone. Only the tree below ws is kept; another workspace, such as ws2 in one of the
// tests, is not looked at.
struct Outcome {
  test::RunResult result;
  Files workspace;
};

// Every call has a folder of its own, so two outcomes can be compared without one run finding the
// files of the other. A test that needs a second run over the same workspace has to keep its own
// TempDir instead.
Outcome run_in_fresh_dir(const Files& files, const std::string& script,
                         const std::vector<std::string>& options = {}) {
  TempDir dir;
  write_files(dir.path(), files);
  write_file(dir / "script.lua", "kesp_workspace('ws', 'study')\n" + script);
  std::vector<std::string> args = options;
  args.push_back("script.lua");
  // The order inside the braces matters: a braced list is evaluated from left to right, so the
  // program has finished before the workspace tree is read. Both are read while dir still exists.
  Outcome run{run_kesp_proc(dir.path(), args), tree(dir / "ws")};
  return run;
}

// An aggregate filled by position in the table below: a field added in the middle shifts the
// values of each case after it. New fields belong at the end, with a default, so that the cases
// which leave them out still compile.
struct WarningCase {
  std::string name;
  Files files;
  std::string script;
  std::string warnings;  // standard error, exactly, each line after "kesp_proc: warning: "
  // A script (and files, when they differ) that the specified rules treat the same and that
  // warns of nothing: the run must write the same standard output and workspace bytes. Empty
  // when no such twin exists (the loss cannot be had without its warning).
  std::string twin_script;
  // Without a value the twin runs on the files of the case itself. That suits faults in the
  // script; a fault in a model or descriptor needs twin files in which it is put right by hand.
  std::optional<Files> twin_files = std::nullopt;
  // The part of the script before the entry that warns first: under --strict it is written.
  std::string written_before = "";
  // A behaviour that builds from before the warnings do not have (KESP_PROC_BEFORE is not asked).
  bool new_behaviour = false;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// WarningCase. Failures then show the case by its name instead of a dump of the object.
void PrintTo(const WarningCase& c, std::ostream* out) {
  *out << c.name;
}

// Standard error of the warnings given, in their order.
std::string lines(const std::vector<std::string>& warnings) {
  // The tests compare standard error as a whole, so the prefix and the line end are added here,
  // once for each warning. An empty list gives an empty string, which the strict test takes as a
  // case with nothing to refuse.
  std::string text;
  for (const std::string& warning : warnings)
    text += "kesp_proc: warning: " + warning + "\n";
  return text;
}

// The smallest model that warns of nothing, also used as the twin of models whose extra lines or
// colours are passed over.
const Files model = {{"m.obj", triangle + "f 1 2 3\n"}};
// Object a has one face and b has two, so the warning about what is not stored can be told apart
// in both its numbers: 1 other mesh, 2 faces.
const Files two_objects = {{"m.obj", triangle + "o a\nf 1 2 3\no b\nf 1 2 3\nf 3 2 1\n"}};
// The model above cut off after its first object. Storing only the first mesh of two_objects must
// give the same bytes as storing this one.
const Files first_object = {{"m.obj", triangle + "o a\nf 1 2 3\n"}};

// A real-time series whose slices s01, s02, ... have the values given.
Files realtime_series(const std::string& slices) {
  // The list starts empty and the statements passed in fill it, so they can be plain assignments
  // or a Lua loop. The files of slices a and b are there but not listed, and no file exists for
  // s01 and the others; the exact warnings expected of these series name no file that does not
  // exist.
  return series(
      "mode = 'realtime' geometry = 'g.txt' component_list = {p = 1, q = 2} "
      "slice_list = {} " +
      slices);
}

// The warnings of slices s01 ... s<count> whose values are 600 bytes long, sorted, and the line
// of how many more past the tenth.
std::string long_values(int count) {
  // With 12 slices this gives s01 to s10 by name and then a line saying that 2 more are cut. The
  // zero in front of single digits makes the order of the names as text the same as the order of
  // the numbers, so no sort is needed.
  std::vector<std::string> warnings;
  for (int s = 1; s <= count && s <= 10; ++s) {
    warnings.push_back("SLI entry 's': the value of slice 's" + std::string(s < 10 ? "0" : "") +
                       std::to_string(s) + "' is 600 bytes long; the index keeps its first 511");
  }
  // The closing line is a warning of its own, with the entry's name and the usual prefix; ten or
  // fewer slices go without it.
  if (count > 10) {
    warnings.push_back("SLI entry 's': " + std::to_string(count - 10) +
                       " more names or values of the lists are cut as well");
  }
  return lines(warnings);
}

// The warnings of slices s01 ... s<count> whose values x1, x2, ... read as no number, sorted, and
// the line of how many more past the tenth.
std::string not_numbers(int count) {
  // Unlike the function above, this one builds a warning for every slice and cuts the list
  // afterwards.
  std::vector<std::string> warnings;
  for (int s = 1; s <= count; ++s) {
    const std::string number = std::to_string(s);
    warnings.push_back("SLI entry 's': the value of slice 's" + std::string(s < 10 ? "0" : "") +
                       number + "', 'x" + number +
                       "', does not read as a number: it is ordered as 0");
  }
  // Sorted as text: the messages are alike up to the slice name, so the name decides. Of s01 to
  // s12, the last two are then the ones dropped.
  std::sort(warnings.begin(), warnings.end());
  // The minimum keeps a list shorter than ten at its length; a plain resize to ten would pad it
  // with empty warnings.
  warnings.resize(std::min<std::size_t>(warnings.size(), 10));
  if (count > 10) {
    warnings.push_back("SLI entry 's': " + std::to_string(count - 10) +
                       " more values of the lists are not numbers as written");
  }
  return lines(warnings);
}

// Each case is run by both tests of the fixture below. The order within lines() counts twice: the
// plain run must print the warnings in it, and the strict run must stop at the first. An empty
// twin script means that no comparison is made. A case takes its files from the constants above by
// copying them during static initialisation, which goes from top to bottom within a source file,
// so those constants must stay above this table.
const WarningCase warning_cases[] = {
    {"kind in lower case", model, "kesp_push({{id = 'm', path = 'm.obj'}}, 'geo')",
     lines({"kesp_push: the kind 'geo' is not \"GEO\", \"POI\" or \"SLI\": its 1 entry is ignored "
            "(did you mean \"GEO\"?)"}),
     ""},
    {"kind in other words",
     {},
     "kesp_push({{id = 'a'}, {id = 'b'}}, 'points')",
     lines({"kesp_push: the kind 'points' is not \"GEO\", \"POI\" or \"SLI\": its 2 entries are "
            "ignored (did you mean \"POI\"?)"}),
     ""},
    {"kind far from every kind",
     {},
     "kesp_push({{id = 'a'}}, 'lights') kesp_push({{id = 'a'}}, {})",
     lines({"kesp_push: the kind 'lights' is not \"GEO\", \"POI\" or \"SLI\": its 1 entry is "
            "ignored",
            "kesp_push: the kind is a table, not \"GEO\", \"POI\" or \"SLI\": its 1 entry is "
            "ignored"}),
     ""},
    {"misspelt fields", model,
     "kesp_push({{id = 'p', visibel = true, X = 1}}, 'POI')\n"
     "kesp_push({{id = 'm', path = 'm.obj', red = 1, Path = 'x'}}, 'GEO')",
     lines({"POI entry 'p': field 'X' is not read by POI entries (did you mean 'x'?)",
            "POI entry 'p': field 'visibel' is not read by POI entries (did you mean 'visible'?)",
            "GEO entry 'm': field 'Path' is not read by GEO entries (did you mean 'path'?)",
            "GEO entry 'm': field 'red' is not read by GEO entries (did you mean 'r'?)"}),
     "kesp_push({{id = 'p'}}, 'POI')\nkesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')"},
    {"misspelt fields of an entry with a metatable (read through it, keys looked at raw)",
     {},
     "kesp_push({setmetatable({id = 'p', visibel = true}, {__index = {X = 1, y = 2}})}, 'POI')",
     lines({"POI entry 'p': field 'visibel' is not read by POI entries (did you mean "
            "'visible'?)"}),
     "kesp_push({{id = 'p', y = 2}}, 'POI')"},
    {"fields of the user's own pass silently", model,
     "kesp_push({{id = 'p', note = 'inlet', [1] = 'x', author = 'me'}}, 'POI')", "",
     "kesp_push({{id = 'p'}}, 'POI')"},
    {"flags that read as no but count as true", model,
     "kesp_push({{id = 'p', visible = 0}, {id = 'q', visible = ' False'}, {id = 'r', visible = "
     "'yes'}}, 'POI')\n"
     "kesp_push({{id = 'm', path = 'm.obj', visible = 'off'}}, 'GEO')",
     lines({"POI entry 'p': field 'visible' is 0, which counts as true (only nil and false are "
            "false): it is read as true",
            "POI entry 'q': field 'visible' is ' False', which counts as true (only nil and false "
            "are false): it is read as true",
            "GEO entry 'm': field 'visible' is 'off', which counts as true (only nil and false are "
            "false): it is read as true"}),
     "kesp_push({{id = 'p', visible = true}, {id = 'q', visible = true}, {id = 'r', visible = "
     "true}}, 'POI')\n"
     "kesp_push({{id = 'm', path = 'm.obj', visible = true}}, 'GEO')"},
    {"coordinate without a number",
     {},
     "kesp_push({{id = 'p', x = 1, y = 'abc', z = '2.5', r = true}}, 'POI')",
     lines({"POI entry 'p': field 'y' is 'abc', which is not a number: it is read as 0",
            "POI entry 'p': field 'r' is a boolean, which is not a number: it is read as 0"}),
     "kesp_push({{id = 'p', x = 1, y = 0, z = 2.5, r = 0}}, 'POI')"},
    {"colour without a number", model,
     "kesp_push({{id = 'm', path = 'm.obj', r = 'red', g = '0.5'}}, 'GEO')",
     lines({"GEO entry 'm': field 'r' is 'red', which is not a number: it is read as 0"}),
     "kesp_push({{id = 'm', path = 'm.obj', r = 0, g = 0.5}}, 'GEO')"},
    {"model with two meshes", two_objects, "kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')",
     lines({"GEO entry 'm': 'm.obj' holds 2 meshes and only the first is stored: the other 1 mesh "
            "(2 faces) is not (meshes = \"all\" stores every mesh)"}),
     "kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')", first_object},
    {"model corner of four parts",
     {{"m.obj", triangle + "v 1 1 0\nf 1 2 3 4/4/4/4\n"}},
     "kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')",
     lines({"GEO entry 'm': 'm.obj' holds 1 corner of more than three '/'-separated parts "
            "('4/4/4/4' on line 5): it names no vertex and is left out of its face"}),
     "kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')",
     Files{{"m.obj", triangle + "v 1 1 0\nf 1 2 3\n"}}},
    {"model face of two corners",
     {{"m.obj", triangle + "f 1 2 3\nf 1 2\n"}},
     "kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')",
     lines({"GEO entry 'm': 'm.obj' holds 1 face of fewer than three vertices (line 5): it makes "
            "no triangle"}),
     ""},
    {"model vertex colours",
     {{"m.obj", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n"}},
     "kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')",
     lines(
         {"GEO entry 'm': 'm.obj' holds 3 positions with a vertex colour (the first on line 1): a "
          "model is shown in its entry's one colour (r, g, b, a)"}),
     "kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')",
     model},
    {"model lines and points",
     {{"m.obj", triangle + "l 1 2\nf 1 2 3\np 3\n"}},
     "kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')",
     lines({"GEO entry 'm': 'm.obj' holds 2 elements of lines, points, curves or surfaces ('l' on "
            "line 4): a model stores faces only"}),
     "kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')",
     model},
    {"model with every mesh asked for", two_objects,
     "kesp_push({{id = 'm', path = 'm.obj', meshes = 'all'}}, 'GEO')", "", "", std::nullopt, "",
     true},
    {"geometry file replaced", with(model, series(sound_descriptor)),
     "kesp_push({{id = 'x', path = 'm.obj'}}, 'GEO')\nkesp_push({{id = 'x', path = 's'}}, 'SLI')",
     lines({"SLI entry 'x': its geometry file geo/x.kgeo replaces the one GEO entry 'x' wrote "
            "earlier in this run, whose record now shows this geometry"}),
     "", std::nullopt, "kesp_push({{id = 'x', path = 'm.obj'}}, 'GEO')"},
    {"mode neither normal nor realtime",
     series("mode = 'real-time' geometry = 'g.txt' component_list = {p = 1, q = 2} "
            "slice_list = {a = '1', b = '2'}"),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': mode 'real-time' is neither \"normal\" nor \"realtime\"; the series is "
            "read in normal mode"}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')", series(sound_descriptor)},
    {"descriptor global near a read one",
     series("mode = 'normal' geometry = 'g.txt' component_list = {p = 1, q = 2} "
            "slice_list = {a = '1', b = '2'} components = {r = 3} Mode = 'realtime' step = 2"),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': the descriptor sets 'Mode', which is not read (did you mean 'mode'?)",
            "SLI entry 's': the descriptor sets 'components', which is not read (did you mean "
            "'component_list'?)"}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')", series(sound_descriptor)},
    {"series file missing", without(series(sound_descriptor), "s/q/b"),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': 's/q/b' does not exist: its copy is made empty"}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')", with(series(sound_descriptor), {{"s/q/b", ""}})},
    {"series file that is a folder",
     with(without(series(sound_descriptor), "s/q/b"), {{"s/q/b/inside", "x"}}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': 's/q/b' cannot be read (Is a directory): its copy is made empty"}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')", with(series(sound_descriptor), {{"s/q/b", ""}})},
    {"slice geometry text read in part",
     with(series(sound_descriptor),
          {{"s/g.txt", "v 0 0 0\nv 1 0\nv 0 1 0\nv 1 1 0\nf 1 2 3 4\nf 2 3 4\nf 4 3 2 1\n"}}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': geometry text 's/g.txt' holds 1 vertex line of fewer than three "
            "numbers (line 2): the missing coordinates are read as 0",
            "SLI entry 's': geometry text 's/g.txt' holds 2 faces of more than three vertices (the "
            "first on line 5): only the first three of each make its triangle"}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     with(series(sound_descriptor),
          {{"s/g.txt", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 3 4\nf 4 3 2\n"}})},
    {"slice geometry text lines passed over",
     with(series(sound_descriptor),
          {{"s/g.txt", "# a comment\nv 0 0 0\nvn 0 0 1\nv 1 0 0\nvn 0 0 1\nv 0 1 0\nf 1 2 3\n"}}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': geometry text 's/g.txt' holds 2 lines that are neither vertex nor "
            "face lines ('vn' on line 3): they are passed over (a vertex line is 'v x y z', a "
            "face line 'f a b c')"}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     with(series(sound_descriptor),
          {{"s/g.txt", "# a comment\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}})},
    {"id holding a zero byte",
     {},
     "kesp_push({{id = 'a\\0b'}}, 'POI')",
     lines({"POI entry 'a\\x00b': the id holds a zero byte; the index keeps the 1 byte before it"}),
     "kesp_push({{id = 'a'}}, 'POI')"},
    {"title longer than the index holds",
     {},
     "kesp_workspace('ws', string.rep('T', 520))",
     lines({"kesp_workspace: the title '" + std::string(520, 'T') +
            "' is 520 bytes long; the index keeps its first 511"}),
     "kesp_workspace('ws', string.rep('T', 511))"},
    {"slice texts longer than the index holds or holding a zero byte",
     realtime_series("slice_list.s01 = string.rep('9', 600) slice_list['s\\0c'] = '2'"),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': the name of slice 's\\x00c' holds a zero byte; the index keeps the 1 "
            "byte before it",
            "SLI entry 's': the value of slice 's01' is 600 bytes long; the index keeps its first "
            "511"}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     realtime_series("slice_list.s01 = string.rep('9', 511) slice_list.s = '2'")},
    {"many slice texts cut, the first ten named",
     realtime_series("for s = 1, 12 do slice_list[string.format('s%02d', s)] = "
                     "string.rep(tostring(s % 10), 600) end"),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')", long_values(12),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     realtime_series("for s = 1, 12 do slice_list[string.format('s%02d', s)] = "
                     "string.rep(tostring(s % 10), 511) end")},
    {"component values that are no whole numbers",
     series("mode = 'normal' geometry = 'g.txt' component_list = {p = 1.5, q = 'x'} "
            "slice_list = {a = '1', b = '2'}"),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': the value of component 'p', '1.5', is not a whole number: it is "
            "stored as 1",
            "SLI entry 's': the value of component 'q', 'x', is not a number: it is stored as 0"}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     series("mode = 'normal' geometry = 'g.txt' component_list = {p = 1, q = 0} "
            "slice_list = {a = '1', b = '2'}")},
    {"component value past 32 bits",
     series("mode = 'normal' geometry = 'g.txt' component_list = {p = 1, q = -2^40} "
            "slice_list = {a = '1', b = '2'}"),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': the value of component 'q', '-1099511627776.0', is beyond the "
            "range of 32-bit whole numbers: it is stored as -2147483648"}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     series("mode = 'normal' geometry = 'g.txt' component_list = {p = 1, q = -2^31} "
            "slice_list = {a = '1', b = '2'}")},
    {"slice values that are not numbers as written",
     with(series("mode = 'normal' geometry = 'g.txt' component_list = {p = 1, q = 2} "
                 "slice_list = {a = '1 s', b = 'two', c = ' 0.5\\t', d = 'nan'}"),
          {{"s/p/c", "c"},
           {"s/q/c", "c"},
           {"s/boundary/c", "c"},
           {"s/p/d", "d"},
           {"s/q/d", "d"},
           {"s/boundary/d", "d"}}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': the value of slice 'a', '1 s', goes on after its number: it is "
            "ordered as '1'",
            "SLI entry 's': the value of slice 'b', 'two', does not read as a number: it is "
            "ordered as 0",
            "SLI entry 's': the value of slice 'd', 'nan', reads as not-a-number: it is ordered "
            "after every number"}),
     ""},
    {"many slice values that are not numbers, the first ten named",
     realtime_series("for s = 1, 12 do slice_list[string.format('s%02d', s)] = 'x' .. s end"),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')", not_numbers(12), ""},
    {"lists that are not tables",
     series("mode = 'normal' geometry = 'g.txt' component_list = 'p' slice_list = 5"),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')",
     lines({"SLI entry 's': 'component_list' is a string, not a table: the series has no "
            "components",
            "SLI entry 's': 'slice_list' is a number, not a table: the series has no slices"}),
     "kesp_push({{id = 's', path = 's'}}, 'SLI')", series("mode = 'normal' geometry = 'g.txt'")},
    {"id with a slash", model,
     "os.execute('mkdir -p ws/geo/parts')\n"
     "kesp_push({{id = 'parts/m', path = 'm.obj'}}, 'GEO')",
     lines({"GEO entry 'parts/m': the id holds '/', so its files go into folders below geo/ and "
            "sli/ that kesp_proc does not make"}),
     "", std::nullopt, "os.execute('mkdir -p ws/geo/parts')"},
};

// Holds no state; it only ties the table to the tests. Each TEST_P on it runs once for every case,
// so a new row is tested plain and under --strict without further code.
class Warning : public ::testing::TestWithParam<WarningCase> {};

// Checks a warning from two sides: the text on standard error, and the absence of any other
// effect, shown by comparing with a twin that asks for the same result without the fault. For a
// title of 520 letters T, the twin gives a title of 511.
TEST_P(Warning, IsNamedAndChangesNothingElse) {
  const WarningCase& c = GetParam();
  Outcome run = run_in_fresh_dir(c.files, c.script);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  // Compared as a whole, so a warning too many, one too few or a different order fails the case.
  EXPECT_EQ(run.result.err, c.warnings);
  EXPECT_NE(run.result.out.find("Done!"), std::string::npos);
  // An empty script marks a case without a twin, not a twin that does nothing.
  if (!c.twin_script.empty()) {
    Outcome twin = run_in_fresh_dir(c.twin_files.value_or(c.files), c.twin_script);
    // The twin must itself be quiet. If it warned, equal workspaces would only show that two
    // faulty inputs are treated alike.
    EXPECT_EQ(twin.result.err, "");
    EXPECT_EQ(run.result.out, twin.result.out);
    EXPECT_EQ(run.workspace, twin.workspace);
  }
  // With KESP_PROC_BEFORE naming a build from before the warnings, the same script must write the
  // same standard output and workspace bytes with it.
  const char* before = std::getenv("KESP_PROC_BEFORE");
  // Skipped unless the variable is set, so an ordinary run of the tests needs no second build.
  // Cases marked as new behaviour are left out, as the earlier build would rightly differ on them.
  if (before && !c.new_behaviour) {
    TempDir dir;
    write_files(dir.path(), c.files);
    // Must put the same workspace line before the script as run_in_fresh_dir does; otherwise the
    // two builds would be given different scripts.
    write_file(dir / "script.lua", "kesp_workspace('ws', 'study')\n" + c.script);
    test::RunResult earlier = test::run_other_kesp_proc(before, dir.path(), {"script.lua"});
    // Status, standard output and workspace are compared, but not standard error: a build from
    // before the warnings cannot print them.
    EXPECT_EQ(earlier.status, run.result.status);
    EXPECT_EQ(earlier.out, run.result.out);
    EXPECT_EQ(tree(dir / "ws"), run.workspace);
  }
}

// Opening the workspace that is open again starts its index again: the entries pushed into it
// before are no longer listed, which is told (with how many); opening another workspace, or the
// same one before anything was pushed, is not. Under --strict the run ends at that call.
TEST(Warnings, WorkspaceOpenedAgainWhileItIsOpen) {
  // The helper has opened 'ws' already, and the script opens it again as './ws', so the test also
  // shows that the folder is recognised under another spelling.
  const std::string again =
      "kesp_push({{id = 'p'}, {id = 'q'}}, 'POI')\nkesp_workspace('./ws', 'again')\n"
      "kesp_push({{id = 'r'}}, 'POI')";
  Outcome run = run_in_fresh_dir({}, again);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err,
            lines({"kesp_workspace: './ws' is the workspace already open: its index starts again, "
                   "without the 2 entries pushed into it so far (the files they made stay)"}));
  // A header of 524 bytes and one record of 532: only r, pushed after the second opening, is
  // listed. Had p and q stayed, there would be three records.
  EXPECT_EQ(run.workspace.at("index.kidx").size(), 524u + 532u);
  // Two scripts near the warned one, each lacking one of its conditions: in the first nothing was
  // pushed before the workspace is opened again, in the second the workspace opened is a different
  // one.
  for (const std::string quiet :
       {"kesp_workspace('ws', 'again')\nkesp_push({{id = 'r'}}, 'POI')",
        "kesp_push({{id = 'p'}}, 'POI')\nkesp_workspace('ws2', 'other')"}) {
    EXPECT_EQ(run_in_fresh_dir({}, quiet).result.err, "") << quiet;
  }
  // The same script, now ended by its second kesp_workspace call, so r is never pushed.
  Outcome strict = run_in_fresh_dir({}, again, {"--strict"});
  EXPECT_EQ(strict.result.status, 1);
  EXPECT_EQ(strict.result.err,
            "kesp_proc: error: kesp_workspace: './ws' is the workspace already open: its index "
            "starts again, without the 2 entries pushed into it so far (the files they made "
            "stay) (--strict)\n");
  // The index is as it was before the refused call: two records, p and q, behind a header not yet
  // filled in, 524 + 1064 = 1588 bytes. A restart carried out before the refusal would have lost
  // the records.
  const std::string& index = strict.workspace.at("index.kidx");
  EXPECT_EQ(index.substr(0, 524), std::string(524, '\0'));  // unfinished: the header is zero
  EXPECT_EQ(index.size(), 524u + 2 * 532u);
}

// A series' geometry file reused by a later run tells again what its text held that was read in
// part, as the run that made it did.
TEST(Warnings, SliceTextReadInPartIsToldAgainWhenItsFileIsReused) {
  // One folder is kept for all the runs, as the later ones must find the geometry file that the
  // first one wrote.
  TempDir dir;
  write_files(dir.path(),
              with(series(sound_descriptor), {{"s/g.txt", triangle + "v 1 1 0\nf 1 2 3 4\n"}}));
  write_file(dir / "script.lua",
             "kesp_workspace('ws', 'study')\nkesp_push({{id = 's', path = 's'}}, 'SLI')\n");
  const std::string told = lines(
      {"SLI entry 's': geometry text 's/g.txt' holds 1 face of more than three vertices (line "
       "5): only its first three make its triangle"});
  // Run 0 makes the geometry file and run 1 finds it there. Both must print the same text, so the
  // warning does not depend on the file being made anew.
  for (int run = 0; run < 2; ++run) {
    test::RunResult result = run_kesp_proc(dir.path(), {"script.lua"});
    EXPECT_EQ(result.status, 0) << run;
    EXPECT_EQ(result.err, told) << run;
  }
  // A check over the finished workspace must tell it as well. Only the start of the message is
  // looked for here; the loop has compared its full text.
  test::RunResult check = run_kesp_proc(dir.path(), {"--check", "-q", "script.lua"});
  EXPECT_NE(check.err.find("kesp_proc: warning: SLI entry 's': geometry text"), std::string::npos)
      << check.err;
}

// Under --strict the first warning ends the run with status 1 before anything of its entry is
// written: what the entries before it wrote stays, the index keeps its zero header. A run that
// warns of nothing runs under --strict exactly as without.
TEST_P(Warning, UnderStrictEndsTheRunBeforeTheEntryIsWritten) {
  // The expected workspace is not written out by hand: a plain run of just the part before the
  // refused entry makes it, and its header is then blanked to look like that of a run cut short.
  const WarningCase& c = GetParam();
  // A sound entry put before the case's script, so that there is a record which has to survive the
  // refusal.
  const std::string earlier = "kesp_push({{id = 'first'}}, 'POI')\n";
  // These cases are in the table to show that something is not warned of, such as fields of the
  // user's own.
  if (c.warnings.empty()) {
    // Nothing to refuse: --strict runs exactly as a plain run.
    Outcome plain = run_in_fresh_dir(c.files, earlier + c.script);
    Outcome strict = run_in_fresh_dir(c.files, earlier + c.script, {"--strict"});
    EXPECT_EQ(strict.result.status, 0) << strict.result.err;
    EXPECT_EQ(strict.result.out, plain.result.out);
    EXPECT_EQ(strict.workspace, plain.workspace);
    return;
  }
  Outcome strict = run_in_fresh_dir(c.files, earlier + c.script, {"--strict"});
  EXPECT_EQ(strict.result.status, 1);
  // Only the first warning matters, as the run ends there. Of the four in the case of misspelt
  // fields, the strict run reports the one about 'X' and never reaches the GEO entry.
  const std::string first = c.warnings.substr(0, c.warnings.find('\n'));
  // Cuts off the warning prefix, so that the same message can be expected as an error. It relies
  // on lines() having put exactly this prefix there.
  const std::string message = first.substr(std::string("kesp_proc: warning: ").size());
  EXPECT_EQ(strict.result.err, "kesp_proc: error: " + message + " (--strict)\n");
  // The run's closing word must be absent: the script stopped inside the call and did not go on
  // past the refused entry.
  EXPECT_EQ(strict.result.out.find("Done!"), std::string::npos);

  // For most cases written_before is empty and this run writes the entry 'first' alone. In the
  // case of the replaced geometry file it also pushes the GEO entry x, whose file and record must
  // stay when the SLI entry is refused.
  Outcome before = run_in_fresh_dir(c.files, earlier + c.written_before);
  ASSERT_EQ(before.result.status, 0) << before.result.err;
  std::string& index = before.workspace.at("index.kidx");
  // This run ended normally and filled in its header, while the strict run left 524 zero bytes.
  // Blanking those bytes leaves the records and all other files to be compared exactly.
  index.replace(0, 524, std::string(524, '\0'));
  EXPECT_EQ(strict.workspace, before.workspace);
}

// The generator turns a case's name into a test name, which GoogleTest wants unique and made of
// letters, digits and underscores. 'kind in lower case' becomes 'kind_in_lower_case'; two names
// that differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Cases, Warning, ::testing::ValuesIn(warning_cases),
                         [](const ::testing::TestParamInfo<WarningCase>& info) {
                           std::string name;
                           // The cast to unsigned char is needed because std::isalnum is undefined
                           // for negative values, which a plain char can have.
                           for (char c : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

namespace check {

// Inputs with known sizes. The model has four vertices and one face of four corners, which counts
// as 2 triangles; two.obj stores its first mesh, 3 vertices and 1 triangle; the series text gives
// the same. Together that is 10 vertices and 4 triangles.
const Files study =
    with(with(series(sound_descriptor), {{"m.obj", triangle + "v 1 1 0\nf 1 2 4 3\n"}}),
         {{"two.obj", two_objects.at("m.obj")}});

// The whole folder, the script's files and whatever a run made.
Files everything(const fs::path& dir) {
  // Taken from the top of the folder and not from ws alone, so a file left anywhere beside the
  // script would be noticed too.
  return tree(dir);
}

// Runs a check, then a real run on the same files, then a strict check, and holds the three
// against each other: the check's figures must come true and its warnings must return word for
// word.
TEST(Check, WritesNothingAndSaysWhatARunWouldWrite) {
  TempDir dir;
  // Leaving out one slice file gives the check something to warn of that is no error.
  write_files(dir.path(), without(study, "s/q/b"));
  write_file(dir / "script.lua",
             "kesp_workspace('ws', 'study')\n"
             "kesp_push({{id = 'm', path = 'm.obj', r = 1}, {id = 't', path = 'two.obj'}}, 'GEO')\n"
             "kesp_push({{id = 'p'}, {id = 'q', x = 2}}, 'POI')\n"
             "kesp_push({{id = 's', path = 's'}}, 'SLI')\n");
  // Taken after the script is written, so the script is part of the snapshot and the comparisons
  // below see only what the program adds or changes.
  const Files before = everything(dir.path());
  test::RunResult check = run_kesp_proc(dir.path(), {"--check", "script.lua"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(everything(dir.path()), before) << "a dry run writes nothing";
  // The figures can be worked out from the inputs. The sizes fit 32 bytes a vertex and 12 a
  // triangle: 4 and 2 give 152, 3 and 1 give 108, and the three files 368. The slice file that
  // does not exist still counts among the 6 to copy but adds no bytes: 26 - 2 = 24.
  EXPECT_EQ(check.out,
            "Processing GEO ENTRY\n\n"
            "> Processing m                         m.obj\n"
            ">> [Check: 4 vertices, 2 triangles, 152 bytes before compression]\n"
            "> Processing t                         two.obj\n"
            ">> [Check: 3 vertices, 1 triangle, 108 bytes before compression]\n\n"
            "Processing POI ENTRY\n\n> Processing p\n> Processing q\n\n"
            "Processing SLI ENTRY\n\n> Processing s\n>> real-time mode: no\n"
            ">> [Check: 3 vertices, 1 triangle, 108 bytes before compression]\n"
            ">> [Check: 6 files to copy, 24 bytes]\n\n"
            "Check: 2 GEO, 2 POI and 1 SLI entries; 3 geometry files (10 vertices, 4 triangles, "
            "368 bytes before compression); 6 files to copy (24 bytes); an index of 7800 bytes\n"
            "Check passed: 0 errors, 2 warnings; nothing was written\n");
  EXPECT_EQ(check.err,
            lines({"GEO entry 't': 'two.obj' holds 2 meshes and only the first is stored: the "
                   "other 1 mesh (2 faces) is not (meshes = \"all\" stores every mesh)",
                   "SLI entry 's': 's/q/b' does not exist: its copy is made empty"}));

  // The real run writes what the check said, with the same warnings.
  test::RunResult run = run_kesp_proc(dir.path(), {"script.lua"});
  // An assertion that ends the test, as the lines after it read files that a failed run would not
  // have made.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, check.err);
  EXPECT_EQ(fs::file_size(dir / "ws/index.kidx"), 7800u);
  Files copies = tree(dir / "ws/sli/s");
  // The tree lists folders as well, with a name ending in '/', so they are left out of the count.
  // The 6 includes the empty copy made for s/q/b.
  EXPECT_EQ(std::count_if(copies.begin(), copies.end(),
                          [](const auto& file) { return file.first.back() != '/'; }),
            6);
  // One geometry file each for m, t and s.
  EXPECT_EQ(tree(dir / "ws/geo").size(), 3u);

  // Under --strict the same check fails for its warnings, still writing nothing.
  fs::remove_all(dir / "ws");
  test::RunResult strict = run_kesp_proc(dir.path(), {"--check", "--strict", "script.lua"});
  EXPECT_EQ(strict.status, 1);
  // Under a check, --strict changes the verdict but not the messages: both are still printed as
  // warnings, and the first does not end the run as it would without --check.
  EXPECT_EQ(strict.err, check.err);
  EXPECT_NE(strict.out.find("\nCheck failed: 0 errors, 2 warnings; nothing was written\n"),
            std::string::npos)
      << strict.out;
  EXPECT_EQ(everything(dir.path()), before);
}

// Every entry is checked, also after one fails; the check fails and names each error.
TEST(Check, ReportsEveryErrorAndFails) {
  // Each faulty item in the script is followed by a sound one, so the test can tell that checking
  // goes on: after a workspace that cannot be made, after a bad GEO entry, after a bad POI entry
  // and after a bad series.
  TempDir dir;
  write_files(dir.path(), study);
  // The workspace lies below m.obj, which is a file, so its folder cannot be made.
  write_file(dir / "script.lua",
             "kesp_workspace('m.obj/ws', 'study')\n"
             "kesp_push({{id = 'm', path = 'none.obj'}, {id = 'm2', path = 'm.obj'}}, 'GEO')\n"
             "kesp_push({{id = 'p'}, {x = 2}}, 'POI')\n"
             "kesp_push({{id = 't', path = 'nowhere'}, {id = 's', path = 's'}}, 'SLI')\n");
  const Files before = everything(dir.path());
  // With -q the Processing lines are gone and only the two closing lines remain, which allows the
  // exact comparison of standard output below.
  test::RunResult check = run_kesp_proc(dir.path(), {"--check", "-q", "script.lua"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(everything(dir.path()), before);
  // Errors come in the order of the script. The POI entry without an id is named by its place in
  // the list, 2, as there is no id to name it by.
  EXPECT_EQ(check.err,
            "kesp_proc: error: kesp_workspace: 'm.obj/ws' cannot be made in 'm.obj/': Not a "
            "directory\n"
            "kesp_proc: error: GEO entry 'm': 'none.obj' yields no mesh: it cannot be opened: No "
            "such file or directory\n"
            "kesp_proc: error: POI entry 2: field 'id' must be a string or number, got nil\n"
            "kesp_proc: error: Runtime error while processing slice file [nowhere/slice.lua]: "
            "cannot open nowhere/slice.lua: No such file or directory\n");
  // Only the sound entries are counted: m2 and s give 4 + 3 vertices and 152 + 108 = 260 bytes,
  // and all six slice files exist, hence 26 bytes. The index is 1576 bytes smaller than the 7800
  // of the test above, which is one GEO record of 1044 and one POI record of 532.
  EXPECT_EQ(check.out,
            "Check: 1 GEO, 1 POI and 1 SLI entries; 2 geometry files (7 vertices, 3 triangles, "
            "260 bytes before compression); 6 files to copy (26 bytes); an index of 6224 bytes\n"
            "Check failed: 4 errors, 0 warnings; nothing was written\n");

  // A script error ends the check as it ends a run; the check still says what it found.
  write_file(dir / "script.lua",
             "kesp_workspace('ws', 'study')\nkesp_push({{id = 'p'}}, 'POI')\nerror('stop', 0)\n");
  // The script calls error with level 0, so Lua puts no script position before the message and
  // standard error shows just 'stop'.
  test::RunResult stopped = run_kesp_proc(dir.path(), {"--check", "script.lua"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.err, "[ERROR] Runtime Error:\nstop\n");
  // Searched for and not compared whole, as without -q the Processing lines come first. The entry
  // pushed before the error is still counted.
  EXPECT_NE(stopped.out.find("Check: 0 GEO, 1 POI and 0 SLI entries;"), std::string::npos);
  EXPECT_NE(stopped.out.find("\nCheck failed: 1 error, 0 warnings; nothing was written\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "ws"));
}

// An error quotes the names it is about with their control characters escaped, in a run and in
// a check alike, as a warning does: an id with a line end stays on its message's line.
TEST(Check, ErrorsShowTheControlCharactersOfNamesAsEscapes) {
  // The backslashes are doubled for C++, so Lua reads \n and \t and makes a real line end and a
  // real tab. The message must show them as two characters each again.
  TempDir dir;
  write_file(dir / "script.lua",
             "kesp_workspace('ws', 'study')\n"
             "kesp_push({{id = 'a\\nb', path = 'no\\tne.obj'}}, 'GEO')\n");
  const std::string message =
      "GEO entry 'a\\nb': 'no\\tne.obj' yields no mesh: it cannot be opened: No such file or "
      "directory";
  test::RunResult run = run_kesp_proc(dir.path(), {"script.lua"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[ERROR] Runtime Error:\nscript.lua:2: " + message + "\n");
  // Clears away whatever the failed run made, so the check starts from the script alone.
  fs::remove_all(dir / "ws");
  test::RunResult check = run_kesp_proc(dir.path(), {"--check", "-q", "script.lua"});
  EXPECT_EQ(check.status, 1);
  // The check words the same error without heading or script position, as one line with the
  // program's prefix. A raw line end in the id would have split it in two.
  EXPECT_EQ(check.err, "kesp_proc: error: " + message + "\n");
}

}  // namespace check

}  // namespace
