// End-to-end tests of the program: command line, script run, errors, index header.
#include <gtest/gtest.h>

#include <cstring>

#include "inspect/index_reader.h"
#include "support/run.h"

namespace {

using test::read_file;
using test::run_kesp_proc;
using test::run_script;
using test::TempDir;
using test::write_file;

// The letters in `kinds` give the kind of each group after the header, in file order: "PP" for two
// points, "G" for a geometry. An empty string reads an index that holds the header alone.
kesp::IndexContents read_index(const test::fs::path& workspace, std::string_view kinds) {
  return kesp::parse_index(read_file(workspace / "index.kidx"), kinds);
}

// The command line: options anywhere before or after the script, "--" before a script name that
// starts with a dash, usage mistakes on standard error with status 2 (never a run, never success).
TEST(Driver, CommandLine) {
  // One workspace and one push on a single line: a run that really happened shows both in its
  // output and as ws/index.kidx, so a case can tell a run from a refusal.
  const std::string script = "kesp_workspace('ws', 't') kesp_push({{id = 'p'}}, 'POI')\n";
  const std::string packed = "Processing POI ENTRY\n\n> Processing p\n\nDone!\n";
  const std::string try_help =
      "usage: kesp_proc [OPTIONS] SCRIPT\nTry 'kesp_proc --help' for the options.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;        // exact, or a prefix when it ends with "..."
    std::string err;        // exact
    bool writes_workspace;  // ws/index.kidx is there afterwards
  } cases[] = {
      {{"s.lua"}, 0, packed, "", true},
      {{"--help"}, 0, "usage: kesp_proc [OPTIONS] SCRIPT\n...", "", false},
      {{"-h", "s.lua"}, 0, "usage: kesp_proc [OPTIONS] SCRIPT\n...", "", false},
      {{"--version"}, 0, "kesp_proc " KESP_VERSION "\nLua 5.4...", "", false},
      {{"-q", "s.lua"}, 0, "", "", true},
      {{"s.lua", "--quiet"}, 0, "", "", true},
      {{"--no-progress", "s.lua"}, 0, packed, "", true},
      {{"--", "-s.lua"}, 0, packed, "", true},
      {{}, 2, "", "kesp_proc: no script named\n" + try_help, false},
      {{"s.lua", "t.lua"}, 2, "", "kesp_proc: one script at a time, 2 given\n" + try_help, false},
      {{"--x", "s.lua"}, 2, "", "kesp_proc: unrecognized option '--x'\n" + try_help, false},
      {{"-x", "s.lua"}, 2, "", "kesp_proc: invalid option -- 'x'\n" + try_help, false},
      {{"-s.lua"}, 2, "", "kesp_proc: invalid option -- 's'\n" + try_help, false},
      {{"--quiet=yes", "s.lua"},
       2,
       "",
       "kesp_proc: option '--quiet' doesn't allow an argument\n" + try_help,
       false},
  };
  // Each case gets a folder of its own, so an index left by one case cannot pass for the output of
  // the next.
  for (const Case& c : cases) {
    TempDir dir;
    test::write_file(dir / "s.lua", script);
    // The dash-named script exists in every case, so the refusal of a bare "-s.lua" comes from
    // reading the options and not from a missing file.
    test::write_file(dir / "-s.lua", script);
    std::string shown;
    for (const std::string& arg : c.args)
      shown += " " + arg;
    test::RunResult run = run_kesp_proc(dir.path(), c.args);
    EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
    // Three dots at the end turn the expected text into a prefix: they are cut off, and rfind from
    // position 0 can match only at the very start, so a result of 0 means "begins with". This
    // keeps the option list and the exact Lua release out of the test.
    if (c.out.size() > 3 && c.out.compare(c.out.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(run.out.rfind(c.out.substr(0, c.out.size() - 3), 0), 0u) << shown << "\n"
                                                                         << run.out;
    } else {
      EXPECT_EQ(run.out, c.out) << shown;
    }
    EXPECT_EQ(run.err, c.err) << shown;
    // A refused command line or a help request must leave no index behind, while a quiet run must
    // still write one.
    EXPECT_EQ(test::fs::exists(dir / "ws/index.kidx"), c.writes_workspace) << shown;
  }
}

TEST(Driver, ScriptThatCannotLoadFailsWithInterpreterMessage) {
  TempDir dir;
  test::RunResult missing = run_kesp_proc(dir.path(), {"nosuch.lua"});
  EXPECT_NE(missing.status, 0);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "[ERROR] Runtime Error:\ncannot open nosuch.lua: No such file or directory\n");

