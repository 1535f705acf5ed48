#include "entries/slice_geometry.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "base/error.h"
#include "support/run.h"
#include "workspace/manifest.h"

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
  // What the rules read in part is counted, with the first line: "v 1.5", "f 3 2 1 4"; and the
  // lines passed over: "vn", "vt", "vx" and "v" alone (not the comment).
  EXPECT_EQ(kesp::note_texts(g.notes),
            (std::vector<std::string>{
                "1 vertex line of fewer than three numbers (line 3): the missing coordinates are "
                "read as 0",
                "1 face of more than three vertices (line 9): only its first three make its "
                "triangle",
                "4 lines that are neither vertex nor face lines ('vn' on line 5): they are passed "
                "over (a vertex line is 'v x y z', a face line 'f a b c')"}));
}

// A text of another format reads as no geometry, and says so: an ASCII STL's "vertex" lines are
// no vertex lines. The token quoted is cut at 32 bytes (a binary file's line may be long).
TEST(SliceGeometryText, ATextOfAnotherFormatIsToldAsLinesPassedOver) {
  const kesp::SliceGeometry stl = kesp::parse_slice_geometry(
      "solid part\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
      "   vertex 0 1 0\n  endloop\n endfacet\nendsolid part\n",
      "g.txt");
  EXPECT_EQ(stl.vertices.size(), 0u);
  EXPECT_EQ(kesp::note_texts(stl.notes),
            std::vector<std::string>{
                "9 lines that are neither vertex nor face lines ('solid' on line 1): they are "
                "passed over (a vertex line is 'v x y z', a face line 'f a b c')"});
  const kesp::SliceGeometry binary = kesp::parse_slice_geometry(
      "# made by a solver\n\r\n" + std::string(100, '\x01') + "\nv 0 0 0\n", "g.txt");
  std::string quoted;
  for (int k = 0; k < 32; ++k)
    quoted += "\\x01";
  EXPECT_EQ(kesp::note_texts(binary.notes),
            std::vector<std::string>{"1 line that is neither a vertex nor a face line ('" + quoted +
                                     "' on line 3): it is passed over (a vertex line is 'v x y "
                                     "z', a face line 'f a b c')"});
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

// A text of every kind of line, `size` bytes or a little more: lines with and without
// indentation, tabs, CR LF ends, blank and comment lines, lookalikes ("vn", "fx", "v" alone), long
// lines, plain numbers of one to nine digits with one blank or more (vertex numbers with leading
// zeros too), lines with a blank or a fourth number after the third, and a last line without its
// line end.
std::string mixed_text(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  std::string text;
  std::size_t vertices = 0;
  while (text.size() < size) {
    const char* const indents[] = {"", "", "", " ", "\t", "  \t "};
    const std::string indent = indents[random() % 6];
    switch (random() % 12) {
      case 0:
        text += indent + "# " + std::string(random() % 90, 'c') + "\n";
        break;
      case 1:
        text += indent + (random() % 3 ? "\n" : "\r\n");
        break;
      case 2:
        text += indent + "vn 0 0 1\n" + indent + "fx 1 2 3\n" + indent + "v\n";
        break;
      case 3:
      case 4:
        if (vertices >= 3) {
          const char* const gaps[] = {" ", " ", " ", "  ", "\t"};
          const char* const ends[] = {"\n", "\n", "\n", "\r\n", " \n", " 4\n"};
          // Vertex numbers, some with leading zeros: from one to nine digits.
          auto number = [&] {
            std::string digits = std::to_string(1 + random() % vertices);
            if (random() % 4 == 0) {
              const std::size_t width = 1 + random() % 9;
              if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
            }
            return digits;
          };
          text += indent + (random() % 2 ? "f " : "f\t") + number();
          text += gaps[random() % 5] + number() + " " + number() + ends[random() % 6];
          break;
        }
        [[fallthrough]];
      default:
        if (random() % 2) {
          // Plain numbers: from one to nine digits, signed or not, with a single blank or more.
          text += indent + (random() % 4 ? "v " : "v\t");
          for (int k = 0; k < 3; ++k) {
            const int digits = 1 + static_cast<int>(random() % 9);
            std::string number = std::to_string(random() % 1000000000).substr(0, digits);
            if (random() % 3 == 0) number.insert(1 + random() % number.size(), ".");
            text += (random() % 4 == 0 ? "-" : "") + number +
                    (k < 2 ? (random() % 6 ? " " : "  ") : "");
          }
          const char* const ends[] = {"\n", "\n", "\n", " \n", "\r\n", " 5\n"};
          text += ends[random() % 6];
        } else {
          text += indent + (random() % 4 ? "v " : "v\t") + std::to_string(random() % 100000) + "." +
                  std::to_string(random() % 10000) + " -" + std::to_string(random() % 100) + " " +
                  std::to_string(random() % 7) + "e-1" + (random() % 5 ? "\n" : " \r\n");
        }
        ++vertices;
        break;
    }
  }
  return text + "v 1 2 3";
}

// The plain reading of each line alone with sscanf.
struct PlainGeometry {
  std::vector<objl::Vector3> positions;
  std::vector<uint32_t> indices;
  // Vertex lines of fewer than three numbers and faces of more than three, with the first's line;
  // the lines passed over (not blank, no comment), with the first's line and first token.
  std::size_t short_vertices = 0, short_vertex_line = 0, long_faces = 0, long_face_line = 0;
  std::size_t other_lines = 0, other_line = 0;
  std::string other_token;
};

PlainGeometry read_each_line_alone(const std::string& text) {
  PlainGeometry plain;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    ++number;
    std::size_t stop = text.find('\n', start);
    stop = stop == std::string::npos ? text.size() : stop + 1;
    const std::string line = text.substr(start, stop - start);
    start = stop;
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t')
      ++p;
    if (!p[0] || (p[1] != ' ' && p[1] != '\t') || (p[0] != 'v' && p[0] != 'f')) {
      const bool blank = !p[0] || p[0] == '\n' || (p[0] == '\r' && (!p[1] || p[1] == '\n'));
      if (!blank && p[0] != '#' && plain.other_lines++ == 0) {
        plain.other_line = number;
        std::size_t length = 0;
        while (p[length] && length < 32 && !std::isspace(static_cast<unsigned char>(p[length])))
          ++length;
        plain.other_token.assign(p, length);
      }
      continue;
    }
    if (p[0] == 'v') {
      objl::Vector3 v{0, 0, 0};
      if (std::sscanf(p + 1, " %f %f %f", &v.x, &v.y, &v.z) < 3 && plain.short_vertices++ == 0)
        plain.short_vertex_line = number;
      plain.positions.push_back(v);
    } else if (p[0] == 'f') {
      unsigned a = 0, b = 0, c = 0;
      int used = 0;
      std::sscanf(p + 1, " %u %u %u%n", &a, &b, &c, &used);
      // A fourth number: a blank after the third, then a sign or a digit and a digit.
      const char* rest = p + 1 + used;
      if (used > 0 && std::isspace(static_cast<unsigned char>(*rest))) {
        while (std::isspace(static_cast<unsigned char>(*rest)))
          ++rest;
        if (*rest == '+' || *rest == '-') ++rest;
        if (std::isdigit(static_cast<unsigned char>(*rest)) && plain.long_faces++ == 0)
          plain.long_face_line = number;
      }
      plain.indices.insert(plain.indices.end(), {a - 1, b - 1, c - 1});
    }
  }
  return plain;
}

