// Scripts that misuse the script functions: every case ends in a clear error or a consistent
// workspace, never in a crash, and a run that goes on after a caught error still verifies.
#include <gtest/gtest.h>

#include "support/run.h"

namespace {

using test::run_script;

// One row of the table below. The name labels failure output and, with its punctuation replaced,
// becomes part of the test's name. The field verified is read only when status is 0, so rows that
// expect a failure leave it alone.
struct Hostile {
  std::string name;
  std::string script;
  int status;
  std::string err;              // expected standard error ("" for none)
  std::string verified = "ws";  // the workspace that must verify after a successful run
};

class HostileScript : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileScript, FailsCleanly) {
  const Hostile& c = GetParam();
  test::TempDir dir;
  // A single triangle, so that rows pushing 'm.obj' as geometry find a real file. The program runs
  // in this directory, which is why the scripts can name it without a path.
  test::write_file(dir / "m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  test::RunResult run = run_script(dir.path(), "kesp_workspace('ws', 't')\n" + c.script);
  EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
  EXPECT_EQ(run.err, c.err) << c.name;
  // Rows that expect a failure are judged by status and error text alone.
  if (c.status == 0) {
    test::RunResult verify = test::run_kesp_inspect(dir.path(), {"--verify", c.verified});
    EXPECT_EQ(verify.status, 0) << c.name << "\n" << verify.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, HostileScript,
    ::testing::Values(
        Hostile{"index metamethod raises",
                "kesp_push({setmetatable({}, {__index = function() error('boom', 0) end})}, 'GEO')",
                1, "[ERROR] Runtime Error:\nboom\n"},
        Hostile{
            "index metamethod yields",
            "local co = coroutine.wrap(function()\n"
            "  kesp_push({setmetatable({}, {__index = function() coroutine.yield() end})}, 'POI')\n"
            "end)\nco()",
            1, "[ERROR] Runtime Error:\nscript.lua:5: attempt to yield across a C-call boundary\n"},
        Hostile{"index metamethod raises nil",
                "kesp_push({setmetatable({}, {__index = function() error(nil) end})}, 'POI')", 1,
                "[ERROR] Runtime Error:\n(error object is a nil value)\n"},
        Hostile{"entries table emptied and grown anew by a metamethod during the push",
                "local t = {}\n"
                "local function grow(_, k)\n"
                "  for key in pairs(t) do t[key] = nil end\n"
                "  for i = 1, 1000 do t['k' .. i] = {id = 'x'} end\n"
                "  if k == 'id' then return 'a' end\n"
                "end\n"
                "t.a = setmetatable({}, {__index = grow})\n"
                "t.b = setmetatable({}, {__index = grow})\n"
                "kesp_push(t, 'POI')",
                1, "[ERROR] Runtime Error:\ninvalid key to 'next'\n"},
        Hostile{
            "entries table with a raising __index is read raw",
            "kesp_push(setmetatable({{id = 'a'}}, {__index = function() error('no') end}), 'POI')",
            0, ""},
        Hostile{"nested entry tables", "kesp_push({{{id = 'deep'}}}, 'POI')", 1,
                "[ERROR] Runtime Error:\nscript.lua:2: POI entry 1: field 'id' must be a string or "
                "number, got nil\n"},
        Hostile{"entry is a function", "kesp_push({print}, 'SLI')", 1,
                "[ERROR] Runtime Error:\nscript.lua:2: SLI entry 1 is a function, not a table of "
                "fields\n"},
        Hostile{"push from a coroutine",
                "coroutine.wrap(function() kesp_push({{id = 'a', path = 'm.obj'}}, 'GEO') end)()",
                0, ""},
        Hostile{"push inside pcall after an error",
                "print(pcall(kesp_push, {{id = 'a'}, {x = 1}}, 'POI'))\n"
                "print(pcall(kesp_push, {{id = 'g', path = 'missing.obj'}}, 'GEO'))\n"
                "kesp_push({{id = 'b'}}, 'POI')\nkesp_push({{id = 'g2', path = 'm.obj'}}, 'GEO')",
                0, ""},
        Hostile{"workspace replaced inside a push",
                "kesp_push({setmetatable({}, {__index = function(_, k) if k == 'id' then "
                "kesp_workspace('ws2', 'u') return 'x' end end})}, 'POI')",
                0, "", "ws2"},
        Hostile{"kind with an embedded zero", "kesp_push({{id = 'a'}}, 'POI\\0junk')", 0, ""},
        Hostile{"huge entries table",
                "local t = {} for i = 1, 20000 do t[i] = {id = i} end kesp_push(t, 'POI')", 0, ""}),
    [](const ::testing::TestParamInfo<Hostile>& info) {
      // GoogleTest wants unique names made of letters, digits and underscores, so "nested entry
      // tables" becomes nested_entry_tables. Two rows differing only in punctuation would clash.
      std::string name;
      // The cast matters because std::isalnum is undefined for negative char values.
      for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
