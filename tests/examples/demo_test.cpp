// The demo a new user runs first must keep working, and what it packs must be exact.
#include <gtest/gtest.h>

#include "support/run.h"
#include "workspace/index_reader.h"

namespace {

namespace fs = test::fs;

TEST(Demo, PacksEveryKindAndCopiesSeriesExactly) {
  test::TempDir dir;
  fs::copy(fs::path(KESP_SOURCE_DIR) / "examples", dir / "examples", fs::copy_options::recursive);
  fs::create_directory(dir / "build");
  test::RunResult run = test::run_kesp_proc(dir / "examples", {"demo.lua"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.ends_with("\nDone!\n"));

  fs::path workspace = dir / "build/demo_workspace";
  kesp::IndexContents index = kesp::parse_index(test::read_file(workspace / "index.kidx"), "PPPSS");
  EXPECT_EQ(kesp::fixed_text_view(index.header.title), "kesp_proc demo");
  EXPECT_EQ(index.header.poi_count, 3u);
  EXPECT_EQ(index.header.sli_count, 2u);

  int compared = 0;
  fs::path source = dir / "examples/series/wake";
  for (const kesp::variable_info& component : index.groups[3].components) {
    for (std::string folder :
         {std::string(kesp::fixed_text_view(component.name)), std::string("boundary")}) {
      for (const kesp::slice_info& slice : index.groups[3].slices) {
        std::string name(kesp::fixed_text_view(slice.name));
        EXPECT_EQ(test::read_file(workspace / "sli/wake" / folder / name),
                  test::read_file(source / folder / name));
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 3 * 2 * 5);
  EXPECT_FALSE(fs::exists(workspace / "sli/live"));
}

}  // namespace
