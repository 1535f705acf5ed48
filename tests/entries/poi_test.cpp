// Point entries, end to end: field conversions, records, progress lines and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inspect/index_reader.h"
#include "support/run.h"

namespace {

using test::read_file;
using test::run_script;
using test::TempDir;

// Serves only scripts that name their workspace 'ws'. `kinds` holds one letter per entry the
// caller expects, in file order: "PPP" for three points, after which `groups[i].poi` is the i-th
// of them.
kesp::IndexContents read_index(const TempDir& dir, std::string_view kinds) {
  return kesp::parse_index(read_file(dir / "ws/index.kidx"), kinds);
}

// The three entries give ever fewer fields, so one run covers a full record, a partial one and one
// with an id alone.
TEST(PointEntries, ThreePointsAreAppendedInOrder) {
  TempDir dir;
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 'points')
kesp_push({
  {id = 'a', visible = true, x = 1, y = 2, z = 3, r = 0.5},
  {id = 'b', visible = false, x = -1.25},
  {id = 'c'},
}, 'POI')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  // The whole output is compared, so an extra line, a missing blank line or a changed order fails
  // here.
  EXPECT_EQ(run.out,
            "Processing POI ENTRY\n\n> Processing a\n> Processing b\n> Processing c\n\nDone!\n");
  kesp::IndexContents index = read_index(dir, "PPP");
  EXPECT_EQ(index.header.poi_count, 3u);
  EXPECT_EQ(index.header.geo_count, 0u);
  const kesp::poi_record& a = index.groups[0].poi;
  EXPECT_EQ(kesp::fixed_text_view(a.id), "a");
  EXPECT_EQ(a.visible, 1u);
  EXPECT_EQ(a.x, 1.0f);
  EXPECT_EQ(a.y, 2.0f);
  EXPECT_EQ(a.z, 3.0f);
  EXPECT_EQ(a.r, 0.5f);
  EXPECT_EQ(index.groups[1].poi.visible, 0u);
  EXPECT_EQ(index.groups[1].poi.x, -1.25f);
  // Entry 'c' gives nothing but its id: the fields it leaves out must be stored as zeros, not
  // refused.
  const kesp::poi_record& c = index.groups[2].poi;
  EXPECT_EQ(c.visible, 0u);
  EXPECT_EQ(c.x, 0.0f);
  EXPECT_EQ(c.r, 0.0f);
}

// Visibility follows Lua truth, where only nil and false are false: 0, '' and {} all store 1.
// Coordinates follow Lua's string-to-number conversion, so ' 0x10 ' gives 16, while a value that
// does not convert, such as 'abc', true or {}, gives 0 without an error.
TEST(PointEntries, FieldsConvertLikeTheInterpreter) {
  // Both fields are checked for every row, so a row that sets one of them also pins the other at
  // its default of 0.
  struct Case {
    std::string fields;
    uint32_t visible;
    float x;
  } cases[] = {
      {"visible = 0", 1, 0},
      {"visible = ''", 1, 0},
      {"visible = {}", 1, 0},
      {"visible = nil", 0, 0},
      {"visible = false", 0, 0},
      {"x = '2.5'", 0, 2.5f},
      {"x = ' 0x10 '", 0, 16},
      {"x = 'abc'", 0, 0},
      {"x = true", 0, 0},
      {"x = {}", 0, 0},
      {"x = 3", 0, 3},
      {"x = 0.1", 0, 0.1f},
      {"x = 1e-40", 0, 0},  // below float32's normal range: flushed to zero
      {"x = 3.4028234e38", 0, std::numeric_limits<float>::max()},
  };
  // A fresh directory for each case keeps its index down to the single point that "P" describes.
  for (const Case& c : cases) {
    TempDir dir;
    test::RunResult run = run_script(
        dir.path(), "kesp_workspace('ws', 't')\nkesp_push({{id = 'p', " + c.fields + "}}, 'POI')");
    ASSERT_EQ(run.status, 0) << c.fields << run.err;
    // The record is copied out, because the contents returned by `read_index` are a temporary that
    // ends with this statement.
    kesp::poi_record record = read_index(dir, "P").groups[0].poi;
    EXPECT_EQ(record.visible, c.visible) << c.fields;
    EXPECT_EQ(record.x, c.x) << c.fields;
    // -0.0f compares equal to 0.0f, so the check above would let a negative zero pass; the sign
    // bit tells them apart.
    EXPECT_FALSE(std::signbit(record.x) && c.x == 0) << c.fields;
  }
}

