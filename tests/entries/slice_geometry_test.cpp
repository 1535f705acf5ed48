#include "entries/slice_geometry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/error.h"
#include "support/run.h"

namespace {

// The reader must read exactly what sscanf reads: compare both on the same text, bit for bit.
void expect_floats_like_sscanf(const std::string& text) {
  float expected[3] = {0, 0, 0}, got[3] = {0, 0, 0};
  int expected_count =
      std::sscanf(text.c_str(), " %f %f %f", &expected[0], &expected[1], &expected[2]);
  if (expected_count < 0) expected_count = 0;
  int got_count = kesp::scan_three_floats(text.data(), text.data() + text.size(), got);
  EXPECT_EQ(got_count, expected_count) << "'" << text << "'";
  EXPECT_EQ(std::memcmp(expected, got, sizeof got), 0)
      << "'" << text << "' gives " << got[0] << " " << got[1] << " " << got[2] << ", sscanf "
      << expected[0] << " " << expected[1] << " " << expected[2];
}

void expect_unsigned_like_sscanf(const std::string& text) {
  unsigned expected[3] = {7, 7, 7};
  uint32_t got[3] = {7, 7, 7};
  int expected_count =
      std::sscanf(text.c_str(), " %u %u %u", &expected[0], &expected[1], &expected[2]);
  if (expected_count < 0) expected_count = 0;
  int got_count = kesp::scan_three_unsigned(text.data(), text.data() + text.size(), got);
  EXPECT_EQ(got_count, expected_count) << "'" << text << "'";
  for (int i = 0; i < expected_count; ++i)
    EXPECT_EQ(got[i], expected[i]) << "'" << text << "'";
}

TEST(SliceGeometryScan, FloatsReadLikeSscanf) {
  const char* cases[] = {
      " 1 2 3",
      " 1.5",
      " -1.25 +2 .5",
      " 1. 2.e3 -0",
      "\t1\t2\t3\r\n",
      " 1e3 1E-3 1e+2",
      " 0x1p3 0X.8 0x",
      " inf -INF nan",
      " infinity nan(1)",
      " 1e",
      " 1e+",
      " 1ex 2",
      " +",
      " -",
      " .",
      " -.5e-3",
      " 1,2,3",
      " 1.5.3 4",
      " 3e38 4e38",
      " 1e-38 1e-40 1e-46",
      " 1e400 -1e400",
      " 000000000000000000001.5",
      " 123456789012345678901234567890",
      " 0.1 0.2 0.3 0.4",
      " 1/2/3 4/5/6",
      "",
      "   ",
      " abc 1 2",
      " 1 abc 2",
      " 1.17549435e-38 1.17549421e-38",
      " 3.40282347e38 3.40282357e38",
      " 1\v2\f3",
      " -0.0 +0.0 0e0",
      " 9.999999999999999999e-39",
      " 1.00000005960464477539",
  };
  for (const char* text : cases)
    expect_floats_like_sscanf(text);
  expect_floats_like_sscanf(std::string(" 1 \0 2 3", 8));
  expect_floats_like_sscanf(std::string(" 1.5\0e3 2", 9));
}

TEST(SliceGeometryScan, GeneratedFloatsReadLikeSscanf) {
  std::mt19937 random(12345);
  const std::string alphabet = "0123456789012345678901234567890123456789..eE+-  \txpinfa";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 24);
  for (int i = 0; i < 20000; ++i) {
    std::string text = " ";
    for (int n = length(random); n > 0; --n)
      text += alphabet[pick(random)];
    expect_floats_like_sscanf(text);
  }
  // Well-formed numbers across the whole float range, printed with varying precision.
  std::uniform_int_distribution<uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    uint32_t b = bits(random);
    float value;
    std::memcpy(&value, &b, 4);
    char text[96];
    std::snprintf(text, sizeof text, " %.*g %.9e %a", static_cast<int>(b % 12) + 1, value,
                  static_cast<double>(value) * 1.0000001, value);
    expect_floats_like_sscanf(text);
  }
}

TEST(SliceGeometryScan, UnsignedReadLikeSscanf) {
  const char* cases[] = {
      " 1 2 3",
      " -1 2 3",
      " +4 +5 +6",
      " 4294967295 4294967296 4294967297",
      " 18446744073709551615 18446744073709551616 99999999999999999999999",
      " -4294967297 -18446744073709551615 -18446744073709551616",
      " 1/2/3 4/5/6 7/8/9",
      " 1//1 2//2 3//3",
      " 1 2",
      " 7",
      "",
      " - 1 2 3",
      " +x",
      " 1.5 2 3",
      " 0 0 0",
      " 0x10 2 3",
      "\t1\r\n",
      " 12abc 3 4",
      " 1 2 3 4",
      " 00012 0 1",
  };
  for (const char* text : cases)
    expect_unsigned_like_sscanf(text);
  std::mt19937 random(99);
  const std::string alphabet = "0123456789  +-/x\t";
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::string text = " ";
    for (int n = static_cast<int>(random() % 30); n > 0; --n)
      text += alphabet[pick(random)];
    expect_unsigned_like_sscanf(text);
  }
}

