// The preview page and its PNG, rendered by headless Chromium: what the picture shows, what the
// entry list says, and that the page reports no error.
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image.h>
#include <unistd.h>

#include <chrono>

#include "base/error.h"
#include "inspect/export_gltf.h"
#include "preview/page.h"
#include "preview/simplify.h"
#include "preview/snapshot.h"
#include "support/run.h"
#include "support/tools.h"

namespace {

namespace fs = test::fs;
using test::read_file;
using test::write_file;

// Holds 3 bytes per pixel, red, green and blue, row after row with no padding, so `rgb` has 3 *
// width * height bytes; it stays empty when decoding fails.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

Picture decode_png(const std::string& bytes) {
  Picture picture;
  int channels = 0;
  // The last argument asks for three channels whatever the file stores, so the pixel arithmetic
  // below holds for a PNG with alpha too; `channels` only receives the file's own count.
  unsigned char* pixels =
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()),
                            &picture.width, &picture.height, &channels, 3);
  // This is EXPECT rather than ASSERT because gtest's ASSERT macros return without a value, which
  // a function returning a Picture cannot do.
  EXPECT_TRUE(pixels) << "not a PNG";
  if (pixels) {
    picture.rgb.assign(pixels, pixels + 3 * picture.width * picture.height);
    stbi_image_free(pixels);
  }
  return picture;
}

// The share of the middle third of the picture (both ways) that shows the demo bracket's
// colour: a lit grey (0.6, 0.62, 0.65), unlike the dark blue background, the orange points and
// the light blue series.
double bracket_share(const Picture& picture) {
  // Integer division sets the window: for 800 x 500 it covers columns 266 to 532 and rows 166 to
  // 332, which is 267 * 167 = 44,589 pixels.
  int hits = 0, total = 0;
  for (int y = picture.height / 3; y < 2 * picture.height / 3; ++y) {
    for (int x = picture.width / 3; x < 2 * picture.width / 3; ++x, ++total) {
      const unsigned char* p = &picture.rgb[3 * (std::size_t(y) * picture.width + x)];
      const int r = p[0], g = p[1], b = p[2];
      // The test is on differences between channels, so it holds over a range of brightness. The
      // full colour is about (153, 158, 166): b - r is 13 and g - r is 5, and both pass. At half
      // the light they are about 7 and 3 and still pass, while r > 60 drops the dark pixels.
      hits += r > 60 && b - r >= -5 && b - r < 18 && std::abs(g - r) < 12;
    }
  }
  // A picture less than one pixel wide or high has no pixels in the window and gives 0 instead of
  // a division by zero.
  return total ? double(hits) / total : 0;
}

// The demo study packed as a new user does, and its page.
class PreviewPage : public ::testing::Test {
 protected:
  // Works on a copy of the examples, so the source tree is not written to. The order matters: the
  // demo run makes the workspace that the inspection turns into page.html, which `browse` then
  // opens. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    fs::copy(KESP_SOURCE_DIR "/examples", dir_ / "examples", fs::copy_options::recursive);
    fs::create_directories(dir_ / "build");
    ASSERT_EQ(test::run_kesp_proc(dir_ / "examples", {"demo.lua"}).status, 0);
    test::RunResult page = inspect({"--html", "page.html", "build/demo_workspace"});
    ASSERT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.err, "");
  }

  test::RunResult inspect(const std::vector<std::string>& args,
                          const test::RunOptions& options = {}) {
    return test::run_kesp_inspect(dir_.path(), args, options);
  }

  // Runs the browser on the page with `query`; `what` is "--screenshot=FILE" or "--dump-dom".
  test::RunResult browse(const std::string& what, const std::string& query) {
    // The profile lives in the test's own directory, so tests running at once do not share one.
    // SwiftShader draws WebGL in software, so no GPU is needed. The virtual time budget lets the
    // page's timers and loading run on before the picture or DOM is taken. Logging to stderr is
    // what puts the page's console messages into `err`, where `console_messages` looks for them.
    std::vector<std::string> args = {"--headless",
                                     "--use-gl=swiftshader",
                                     "--enable-unsafe-swiftshader",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + (dir_ / "profile").string(),
                                     "--window-size=800,500",
                                     "--virtual-time-budget=30000",
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     what,
                                     "file://" + (dir_ / "page.html").string() + query};
    // Chromium refuses to start as root with its sandbox on, as happens in many containers.
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    return test::run_tool(test::browser_program(), dir_.path(), args);
  }

  test::TempDir dir_;
};