void expect_geometry(const kesp::SliceGeometry& g, const PlainGeometry& plain,
                     const std::string& what) {
  ASSERT_EQ(g.vertices.size(), plain.positions.size()) << what;
  for (std::size_t k = 0; k < plain.positions.size(); ++k)
    ASSERT_EQ(g.vertices[k].position, plain.positions[k]) << what << ", vertex " << k;
  EXPECT_EQ(std::vector<uint32_t>(g.indices.begin(), g.indices.end()), plain.indices) << what;
  EXPECT_EQ(g.notes.short_vertices, plain.short_vertices) << what;
  EXPECT_EQ(g.notes.short_vertex_line, plain.short_vertex_line) << what;
  EXPECT_EQ(g.notes.long_faces, plain.long_faces) << what;
  EXPECT_EQ(g.notes.long_face_line, plain.long_face_line) << what;
  EXPECT_EQ(g.notes.other_lines, plain.other_lines) << what;
  EXPECT_EQ(g.notes.other_line, plain.other_line) << what;
  EXPECT_EQ(g.notes.other_token, plain.other_token) << what;
}

std::string error_of(const std::string& text, std::size_t block) {
  try {
    kesp::parse_slice_geometry(text, "g.txt", block);
  } catch (const kesp::Error& error) {
    return error.what();
  }
  return "no error";
}