  // The first line alone would open a workspace. The mistake sits on the second, so the missing
  // folder below shows that the whole script is compiled before its first line runs.
  test::RunResult syntax = run_script(dir.path(), "kesp_workspace('ws', 't')\nlocal = 1\n");
  EXPECT_NE(syntax.status, 0);
  EXPECT_EQ(syntax.err, "[ERROR] Runtime Error:\nscript.lua:2: <name> expected near '='\n");
  EXPECT_FALSE(test::fs::exists(dir / "ws")) << "a script that does not load runs nothing";
}

TEST(Driver, ErrorValuesAreShownAsText) {
  struct Case {
    std::string raise;
    std::string shown;
  } cases[] = {
      {"error('plain', 0)", "plain"},
      {"error('two\\nlines\\r', 0)", "two\nlines\r"},  // the script's own text, unchanged
      {"error('where')", "script.lua:1: where"},
      {"error(42)", "42"},
      {"error(1.5)", "1.5"},
      // Other values are described as the standalone interpreter describes them.
      {"error({code = 3})", "(error object is a table value)"},
      {"error(setmetatable({}, {__tostring = function() return 'x' end}))", "x"},
      {"error(setmetatable({}, {__tostring = function() error('worse') end}))",
       "(error object is a table value)"},
      {"error(true)", "(error object is a boolean value)"},
      {"error()", "(error object is a nil value)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::RunResult run = run_script(dir.path(), c.raise);
    EXPECT_NE(run.status, 0) << c.raise;
    EXPECT_EQ(run.err, "[ERROR] Runtime Error:\n" + c.shown + "\n") << c.raise;
    EXPECT_EQ(run.out, "");
  }
}

// The values the script returns are ignored: they change neither the status nor the output. The
// index of a workspace without pushes is its 524-byte header and nothing more.
TEST(Driver, EmptyWorkspaceGetsTitleAndZeroCounts) {
  TempDir dir;
  test::RunResult run = run_script(dir.path(), "kesp_workspace('ws', 'My study')\nreturn 1, 2\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Done!\n");
  EXPECT_EQ(run.err, "");
  std::string bytes = read_file(dir / "ws/index.kidx");
  ASSERT_EQ(bytes.size(), 524u);
  // Starting from zeros means the comparison checks the padding after the eight title bytes and
  // the counts behind it, not just the title itself.
  std::string expected(524, '\0');
  std::memcpy(expected.data(), "My study", 8);
  EXPECT_EQ(bytes, expected);
  EXPECT_TRUE(test::fs::is_directory(dir / "ws/geo"));
  EXPECT_TRUE(test::fs::is_directory(dir / "ws/sli"));
  // The mask keeps the nine read, write and execute bits, so a set-group-ID bit inherited from the
  // parent folder does not matter. What remains must be access for the owner and for nobody else.
  EXPECT_EQ(test::fs::status(dir / "ws").permissions() & test::fs::perms::all,
            test::fs::perms::owner_all);
}

// At most 511 bytes of a title are kept: 511 fit whole, while 512 and 4000 are cut to the same
// text without an error. Numbers are taken in their Lua text form, and a title with a zero byte
// inside reads back only up to that byte.
TEST(Driver, TitleIsStoredAsFixedText) {
  struct Case {
    std::string lua_title;
    std::string stored;
  } cases[] = {
      {"string.rep('t', 511)", std::string(511, 't')},
      {"string.rep('t', 512)", std::string(511, 't')},
      {"string.rep('t', 4000)", std::string(511, 't')},
      {"12", "12"},
      {"2.5", "2.5"},
      {"'a\\0b'", "a"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The title is pasted in as a Lua expression, not as quoted text, so a case can pass a call or
    // a number as easily as a string.
    test::RunResult run = run_script(dir.path(), "kesp_workspace('ws', " + c.lua_title + ")");
    ASSERT_EQ(run.status, 0) << run.err;
    kesp::IndexContents index = read_index(dir / "ws", "");
    EXPECT_EQ(kesp::fixed_text_view(index.header.title), c.stored) << c.lua_title;
  }
}

// Arguments are counted from the end: the last is the title and the one before it the path. With
// three given, 'ignored' must not become a folder.
TEST(Driver, WorkspaceTakesItsLastTwoArguments) {
  TempDir dir;
  test::RunResult run = run_script(dir.path(), "kesp_workspace('ignored', 'ws', 'T')");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(test::fs::exists(dir / "ignored"));
  EXPECT_EQ(kesp::fixed_text_view(read_index(dir / "ws", "").header.title), "T");
}

// The length limit applies to the path of the index, not to that of the folder: 501 bytes plus the
// 11 of "/index.kidx" make 512, one more than the 511 allowed. Each refusal is raised as a Lua
// error, so it carries the script's line.
TEST(Driver, WorkspaceRefusesUnusableArguments) {
  struct Case {
    std::string call;
    std::string message;
  } cases[] = {
      {"kesp_workspace('ws')", "kesp_workspace needs two arguments, a path and a title"},
      {"kesp_workspace()", "kesp_workspace needs two arguments, a path and a title"},
      {"kesp_workspace({}, 't')", "kesp_workspace: the path must be a string or number, got table"},
      {"kesp_workspace('ws', nil)",
       "kesp_workspace: the title must be a string or number, got nil"},
      {"kesp_workspace('', 't')",
       "kesp_workspace: the workspace path is empty (it would write index.kidx, geo/ and sli/ "
       "at the root of the file system)"},
      {"kesp_workspace(string.rep('w', 501), 't')",
       "kesp_workspace: the workspace path is too long: '" + std::string(501, 'w') +
           "/index.kidx' does not fit in 511 bytes"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::RunResult run = run_script(dir.path(), c.call);
    EXPECT_EQ(run.status, 1) << c.call;
    EXPECT_EQ(run.err, "[ERROR] Runtime Error:\nscript.lua:1: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
  }
}

// A push of fewer than two arguments is refused: the places of the kind and the entries would be
// outside what the call passed (a forgotten kind read the entries as the kind, and found none).
// Three arguments take the last two.
TEST(Driver, PushNeedsItsTwoArguments) {
  for (const std::string call : {"kesp_push({{id = 'p'}})", "kesp_push('POI')", "kesp_push()"}) {
    TempDir dir;
    test::RunResult run = run_script(dir.path(), "kesp_workspace('ws', 't')\n" + call);
    EXPECT_EQ(run.status, 1) << call;
    EXPECT_EQ(run.err,
              "[ERROR] Runtime Error:\nscript.lua:2: kesp_push needs two arguments, the entries "
              "and their kind (\"GEO\", \"POI\" or \"SLI\")\n")
        << call;
    EXPECT_EQ(run.out, "") << call;
  }
  TempDir dir;
  test::RunResult three =
      run_script(dir.path(), "kesp_workspace('ws', 't')\nkesp_push('x', {{id = 'p'}}, 'POI')");
  ASSERT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(three.out, "Processing POI ENTRY\n\n> Processing p\n\nDone!\n");
}

// With no workspace open there is no index to finish, and the end of the run must accept that.
TEST(Driver, ScriptWithoutWorkspaceStillFinishes) {
  TempDir dir;
  test::RunResult run = run_script(dir.path(), "local x = 1");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Done!\n");
}

// KESP_HUGE_PAGES takes "on", "off" or "auto"; any other value is told and read as "auto" (under
// --strict the run ends before the script runs). Which pages the arrays are on changes no byte.
TEST(Driver, UnknownPageSettingIsToldAndReadAsAuto) {
  const std::string script = "kesp_workspace('ws', 't')\nprint('ran')\n";
  for (const char* value : {"on", "off", "auto", ""}) {
    TempDir dir;
    const test::RunResult run =
        run_script(dir.path(), script, {.environment = {{"KESP_HUGE_PAGES", value}}});
    EXPECT_EQ(run.status, 0) << value;
    EXPECT_EQ(run.err, "") << value;
  }
  TempDir dir;
  test::RunResult run =
      run_script(dir.path(), script, {.environment = {{"KESP_HUGE_PAGES", "yes\n"}}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "ran\nDone!\n");
  EXPECT_EQ(run.err,
            "kesp_proc: warning: KESP_HUGE_PAGES is 'yes\\n', which is not 'on', 'off' or 'auto': "
            "it is read as 'auto'\n");
  write_file(dir / "script.lua", script);
  run = run_kesp_proc(dir.path(), {"--strict", "script.lua"},
                      {.environment = {{"KESP_HUGE_PAGES", "yes"}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "kesp_proc: error: KESP_HUGE_PAGES is 'yes', which is not 'on', 'off' or 'auto': it is "
            "read as 'auto' (--strict)\n");
}

TEST(Driver, PushBeforeWorkspaceEndsWithStatusOne) {
  // Also a push of too few arguments: the missing workspace is told first.
  for (std::string call :
       {"kesp_push({}, 'POI')", "kesp_push({}, 'nothing')", "kesp_push({}, {})", "kesp_push()"}) {
    TempDir dir;
    test::RunResult run = run_script(dir.path(), call + "\nprint('after')");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "[ERROR] KESP was not initialized. Please call workspace(\"workspace name\"), before "
              "calling the API\n");
    EXPECT_EQ(run.err,
              "kesp_proc: kesp_push was called before any workspace was opened: call "
              "kesp_workspace(path, title) first\n");
  }
}

// A kind matches only as the exact upper-case string: lower case, a trailing blank, a longer word,
// an empty string, a number, a table and nil all fall through. Such a push prints no heading and
// appends nothing, so the index stays at the 524 bytes of its header.
TEST(Driver, UnmatchedKindsAreIgnored) {
  TempDir dir;
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
for _, kind in ipairs({'geo', 'GEO ', 'POIX', '', 'sli', 5}) do
  kesp_push({{id = 'a'}}, kind)
end
kesp_push({{id = 'a'}}, {})
kesp_push({{id = 'a'}}, nil)
print('still running')
)");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "still running\nDone!\n");
  EXPECT_EQ(read_file(dir / "ws/index.kidx").size(), 524u);
}

// A known kind prints its heading and closing blank line even when the entries are no table. There
// is then no "> Processing" line between them, which leaves three line ends in a row, and the run
// still succeeds.
TEST(Driver, HeadingsFrameEveryPush) {
  TempDir dir;
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
kesp_push('not a table', 'GEO')
kesp_push(5, 'POI')
kesp_push(nil, 'SLI')
)");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "Processing GEO ENTRY\n\n\n"
            "Processing POI ENTRY\n\n\n"
            "Processing SLI ENTRY\n\n\n"
            "Done!\n");
}

// The header stays zero until the workspace is finished, while groups are appended by the pushes.
// A script error skips the finishing, so the zero header marks the run as unfinished and the
// points already pushed stay readable.
TEST(Driver, FailedRunKeepsZeroHeaderAndEarlierRecords) {
  TempDir dir;
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 'title')
kesp_push({{id = 'p1'}, {id = 'p2'}}, 'POI')
error('stop here', 0)
)");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[ERROR] Runtime Error:\nstop here\n");
  EXPECT_EQ(run.out, "Processing POI ENTRY\n\n> Processing p1\n> Processing p2\n\n");
  std::string bytes = read_file(dir / "ws/index.kidx");
  // The header takes 524 bytes and each point group 532, so two points make 524 + 1064 = 1588.
  ASSERT_EQ(bytes.size(), 524u + 2 * 532u);
  EXPECT_EQ(bytes.substr(0, 524), std::string(524, '\0'));
  // The kinds have to come from the test, because the zero header of a failed run counts no
  // groups.
  kesp::IndexContents index = kesp::parse_index(bytes, "PP");
  EXPECT_EQ(kesp::fixed_text_view(index.groups[1].poi.id), "p2");
}