TEST(SliceGeometryText, LinesBecomeVerticesAndTriangles) {
  kesp::SliceGeometry g = kesp::parse_slice_geometry(
      "# comment\n"
      "f 1 2 3\n"  // faces may come before their vertices
      "v 1.5\n"
      "  \tv\t1 2 3\n"
      "vn 1 0 0\n"
      "vt 0 0\n"
      "vx 1 2 3\n"
      "v\n"
      "f 3 2 1 4\n"
      "v 4 5 6\r\n"
      "f\t1 2 3",
      "g.txt");
  ASSERT_EQ(g.vertices.size(), 3u);
  EXPECT_EQ(g.vertices[0].position, (objl::Vector3{1.5f, 0, 0}));
  EXPECT_EQ(g.vertices[1].position, (objl::Vector3{1, 2, 3}));
  EXPECT_EQ(g.vertices[2].position, (objl::Vector3{4, 5, 6}));
  for (const objl::Vertex& v : g.vertices) {
    EXPECT_EQ(v.normal, objl::Vector3{});
    EXPECT_EQ(v.texcoord, objl::Vector2{});
  }
  EXPECT_EQ(std::vector<uint32_t>(g.indices.begin(), g.indices.end()),
            (std::vector<uint32_t>{0, 1, 2, 2, 1, 0, 0, 1, 2}));
}

// A line is a line, whatever its length: the end of a long comment is no vertex line, and the
// lines after it keep their numbers.
TEST(SliceGeometryText, LongLinesAreOneLine) {
  std::string comment(5000, ' ');
  comment.replace(0, 7, "# long ");
  comment.replace(4095, 7, "v 7 7 7");
  const std::string text = comment + "\nv " + std::string(4093, '1') + "\nv 1 2 3" +
                           std::string(6000, ' ') + "junk\nv 0 0 0\nf 1 2 3 " +
                           std::string(5000, '4') + "\nf 1 2\n";
  try {
    kesp::parse_slice_geometry(text, "g.txt");
    ADD_FAILURE() << "the short face on line 6 must be reported";
  } catch (const kesp::Error& error) {
    EXPECT_EQ(std::string(error.what()), "g.txt:6: face needs three vertex numbers");
  }
  kesp::SliceGeometry g =
      kesp::parse_slice_geometry(text.substr(0, text.rfind("f 1 2\n")), "g.txt");
  ASSERT_EQ(g.vertices.size(), 3u);
  EXPECT_TRUE(std::isinf(g.vertices[0].position.x));
  EXPECT_EQ(g.vertices[1].position, (objl::Vector3{1, 2, 3}));
  EXPECT_EQ(std::vector<uint32_t>(g.indices.begin(), g.indices.end()),
            (std::vector<uint32_t>{0, 1, 2}));
}

// A face that names a vertex the text does not have is an error naming the file and the line,
// checked once all vertices are read.
TEST(SliceGeometryText, FacesMustNameVerticesOfTheText) {
  const char* cases[] = {"f 1 2 4", "f 0 1 2", "f 1 2 -1", "f\t3 2 99999999999"};
  for (const char* face : cases) {
    try {
      kesp::parse_slice_geometry(
          std::string("f 3 2 1\nv 0 0 0\n") + face + "\r\nv 1 0 0\nv 0 1 0\n", "series/g.txt");
      ADD_FAILURE() << face;
    } catch (const kesp::Error& error) {
      EXPECT_EQ(std::string(error.what()),
                "series/g.txt:3: face '" +
                    std::string(face).replace(1, 1, face[1] == '\t' ? "\\t" : " ") +
                    "' names a vertex the text does not have (it has 3, numbered from 1)");
    }
  }
}

TEST(SliceGeometryText, FaceWithoutThreeNumbersNamesFileAndLine) {
  const char* cases[] = {"f 1 2\n", "f 1/1/1 2/2/2 3/3/3\n", "f \n", "f a b c\n"};
  for (const char* face : cases) {
    try {
      kesp::parse_slice_geometry(std::string("v 0 0 0\n\n") + face, "series/g.txt");
      ADD_FAILURE() << face;
    } catch (const kesp::Error& error) {
      EXPECT_EQ(std::string(error.what()), "series/g.txt:3: face needs three vertex numbers");
    }
  }
}