// A text is read in blocks side by side (each block's lines counted sixteen bytes at a time, then
// read into their place): whatever the block size, against the plain reading of each line with
// sscanf, with lines that straddle the blocks and the sixteen-byte steps at every offset and
// lines longer than many blocks; and the same first error, on the same line, however the lines
// fall into blocks.
TEST(SliceGeometryText, TextReadInBlocksReadsAsEachLineAlone) {
  const std::string small = mixed_text(5, 20000);
  const PlainGeometry small_plain = read_each_line_alone(small);
  for (std::size_t block : {1, 2, 3, 16, 17, 100, 4093, 0})
    expect_geometry(kesp::parse_slice_geometry(small, "g.txt", block), small_plain,
                    "block " + std::to_string(block));
  const std::string large = mixed_text(6, std::size_t{3} << 19) + "\n# " + std::string(70000, 'c') +
                            "\nv 4 5 6\n" + std::string(9000, ' ') + "\tv 7 8 9\nf 1 2 3 " +
                            std::string(20000, '7') + "\n";
  const PlainGeometry large_plain = read_each_line_alone(large);
  for (std::size_t block : {4093, 65536, 0})
    expect_geometry(kesp::parse_slice_geometry(large, "g.txt", block), large_plain,
                    "block " + std::to_string(block));

  // The first face without three numbers comes before any face that names a missing vertex, and
  // line numbers count every line before it, in whichever block it lies.
  const std::string lines = "v 0 0 0\n" + std::string(5000, '#') + "\nv 1 1 1\nv 2 2 2\n";
  const std::string outside = lines + "f 1 2 9\n" + lines + "f 1 2 3\n";
  const std::string both = outside + lines + "\tf 1 2\n" + lines;
  const std::string outside_message =
      "g.txt:5: face 'f 1 2 9' names a vertex the text does not have (it has 6, numbered from 1)";
  for (std::size_t block : {1, 7, 64, 4096, 0}) {
    EXPECT_EQ(error_of(outside, block), outside_message) << block;
    EXPECT_EQ(error_of(both, block), "g.txt:15: face needs three vertex numbers") << block;
  }
}