// Opening the same path again empties the index and starts the counts at zero: of the three points
// pushed, only 'c' is left and poi_count is 1, not 3.
TEST(Driver, ReopenedWorkspaceStartsANewIndexAndCount) {
  TempDir dir;
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 'first')
kesp_push({{id = 'a'}, {id = 'b'}}, 'POI')
kesp_workspace('ws', 'second')
kesp_push({{id = 'c'}}, 'POI')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  kesp::IndexContents index = read_index(dir / "ws", "P");
  EXPECT_EQ(kesp::fixed_text_view(index.header.title), "second");
  EXPECT_EQ(index.header.poi_count, 1u);
  EXPECT_EQ(kesp::fixed_text_view(index.groups[0].poi.id), "c");
}

// A second workspace finishes the first: its header takes its title and counts, as the end of a
// run would, so the first workspace does not look like an unfinished run.
TEST(Driver, AnotherWorkspaceFinishesTheFirst) {
  TempDir dir;
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('one', 'first')
kesp_push({{id = 'a'}, {id = 'b'}}, 'POI')
kesp_workspace('two', 'second')
kesp_push({{id = 'c'}}, 'POI')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  // The counts belong to one workspace each: two points in the first and one in the second, not a
  // running total of three.
  kesp::IndexContents one = read_index(dir / "one", "PP");
  EXPECT_EQ(kesp::fixed_text_view(one.header.title), "first");
  EXPECT_EQ(one.header.poi_count, 2u);
  EXPECT_EQ(read_index(dir / "two", "P").header.poi_count, 1u);
  EXPECT_EQ(test::run_kesp_inspect(dir.path(), {"--verify", "one"}).status, 0);
}

