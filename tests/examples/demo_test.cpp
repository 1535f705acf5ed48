// The demo a new user runs first must keep working, and what it packs must be exact.
#include <gtest/gtest.h>

#include "inspect/index_reader.h"
#include "support/geometry.h"
#include "support/run.h"

namespace {

namespace fs = test::fs;

TEST(Demo, PacksEveryKindAndCopiesSeriesExactly) {
  test::TempDir dir;
  // The demo runs on a copy because it writes its workspace beside the examples folder; the source
  // tree stays untouched.
  fs::copy(fs::path(KESP_SOURCE_DIR) / "examples", dir / "examples", fs::copy_options::recursive);
  // The workspace goes to `build/demo_workspace`, and its parent folder is made here before the
  // run.
  fs::create_directory(dir / "build");
  test::RunResult run = test::run_kesp_proc(dir / "examples", {"demo.lua"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.ends_with("\nDone!\n"));

  fs::path workspace = dir / "build/demo_workspace";
  // One model, three points and two series, in that order: group 0 is the bracket, 1 to 3 are the
  // points, 4 and 5 the series.
  kesp::IndexContents index =
      kesp::parse_index(test::read_file(workspace / "index.kidx"), "GPPPSS");
  EXPECT_EQ(kesp::fixed_text_view(index.header.title), "kesp_proc demo");
  EXPECT_EQ(index.header.poi_count, 3u);
  EXPECT_EQ(index.header.sli_count, 2u);
  EXPECT_EQ(index.header.geo_count, 1u);

  // The bracket's triangles cover its surface exactly once: two L-shaped caps of area 4 and
  // sides of perimeter 10 and height 0.5.
  test::DecodedGeometry bracket =
      test::decode_geometry(test::read_file(workspace / "geo/bracket.kgeo"));
  ASSERT_EQ(bracket.indices.size() % 3, 0u);
  double area = 0;
  for (std::size_t t = 0; t < bracket.indices.size(); t += 3) {
    const objl::Vector3& a = bracket.vertices.at(bracket.indices[t]).position;
    const objl::Vector3& b = bracket.vertices.at(bracket.indices[t + 1]).position;
    const objl::Vector3& c = bracket.vertices.at(bracket.indices[t + 2]).position;
    // Half the length of the cross product is a triangle's area. A missing triangle lowers the
    // sum, and a doubled one raises it.
    area += objl::math::MagnitudeV3(objl::math::CrossV3(b - a, c - a)) / 2;
  }
  // Two caps of 4 and sides of 10 * 0.5 make 13.
  EXPECT_NEAR(area, 2 * 4 + 10 * 0.5, 1e-5);

  int compared = 0;
  fs::path source = dir / "examples/series/wake";
  for (const kesp::variable_info& component : index.groups[4].components) {
    // The boundary folder is compared again for each component, which the expected count allows
    // for: 3 components, 2 folders each, 5 slices make 30.
    for (std::string folder :
         {std::string(kesp::fixed_text_view(component.name)), std::string("boundary")}) {
      for (const kesp::slice_info& slice : index.groups[4].slices) {
        std::string name(kesp::fixed_text_view(slice.name));
        EXPECT_EQ(test::read_file(workspace / "sli/wake" / folder / name),
                  test::read_file(source / folder / name));
        ++compared;
      }
    }
  }
  // Guards against loops that ran over empty lists and so compared nothing.
  EXPECT_EQ(compared, 3 * 2 * 5);
  EXPECT_FALSE(fs::exists(workspace / "sli/live"));

  // The inspector must accept the same workspace, as a second check beside the reads above.
  test::RunResult verify = test::run_kesp_inspect(dir.path(), {"--verify", "build/demo_workspace"});
  EXPECT_EQ(verify.status, 0) << verify.out;
}

}  // namespace