// Vertex lines as programs print them ("%.*f" of every precision, signed, across magnitudes) and
// the shapes beside them that read otherwise or not at all: numbers of nine digits and of ten,
// eight before the point and nine, a point first or last, signs, exponents, several blanks, tabs,
// "\r\n", text after the third number, and lines on both sides of 48 bytes. Each is read as the
// plain reading of the line alone reads it, far from the text's end and at its very end.
TEST(SliceGeometryText, VertexLinesReadAsEachLineAlone) {
  std::mt19937 random(2027);
  const char* const odd[] = {
      "v 1. 2. 3.\n",
      "v .5 -.5 .25\n",
      "v 12345678.9 1 2\n",
      "v 123456789.5 1 2\n",
      "v 123456789 1 2\n",
      "v 12345678 -87654321 1\n",
      "v 0.000000001 1 2\n",
      "v 0.00000001 1 2\n",
      "v 1.5e3 2 3\n",
      "v +1 +2 +3\n",
      "v -0 -0.0 -00.000\n",
      "v 1 2\n",
      "v 1 2 3 4\n",
      "v 1  2 3\n",
      "v 1 2 3 \n",
      "v 1\t2 3\n",
      "v 1 2 3\r\n",
      "v 1-2 3 4\n",
      "v 1.2.3 4 5\n",
      "v - 1 2\n",
      "v 1 2 3x\n",
      "v 0x1p3 1 2\n",
      "v 16777217 16777216.5 16777215.25\n",
      "v 9.99999999 99999.9999 0.999999999\n",
  };
  std::string text = "v 0 0 0\n";
  for (int i = 0; i < 20000; ++i) {
    if (i % 8 == 0) {
      text += odd[random() % std::size(odd)];
      continue;
    }
    text += "v";
    for (int k = 0; k < 3; ++k) {
      const double magnitude = std::pow(10.0, static_cast<int>(random() % 12) - 3);
      const double value =
          std::ldexp(static_cast<double>(random()), -32) * magnitude * (random() % 3 == 0 ? -1 : 1);
      char number[64];
      std::snprintf(number, sizeof number, " %.*f", static_cast<int>(random() % 10), value);
      text += number;
    }
    text += "\n";
  }
  for (const std::string& whole : {text, text + "v 1.25 -2.5 3.75\n"}) {
    const PlainGeometry plain = read_each_line_alone(whole);
    for (std::size_t block : {std::size_t{97}, std::size_t{0}})
      expect_geometry(kesp::parse_slice_geometry(whole, "g.txt", block), plain,
                      "block " + std::to_string(block));
  }
}

// A file is read a block at a time (512 KiB; eight make a piece of its content hash), in chunks,
// through a buffer of each thread's: lines across the chunks' and a block's end, lines longer than
// a block whose last numbers lie blocks away, a block inside one line, and a text of whole pieces
// read as each line alone, with the content hash of the bytes.
TEST(SliceGeometryText, FileReadInBlocksReadsAsEachLineAlone) {
  const std::size_t block = std::size_t{512} << 10, piece = kesp::ContentHash::piece;
  std::string text = mixed_text(7, block - 200);
  text += "\n#" + std::string(block - 12 - text.size(), 'c');
  text += "\nv 1.5 2.5 3.5\nf 1 2" + std::string(2 * block + 10000, ' ') + "3\nv" +
          std::string(block / 2, '\t') + "4 5 6\n";
  text += mixed_text(8, 2 * piece + 5000 - text.size());
  std::string whole = mixed_text(9, 2 * piece - 200);
  whole += "\n#" + std::string(2 * piece - 3 - whole.size(), 'c') + "\n";
  ASSERT_EQ(whole.size(), 2 * piece);
  test::TempDir dir;
  for (const std::string& content : {text, whole}) {
    test::write_file(dir / "g.txt", content);
    uint64_t hash = 0;
    const kesp::SliceGeometry from_file =
        kesp::read_slice_geometry((dir / "g.txt").string(), &hash);
    EXPECT_EQ(hash, kesp::hash_bytes(content.data(), content.size())) << content.size();
    expect_geometry(from_file, read_each_line_alone(content),
                    "file of " + std::to_string(content.size()));
  }
}