// A reader that closes standard output early stops the progress, not the work: the workspace is
// finished and the run succeeds.
TEST(Driver, ClosedOutputStopsOnlyTheProgress) {
  // Two hundred pushes, each with its own heading, keep the program writing long after the output
  // is closed. The model comes last, to show that geometry is still packed after those failed
  // writes.
  TempDir dir;
  test::write_file(dir / "m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
for i = 1, 200 do kesp_push({{id = 'p' .. i}}, 'POI') end
kesp_push({{id = 'm', path = 'm.obj'}}, 'GEO')
)",
                                   {.closed_output = true});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The groups lie in push order, the 200 points first and then the one geometry.
  EXPECT_EQ(read_index(dir / "ws", std::string(200, 'P') + "G").header.poi_count, 200u);
  EXPECT_EQ(test::run_kesp_inspect(dir.path(), {"--verify", "ws"}).status, 0);
}

// Opening a workspace that already exists replaces the index but leaves the files in geo/ alone,
// even those this run knows nothing about.
TEST(Driver, ReopeningKeepsGeometryAndSeriesFiles) {
  TempDir dir;
  test::fs::create_directories(dir / "ws/geo");
  test::write_file(dir / "ws/geo/old.kgeo", "keep");
  // Longer than a header on purpose: if the index were overwritten in place and not emptied, 5000
  // bytes would remain where 524 are expected.
  test::write_file(dir / "ws/index.kidx", std::string(5000, 'x'));
  test::RunResult run = run_script(dir.path(), "kesp_workspace('ws', 't')");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir / "ws/geo/old.kgeo"), "keep");
  EXPECT_EQ(read_file(dir / "ws/index.kidx").size(), 524u);
}