TEST(SliceGeometryText, LetterWithoutBlankIsNoFaceLine) {
  EXPECT_TRUE(kesp::parse_slice_geometry("f\nfx 1 2 3\n", "g.txt").indices.empty());
}

TEST(SliceGeometryText, FilesThatCannotBeReadAreNamed) {
  test::TempDir dir;
  EXPECT_THROW(
      {
        try {
          kesp::read_slice_geometry((dir / "missing.txt").string());
        } catch (const kesp::Error& error) {
          EXPECT_EQ(std::string(error.what()), "geometry file '" + (dir / "missing.txt").string() +
                                                   "' cannot be opened: No such file or directory");
          throw;
        }
      },
      kesp::Error);
  // Anything but a regular file is refused at once: a FIFO would block, a device never end.
  ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
  for (const std::string& path :
       {dir.path().string(), (dir / "fifo.txt").string(), std::string("/dev/zero")}) {
    try {
      kesp::read_slice_geometry(path);
      ADD_FAILURE() << path;
    } catch (const kesp::Error& error) {
      EXPECT_EQ(std::string(error.what()), "geometry file '" + path + "' is not a regular file");
    }
  }
  test::write_file(dir / "g.txt", "v 1 2 3\nf 1 1 1\n");
  EXPECT_EQ(kesp::read_slice_geometry((dir / "g.txt").string()).indices.size(), 3u);
}

// A large text (read in two halves, its lines counted sixteen bytes at a time) of every kind of
// line, against the plain reading of each line with sscanf: lines with and without indentation,
// tabs, CR LF ends, blank and comment lines, lookalikes ("vn", "fx", "v" alone), long lines, and
// lines that straddle the sixteen-byte blocks and the middle of the text at every offset.
TEST(SliceGeometryText, LargeMixedTextReadsAsEachLineAlone) {
  std::mt19937 random(5);
  std::string text;
  std::size_t vertices = 0;
  while (text.size() < (std::size_t{3} << 19)) {
    const char* const indents[] = {"", "", "", " ", "\t", "  \t "};
    const std::string indent = indents[random() % 6];
    switch (random() % 12) {
      case 0:
        text += indent + "# " + std::string(random() % 90, 'c') + "\n";
        break;
      case 1:
        text += indent + "\n";
        break;
      case 2:
        text += indent + "vn 0 0 1\n" + indent + "fx 1 2 3\n" + indent + "v\n";
        break;
      case 3:
      case 4:
        if (vertices >= 3) {
          text += indent + (random() % 2 ? "f " : "f\t") + std::to_string(1 + random() % vertices) +
                  " " + std::to_string(1 + random() % vertices) + " " +
                  std::to_string(1 + random() % vertices) + (random() % 3 ? "\n" : "\r\n");
          break;
        }
        [[fallthrough]];
      default:
        text += indent + (random() % 4 ? "v " : "v\t") + std::to_string(random() % 1000) + "." +
                std::to_string(random() % 1000) + " -" + std::to_string(random() % 100) + " " +
                std::to_string(random() % 7) + "e-1" + (random() % 5 ? "\n" : " \r\n");
        ++vertices;
        break;
    }
  }
  text += "v 1 2 3";  // the last line without its line end

  std::vector<objl::Vector3> positions;
  std::vector<uint32_t> indices;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t stop = text.find('\n', start);
    stop = stop == std::string::npos ? text.size() : stop + 1;
    const std::string line = text.substr(start, stop - start);
    start = stop;
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t')
      ++p;
    if (!p[0] || (p[1] != ' ' && p[1] != '\t')) continue;
    if (p[0] == 'v') {
      objl::Vector3 v{0, 0, 0};
      std::sscanf(p + 1, " %f %f %f", &v.x, &v.y, &v.z);
      positions.push_back(v);
    } else if (p[0] == 'f') {
      unsigned a, b, c;
      ASSERT_EQ(std::sscanf(p + 1, " %u %u %u", &a, &b, &c), 3) << line;
      indices.insert(indices.end(), {a - 1, b - 1, c - 1});
    }
  }

  test::TempDir dir;
  test::write_file(dir / "g.txt", text);
  const kesp::SliceGeometry g = kesp::read_slice_geometry((dir / "g.txt").string());
  ASSERT_EQ(g.vertices.size(), positions.size());
  for (std::size_t k = 0; k < positions.size(); ++k)
    ASSERT_EQ(g.vertices[k].position, positions[k]) << k;
  EXPECT_EQ(std::vector<uint32_t>(g.indices.begin(), g.indices.end()), indices);
}

}  // namespace