// A number the viewer would draw with that is no finite float32 ends the run, naming the entry and
// the field: it would be stored as an infinity or a NaN.
TEST(PointEntries, NumbersMustBeFinite) {
  // `message` is only the end of the error, after the entry's name. A number is quoted as
  // formatted (1e39 becomes 1e+39), but a string as the script wrote it ('1e40' stays 1e40).
  struct Case {
    std::string fields, message;
  } cases[] = {
      {"x = 1e39", "field 'x' is 1e+39, which is not a finite single-precision number"},
      {"y = -1e300", "field 'y' is -1e+300, which is not a finite single-precision number"},
      {"z = 0/0", "field 'z' is -nan, which is not a finite single-precision number"},
      {"r = '1e40'", "field 'r' is 1e40, which is not a finite single-precision number"},
      {"x = math.huge", "field 'x' is inf, which is not a finite single-precision number"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::RunResult run = run_script(
        dir.path(), "kesp_workspace('ws', 't')\nkesp_push({{id = 'p', " + c.fields + "}}, 'POI')");
    EXPECT_EQ(run.status, 1) << c.fields;
    EXPECT_EQ(run.err, "[ERROR] Runtime Error:\nscript.lua:2: POI entry 'p': " + c.message + "\n");
    // The same size as after a push of an empty table, in EmptyTableWritesOnlyTheFrame: the
    // refused point left no bytes behind.
    EXPECT_EQ(read_file(dir / "ws/index.kidx").size(), 524u);
  }
  // Model colours likewise.
  TempDir dir;
  // A one-triangle model that exists and parses, so that the colour is what the run fails on.
  test::write_file(dir / "m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  test::RunResult run = run_script(
      dir.path(),
      "kesp_workspace('ws', 't') kesp_push({{id = 'm', path = 'm.obj', a = 1e39}}, 'GEO')");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "[ERROR] Runtime Error:\nscript.lua:1: GEO entry 'm': field 'a' is 1e+39, "
            "which is not a finite single-precision number\n");
}

TEST(PointEntries, IdsAreTextCutInTheRecordButWholeOnScreen) {
  TempDir dir;
  // The lengths lie on both sides of the limit: 600 characters are cut to 511, and exactly 511 are
  // kept whole. The numeric ids must come out as the text "5" and "2.5".
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
kesp_push({{id = 5}, {id = 2.5}, {id = string.rep('i', 600)}, {id = string.rep('j', 511)}}, 'POI')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("> Processing " + std::string(600, 'i') + "\n"), std::string::npos);
  kesp::IndexContents index = read_index(dir, "PPPP");
  EXPECT_EQ(kesp::fixed_text_view(index.groups[0].poi.id), "5");
  EXPECT_EQ(kesp::fixed_text_view(index.groups[1].poi.id), "2.5");
  EXPECT_EQ(kesp::fixed_text_view(index.groups[2].poi.id), std::string(511, 'i'));
  EXPECT_EQ(kesp::fixed_text_view(index.groups[3].poi.id), std::string(511, 'j'));
}

TEST(PointEntries, EmptyTableWritesOnlyTheFrame) {
  TempDir dir;
  test::RunResult run = run_script(dir.path(), "kesp_workspace('ws', 't')\nkesp_push({}, 'POI')");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Processing POI ENTRY\n\n\nDone!\n");
  EXPECT_EQ(read_file(dir / "ws/index.kidx").size(), 524u);
}