// Every console message of the page but the driver's notes on read-back speed and the browser's
// own loss and restoring of the WebGL context: on a loaded machine (the suite on many cores) the
// browser's GPU process may drop the context and give it back, which the page rides out.
std::vector<std::string> console_messages(const std::string& log) {
  std::vector<std::string> messages;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto holds = [&](const char* text) { return line.find(text) != std::string::npos; };
    // A line must carry the console mark and none of the four exceptions; the browser's other log
    // output has no such mark and is dropped. The driver text is cut after "Performance", so
    // whatever follows it in the message still matches.
    if (holds(":CONSOLE") && !holds("GL Driver Message (OpenGL, Performance") &&
        !holds("CONTEXT_LOST_WEBGL") && !holds("THREE.WebGLRenderer: Context Lost.") &&
        !holds("THREE.WebGLRenderer: Context Restored.")) {
      messages.push_back(line);
    }
  }
  return messages;
}

// The second case is the control for the first: with the bracket hidden the grey must vanish,
// which shows that the share measured comes from the bracket and not from the background or
// another entry.
TEST_F(PreviewPage, ShowsTheModelInItsColourUntilItsEntryIsHidden) {
  REQUIRE_TOOL(test::browser_program(), "chromium");
  struct Case {
    const char* query;
    bool bracket_shown;
  };
  for (const Case& c : {Case{"?snapshot", true}, Case{"?snapshot&hide=bracket", false}}) {
    SCOPED_TRACE(c.query);
    // Both cases write the same file. If the second run left the first picture in place, the
    // bracket would still show and the check for its absence would fail.
    test::RunResult run = browse("--screenshot=" + (dir_ / "shot.png").string(), c.query);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(console_messages(run.err), std::vector<std::string>{});
    const Picture picture = decode_png(read_file(dir_ / "shot.png"));
    EXPECT_EQ(picture.width, 800);
    if (c.bracket_shown) {
      // In an 800 x 500 picture this asks for at least 6,689 of the 44,589 pixels; the hidden case
      // allows at most 44 stray ones.
      EXPECT_GT(bracket_share(picture), 0.15);
    } else {
      EXPECT_LT(bracket_share(picture), 0.001);
    }
  }
}

TEST_F(PreviewPage, ListsTheEntriesWithTheirFlagsAndReportsNoError) {
  REQUIRE_TOOL(test::browser_program(), "chromium");
  test::RunResult run = browse("--dump-dom", "?hide=wake");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(console_messages(run.err), std::vector<std::string>{});
  const std::string& dom = run.out;
  EXPECT_NE(dom.find("<body data-state=\"ready\" data-errors=\"0\">"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<h1 id=\"title\">kesp_proc demo</h1>"), std::string::npos);
  // Index order; the stored flags, and the entry hidden by the URL.
  // Each row as "KIND ID VISIBLE COUNT", from its attributes and its cells' text.
  std::vector<std::string> rows;
  // Returns the text after the first `open` at or past `from`, up to the next `close`. With ">"
  // and "</td>" it skips a cell's attributes and gives its content. Both markers are expected to
  // be present.
  const auto between = [](const std::string& text, std::size_t from, const std::string& open,
                          const std::string& close) {
    const std::size_t begin = text.find(open, from) + open.size();
    return text.substr(begin, text.find(close, begin) - begin);
  };
  // The space in "<tr " picks only rows that carry attributes; a plain "<tr>" is not matched.
  for (std::size_t at = dom.find("<tr "); at != std::string::npos; at = dom.find("<tr ", at + 1)) {
    const std::string row = dom.substr(at, dom.find("</tr>", at) - at);
    std::vector<std::string> cells;
    for (std::size_t cell = row.find("<td"); cell != std::string::npos;
         cell = row.find("<td", cell + 1)) {
      cells.push_back(between(row, cell, ">", "</td>"));
    }
    // Must stop the test here, since cells[1] and cells[3] are read next.
    ASSERT_EQ(cells.size(), 4u) << row;
    rows.push_back(cells[1] + " " + between(row, 0, "data-id=\"", "\"") + " " +
                   between(row, 0, "data-visible=\"", "\"") + " " + cells[3]);
  }
  // A point has an empty count cell, so its string ends in the space that stands before the count.
  EXPECT_EQ(rows,
            (std::vector<std::string>{"GEO bracket true 20 triangles", "POI inlet true ",
                                      "POI outlet true ", "POI probe_1 false ",
                                      "SLI wake false 6 triangles", "SLI live false 1 triangle"}));
  // Everything is in the page: nothing to fetch.
  const std::string page = read_file(dir_ / "page.html");
  for (const char* fetch : {"<script src", "<link", "<img", "<iframe"}) {
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
  }
}