// A file that ends before its size (the system's own files say 4096 bytes and hold fewer; a file
// cut short while it is read does the same) is refused, not read as if whole.
TEST(SliceGeometryText, FileEndingBeforeItsSizeIsRefused) {
  const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 4096) {
    GTEST_SKIP() << path << " is not a file of 4096 bytes here";
  }
  try {
    kesp::read_slice_geometry(path);
    ADD_FAILURE() << "a file shorter than its size must be refused";
  } catch (const kesp::Error& error) {
    EXPECT_EQ(std::string(error.what()), "geometry file '" + path + "' changed while it was read");
  }
}

#ifndef __SANITIZE_ADDRESS__
// The child's side of the test below: caps the address space at what is in use and 96 MiB more
// (less than the reservation for a text of 12 MiB, 128 MiB and more; with room for its arrays and
// a file's reading beside the text and its copy, which 64 MiB left now and then), then
// reads `text`, from memory and from the file at `path`, which must give `plain` (and the text's
// content hash), and `outside`, which must fail. Returns the child's exit status: 0 when all held.
// The reading runs on two threads, started, with their heap arenas taken, before the cap is
// measured: the stacks and arenas of as many threads as a large machine has (8 and 64 MiB each,
// fourteen of them on fifteen processors) would not fit in what the cap leaves, nor would a new
// arena, which the C library makes for a thread that finds its own taken, and they are not what is
// tried here.
int capped_read_status(const std::string& text, const PlainGeometry& plain, const std::string& path,
                       const std::string& outside) {
  omp_set_num_threads(2);
  int started = 0;
#pragma omp parallel reduction(+ : started)
  {
    std::free(std::malloc(64));
    started += 1;
  }
  if (started < 1) return 2;
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  const rlim_t cap = pages * 4096 + (rlim_t{96} << 20);
  const struct rlimit limit = {cap, cap};
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
  kesp::PodArray<objl::Vertex> probe;
  if (probe.reserve_address_space(text.size() / 3)) return 4;
  auto same = [&](const kesp::SliceGeometry& geometry) {
    bool equal = geometry.vertices.size() == plain.positions.size() &&
                 std::equal(plain.indices.begin(), plain.indices.end(), geometry.indices.begin(),
                            geometry.indices.end());
    for (std::size_t k = 0; equal && k < plain.positions.size(); ++k)
      equal = geometry.vertices[k].position == plain.positions[k];
    return equal;
  };
  if (!same(kesp::parse_slice_geometry(text, "g.txt"))) return 5;
  uint64_t hash = 0;
  if (!same(kesp::read_slice_geometry(path, &hash))) return 6;
  if (hash != kesp::hash_bytes(text.data(), text.size())) return 7;
  try {
    kesp::parse_slice_geometry(outside, "g.txt");
  } catch (const kesp::Error& error) {
    std::fputs(error.what(), stderr);
    return 0;
  }
  return 8;
}

#endif

// Where the system will not reserve address space for as many lines as the text could hold (a
// cap on the process's address space, or memory that is never promised ahead), the lines are
// counted first and the arrays made at their exact size: the same vertices and faces, from
// memory and from a file (with its content hash), and the same error. (Under the address checker,
// whose shadow memory fills any such cap, this cannot be tried.)
TEST(SliceGeometryText, TextReadWithoutSpareAddressSpaceReadsTheSame) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address checker needs the address space this test caps";
#else
  const std::string text = mixed_text(10, std::size_t{12} << 20);
  const PlainGeometry plain = read_each_line_alone(text);
  const std::string outside = text + "\nf 1 2 99999999\n";
  test::TempDir dir;
  test::write_file(dir / "g.txt", text);
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the worker threads too
  // The child runs this body again, with a directory of its own, and ends by std::exit, which
  // runs no destructor: it removes its directory itself.
  EXPECT_EXIT(
      {
        const int status = capped_read_status(text, plain, (dir / "g.txt").string(), outside);
        std::error_code ignored;
        std::filesystem::remove_all(dir.path(), ignored);
        std::exit(status);
      },
      ::testing::ExitedWithCode(0), "names a vertex the text does not have");
#endif
}

}  // namespace