TEST(PointEntries, BadEntriesEndTheRunAndKeepEarlierPoints) {
  // `bad_entry` is Lua source placed second of three. The string 'text' gets the message about its
  // id, not the one about its type, because Lua strings have a metatable and indexing one yields
  // nil. The last case raises its error with level 0, which adds no position, so its message must
  // arrive without "script.lua:3:".
  struct Case {
    std::string bad_entry;
    std::string message;
  } cases[] = {
      {"5", "script.lua:3: POI entry 2 is a number, not a table of fields"},
      {"true", "script.lua:3: POI entry 2 is a boolean, not a table of fields"},
      {"{x = 1}", "script.lua:3: POI entry 2: field 'id' must be a string or number, got nil"},
      {"{id = {}}", "script.lua:3: POI entry 2: field 'id' must be a string or number, got table"},
      {"'text'", "script.lua:3: POI entry 2: field 'id' must be a string or number, got nil"},
      {"setmetatable({}, {__index = function(_, k) error('no field ' .. k, 0) end})",
       "no field id"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::RunResult run = run_script(dir.path(),
                                     "kesp_workspace('ws', 't')\n\nkesp_push({{id = "
                                     "'first'}, " +
                                         c.bad_entry + ", {id = 'third'}}, 'POI')");
    EXPECT_EQ(run.status, 1) << c.bad_entry;
    EXPECT_EQ(run.err, "[ERROR] Runtime Error:\n" + c.message + "\n") << c.bad_entry;
    // Neither the bad entry nor 'third' gets a progress line, and "Done!" is missing: the run
    // stops at the bad entry.
    EXPECT_EQ(run.out, "Processing POI ENTRY\n\n> Processing first\n");
    kesp::IndexContents index = read_index(dir, "P");
    EXPECT_EQ(kesp::fixed_text_view(index.groups[0].poi.id), "first");
  }
}

// A value that is not a table is still read through its type's metatable, as a field read reads
// it; only one without any is refused, by name, and a check names it and goes on.
TEST(PointEntries, EntriesThatAreNotTablesAreReadOrNamed) {
  TempDir dir;
  // debug.setmetatable on 0 sets the metatable of all numbers, so 7 and 8 answer for 'id' with
  // "n7" and "n8" and give nil for the other fields. It is taken off again after the push.
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
debug.setmetatable(0, {__index = function(n, k) if k == 'id' then return 'n' .. n end end})
kesp_push({7, 8}, 'POI')
debug.setmetatable(0, nil)
)");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  kesp::IndexContents index = read_index(dir, "PP");
  EXPECT_EQ(kesp::fixed_text_view(index.groups[0].poi.id), "n7");
  EXPECT_EQ(kesp::fixed_text_view(index.groups[1].poi.id), "n8");

  test::write_file(
      dir / "script.lua",
      "kesp_workspace('ws2', 't')\nkesp_push({{id = 'a'}, false, {id = 'c'}}, 'POI')\n");
  // Unlike a run, the check goes on past the bad entry: 'a' and 'c' are both counted, the status
  // is still 1, and the workspace 'ws2' is never created.
  test::RunResult check = test::run_kesp_proc(dir.path(), {"--check", "-q", "script.lua"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.err, "kesp_proc: error: POI entry 2 is a boolean, not a table of fields\n");
  EXPECT_NE(check.out.find("Check: 0 GEO, 2 POI and 0 SLI entries;"), std::string::npos)
      << check.out;
  EXPECT_FALSE(test::fs::exists(dir / "ws2"));
}

TEST(PointEntries, EntryErrorsCanBeCaughtByTheScript) {
  TempDir dir;
  // A failed push must leave the workspace usable: the next push succeeds, and the index holds its
  // point alone. The caught message carries no script position, unlike those of the uncaught
  // errors above.
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
local ok, message = pcall(kesp_push, {{}}, 'POI')
print(ok, message)
kesp_push({{id = 'after'}}, 'POI')
)");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("false\tPOI entry 1: field 'id' must be a string or number, got nil\n"),
            std::string::npos)
      << run.out;
  kesp::IndexContents index = read_index(dir, "P");
  EXPECT_EQ(index.header.poi_count, 1u);
  EXPECT_EQ(kesp::fixed_text_view(index.groups[0].poi.id), "after");
}

TEST(PointEntries, MetamethodsRunInFieldOrder) {
  TempDir dir;
  // The __index function logs each key it is asked for, so the printed list is the order of the
  // reads. It answers 1 for every key but 'id', which is why `visible` and `z` are both 1 below.
  test::RunResult run = run_script(dir.path(), R"(
kesp_workspace('ws', 't')
local seen = {}
local entry = setmetatable({}, {__index = function(_, k) seen[#seen + 1] = k; if k == 'id' then return 'm' end; return 1 end})
kesp_push({entry}, 'POI')
print(table.concat(seen, ','))
)");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("id,visible,x,y,z,r\n"), std::string::npos) << run.out;
  kesp::poi_record record = read_index(dir, "P").groups[0].poi;
  EXPECT_EQ(record.visible, 1u);
  EXPECT_EQ(record.z, 1.0f);
}

}  // namespace