TEST_F(PreviewPage, PngOfTheThreeQuarterViewOrAClearMessage) {
  REQUIRE_TOOL(test::browser_program(), "chromium");
  test::RunResult run = inspect({"--png", "demo.png", "--size", "640x400", "build/demo_workspace"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Picture picture = decode_png(read_file(dir_ / "demo.png"));
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 400);
  EXPECT_GT(bracket_share(picture), 0.15);

  // With a PATH that holds no browser, the lookup has to fail even on a machine that has Chromium.
  test::RunResult missing = inspect({"--png", "none.png", "build/demo_workspace"},
                                    {.environment = {{"PATH", "/nowhere"}}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "kesp_inspect: a PNG needs headless Chromium, which is not installed (Debian's "
            "package 'chromium': apt-get install chromium)\n");
  EXPECT_FALSE(fs::exists(dir_ / "none.png"));
}

TEST(PreviewSnapshot, APageThatFailsGivesNoPicture) {
  REQUIRE_TOOL(test::browser_program(), "chromium");
  test::TempDir dir;
  // The page reports its failure only through a console line with the "[kesp page error]" prefix.
  // The checks below want the rest of that line straight after the newline, so the prefix must be
  // stripped from the error's text.
  const std::string page =
      "<!DOCTYPE html><html><body><script>"
      "console.log('[kesp page error] the scene cannot be read: bad magic');"
      "</script></body></html>";
  try {
    kesp::snapshot_png(page, (dir / "x.png").string(), 200, 100);
    ADD_FAILURE() << "no error";
  } catch (const kesp::Error& error) {
    EXPECT_NE(std::string(error.what()).find("the page failed in '"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("':\nthe scene cannot be read: bad magic"),
              std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

TEST(PreviewSnapshot, ABrowserThatHangsIsStopped) {
  // A "browser" that never finishes, and a child of it that would outlive it.
  test::TempDir dir;
  // The script starts a child, writes the child's process number to a file beside itself, then
  // blocks. Both sleeps last 300 seconds, far beyond the 30 allowed below, so waiting for either
  // to end would fail the test.
  write_file(dir / "chromium",
             "#!/bin/sh\nsleep 300 &\necho $! > \"$(dirname \"$0\")/child\"\nsleep 300\n");
  fs::permissions(dir / "chromium", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  // Copied into a string because the pointer from getenv may not survive the setenv that follows.
  const std::string saved = old_path ? old_path : "";
  // The fake browser's directory comes first so that it is the one found; the system directories
  // stay because the script itself needs `sleep` and `dirname`.
  setenv("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str(), 1);
  const auto started = std::chrono::steady_clock::now();
  try {
    kesp::snapshot_png("<html></html>", (dir / "x.png").string(), 100, 100, 1);
    ADD_FAILURE() << "no error";
  } catch (const kesp::Error& error) {
    EXPECT_EQ(std::string(error.what()), "'" + (dir / "chromium").string() +
                                             "' did not finish within 1 seconds; it was stopped");
  }
  setenv("PATH", saved.c_str(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  const pid_t child = std::stoi(read_file(dir / "child"));
  // Killing is asynchronous, so the child gets a moment to die before it is looked up.
  usleep(100000);
  // Gone, or dead and waiting to be reaped by whoever adopted it.
  std::string state;
  // Signal 0 sends nothing and only asks whether the process exists, which is also true of one
  // that is dead but not yet reaped. That is why its state is read next.
  if (kill(child, 0) == 0) {
    const std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
    // The line reads like "123 (sleep) Z 1 ...". The name in parentheses may itself hold spaces or
    // parentheses, so the search is for the last ")"; two characters on is the one-letter state.
    state = stat.substr(stat.rfind(')') + 2, 1);
  }
  EXPECT_TRUE(state.empty() || state == "Z") << "the browser's child still runs: " << state;
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

TEST_F(PreviewPage, SaysWhichEntriesWereSimplified) {
  // A 100 x 100 grid of quads, 20,000 triangles, on a budget of 5,000.
  std::string obj;
  for (int y = 0; y <= 100; ++y) {
    for (int x = 0; x <= 100; ++x)
      obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
  }
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      // OBJ indices start at 1 and a row has 101 points. The first quad is 1, 2, 103, 102; the
      // last has a = 99 * 101 + 99 + 1 = 10,099, and its far corner a + 102 = 10,201 is the last
      // vertex, 101 * 101.
      const int a = y * 101 + x + 1;
      obj += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " +
             std::to_string(a + 102) + " " + std::to_string(a + 101) + "\n";
    }
  }
  write_file(dir_ / "grid.obj", obj);
  ASSERT_EQ(test::run_script(dir_.path(),
                             "kesp_workspace('big', 'big')\n"
                             "kesp_push({{id = 'grid', visible = true, "
                             "path = 'grid.obj', r = 1, g = 1, b = 1, a = 1}}, "
                             "'GEO')\n")
                .status,
            0);
  test::RunResult run = inspect({"--html", "page.html", "--max-triangles", "5000", "big"});
  ASSERT_EQ(run.status, 0);
  const std::string said = "kesp_inspect: geo/grid.kgeo simplified from 20000 to ";
  // rfind from position 0 can only match at the start, so this is a prefix test. It must hold
  // before the number is cut out after the prefix.
  ASSERT_EQ(run.err.rfind(said, 0), 0u) << run.err;
  std::size_t digits = 0;
  // `digits` receives how many characters the number took, so the next check can compare
  // everything after it and prove that nothing else was printed.
  const int shown = std::stoi(run.err.substr(said.size()), &digits);
  EXPECT_EQ(run.err.substr(said.size() + digits), " triangles for the page\n");
  EXPECT_LE(shown, 5000);
  // The lower bound catches a simplifier that meets the budget by throwing most of the mesh away.
  EXPECT_GT(shown, 1000);

  // Asked for only now, so the command-line checks above do not depend on a browser.
  REQUIRE_TOOL(test::browser_program(), "chromium");
  test::RunResult dom = browse("--dump-dom", "");
  ASSERT_EQ(dom.status, 0);
  EXPECT_NE(dom.out.find("Simplified for this page: grid: 20,000 \u2192 "), std::string::npos)
      << dom.out;
  EXPECT_NE(dom.out.find("data-errors=\"0\""), std::string::npos);
}

TEST(PreviewSimplify, LargeMeshesComeDownToTheBudgetAndSmallOnesStay) {
  // A 100 x 100 grid (20,000 triangles) and a 4-triangle fan share a budget of 2,004.
  kesp::Scene scene;
  kesp::SceneMesh grid, small;
  grid.file = "geo/grid.kgeo";
  for (int y = 0; y <= 100; ++y) {
    for (int x = 0; x <= 100; ++x) {
      objl::Vertex v;
      v.position = {float(x), float(y), float((x * y) % 7) * 0.1f};
      grid.vertices.push_back(v);
    }
  }
  for (uint32_t y = 0; y < 100; ++y) {
    for (uint32_t x = 0; x < 100; ++x) {
      // Indices start at 0 here, unlike in an OBJ file: the first quad gives the triangles 0, 1,
      // 102 and 0, 102, 101.
      const uint32_t a = y * 101 + x;
      grid.indices.insert(grid.indices.end(), {a, a + 1, a + 102, a, a + 102, a + 101});
    }
  }
  grid.stored_triangles = 20000;
  small.file = "geo/small.kgeo";
  small.vertices.resize(5);
  for (int i = 0; i < 5; ++i)
    small.vertices[i].position = {float(i), float(i * i), 0};
  small.indices = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
  small.stored_triangles = 4;
  // The meshes are copied in, so `grid` and `small` keep their original indices for the
  // comparisons after the scene is simplified in place.
  scene.meshes = {grid, small};

  kesp::simplify_scene(scene, 2004);
  const kesp::SceneMesh& simplified = scene.meshes[0];
  // The fan keeps its 4 triangles, which leaves 2,004 - 4 = 2,000 for the grid.
  EXPECT_LE(simplified.indices.size() / 3, 2000u);
  EXPECT_GT(simplified.indices.size() / 3, 1000u);
  EXPECT_EQ(simplified.stored_triangles, 20000u);
  // Dropping unused vertices renumbers the rest, so an index left from the old numbering could
  // point past the end of the shorter array.
  for (uint32_t index : simplified.indices)
    ASSERT_LT(index, simplified.vertices.size());
  EXPECT_LT(simplified.vertices.size(), 101u * 101u);  // unused vertices are gone
  EXPECT_EQ(scene.meshes[1].indices, small.indices);
  ASSERT_EQ(scene.notes.size(), 1u);
  EXPECT_EQ(scene.notes[0], "geo/grid.kgeo simplified from 20000 to " +
                                std::to_string(simplified.indices.size() / 3) +
                                " triangles for the page");

  // Within the budget nothing changes.
  kesp::Scene within;
  within.meshes = {grid};
  // The budget equals the grid's count exactly, so this also pins the limit as inclusive.
  kesp::simplify_scene(within, 20000);
  EXPECT_EQ(within.meshes[0].indices, grid.indices);
  EXPECT_TRUE(within.notes.empty());
}

TEST(PreviewText, ATitleThatHoldsTheTemplatesMarksIsText) {
  // The template's marks are filled in one pass: a title that holds a mark made the page grow
  // without end ("@TITLE@") or took the scene's place ("@SCENE@").
  kesp::Scene scene;
  scene.title = "@TITLE@ @SCENE@ @VERSION@ @THREE@ <b>";
  const std::string page = kesp::preview_page(scene);
  const std::string shown = "@TITLE@ @SCENE@ @VERSION@ @THREE@ &lt;b&gt;";
  EXPECT_NE(page.find("<title>" + shown + "</title>"), std::string::npos);
  // Encodes the same scene separately to learn the exact text that the page must hold.
  const std::string scene_text = kesp::base64(kesp::gltf_binary(scene));
  const std::size_t at = page.find(scene_text);
  ASSERT_NE(at, std::string::npos);
  // The scene stands once, where the template's mark stood, and the title twice.
  EXPECT_EQ(page.find(scene_text, at + 1), std::string::npos);
  std::size_t titles = 0;
  for (std::size_t p = page.find(shown); p != std::string::npos; p = page.find(shown, p + 1))
    ++titles;
  EXPECT_EQ(titles, 2u);
}

TEST(PreviewText, Base64) {
  // The lengths 0 to 6 cover each remainder by three: one byte left over ends in "==", two in "=",
  // none without padding. The last case gives the 6-bit values 63, 48, 3 and 62, so it reaches
  // both "/" and "+"; its explicit length keeps the zero byte from ending the string.
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {std::string("\xff\x00\xfe", 3), "/wD+"}};
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(kesp::base64(bytes), text) << text;
}

}  // namespace