TEST(Driver, IndexThatCannotBeWrittenEndsTheRun) {
  TempDir dir;
  // A workspace below a missing parent: the directory cannot be made, so neither can the index.
  test::RunResult missing = run_script(dir.path(), "kesp_workspace('no/such/ws', 't')");
  // The failure is raised inside kesp_workspace, so the message names the script line that called
  // it.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "[ERROR] Runtime Error:\nscript.lua:1: cannot open index 'no/such/ws/index.kidx': No "
            "such file or directory\n");

  // A full disk on append: the index is swapped for /dev/full during the run.
  test::RunResult full = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
os.remove('ws/index.kidx')
assert(os.execute('ln -s /dev/full ws/index.kidx'))
kesp_push({{id = 'p'}}, 'POI')
)");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err,
            "[ERROR] Runtime Error:\nscript.lua:5: cannot write index 'ws/index.kidx': No space "
            "left on device\n");

  // A group cut short by the file size limit is taken off again: the index holds whole groups.
  test::RunResult cut = run_script(dir.path(), R"(
kesp_workspace('ws3', 't')
kesp_push({{id = 'fits'}, {id = 'cut'}}, 'POI')
)",
                                   {524 + 532 + 100});
  // The limit of 524 + 532 + 100 = 1156 bytes holds the header, the first point and 100 bytes of
  // the second.
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err,
            "[ERROR] Runtime Error:\nscript.lua:3: cannot write index 'ws3/index.kidx': File too "
            "large\n");
  // Those 100 bytes are gone again: 1056 are left, and a reader finds no partial group at the end.
  EXPECT_EQ(read_file(dir / "ws3/index.kidx").size(), 524u + 532u);

  // A push of many batches, the later ones written while the push goes on: the header counts
  // every point. Then one whose second batch meets the file size limit part way: the run ends at
  // that push, with the index cut back to the groups that fit whole.
  test::RunResult many = run_script(dir.path(), R"(
kesp_workspace('ws4', 't')
local points = {}
for i = 1, 2000 do points[i] = {id = 'p' .. i} end
kesp_push(points, 'POI')
)");
  ASSERT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(read_index(dir / "ws4", std::string(2000, 'P')).header.poi_count, 2000u);
  test::RunResult late = run_script(dir.path(), R"(
kesp_workspace('ws5', 't')
local points = {}
for i = 1, 2000 do points[i] = {id = 'p' .. i} end
kesp_push(points, 'POI')
)",
                                    {524 + 532 * 700 + 100});
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(late.err,
            "[ERROR] Runtime Error:\nscript.lua:5: cannot write index 'ws5/index.kidx': File too "
            "large\n");
  // The limit was 373024 bytes and the file ends at 372924: 700 whole points stay, and the 100
  // bytes of the next are cut off.
  EXPECT_EQ(read_file(dir / "ws5/index.kidx").size(), 524u + 532u * 700);

  // The index removed before the end: the header cannot be finalised.
  test::RunResult removed = run_script(dir.path(), R"(
kesp_workspace('ws2', 't')
os.remove('ws2/index.kidx')
)");
  // The script itself has ended by the time the header is filled in, so this message has no script
  // position in front.
  EXPECT_EQ(removed.status, 1);
  EXPECT_EQ(removed.err,
            "[ERROR] Runtime Error:\ncannot open index 'ws2/index.kidx': No such file or "
            "directory\n");
  // "Done!" comes only after the header is written, so a run that fails there prints nothing.
  EXPECT_EQ(removed.out, "");
  // Finishing opens the existing index and must not create one, or a deleted index would come back
  // without its groups.
  EXPECT_FALSE(test::fs::exists(dir / "ws2/index.kidx"));
}

}  // namespace
