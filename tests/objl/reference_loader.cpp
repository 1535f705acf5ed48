/*
 * Reads an OBJ file line by line into named meshes and into vertex and index lists for the whole
 * file, and cuts polygons into triangles by scanning for ears from the start after every cut. In
 * load(), number lines fill position, texture and normal lists, face corners are looked up in
 * those lists as read so far, and each face's triangles are shifted from face-local to list-wide
 * indices. Helpers report bad content by throwing a Failure, which load() catches to build the
 * message and drop everything gathered. The two triangulation functions share the containment
 * tests and append to the caller's list.
 */
#include "objl/reference_loader.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "objl/algorithm.h"
#include "objl/face.h"
#include "objl/triangulate.h"
#include "text/escape.h"

namespace reference {
namespace {

using objl::Vector2;
using objl::Vector3;
using objl::Vertex;
using objl::math::CrossV3;
using objl::math::DotV3;

// Thrown by value from the parsing helpers and from load() itself. An empty later_token means the
// catch block has nothing to look for in the rest of the file.
struct Failure {
  std::string reason;
  bool whole_file = false;  // about the file, not a line of it
  // An index past the elements read so far: the first token of their lines ("v", "vt", "vn"),
  // the elements read and the index, for the message to say whether the file holds it further on.
  std::string later_token = {};
  std::size_t read = 0;
  long index = 0;
};

std::string quoted(const std::string& piece) {
  return "'" + kesp::text::escaped(piece) + "'";
}

// strtof converts the longest numeric prefix, so what follows it is checked separately. In the C
// locale "1,5" gives 1 with ",5" left over, which is refused with the decimal comma hint.
float to_float(const std::string& text) {
  char* stop = nullptr;
  errno = 0;
  float value = std::strtof(text.c_str(), &stop);
  if (stop == text.c_str()) throw Failure{quoted(text) + " is not a number"};
  // Overflow sets ERANGE and gives infinity. A literal "inf" gives infinity without ERANGE and is
  // refused further down as not finite; underflow also may set ERANGE but is let through.
  if (std::isinf(value) && errno == ERANGE) {
    throw Failure{quoted(text) + " is out of single-precision range"};
  }
  std::string rest(stop);
  // When only blanks are left, the search gives npos and the erase empties the string, so the
  // carriage return of a CR LF line end is accepted after the last number.
  rest.erase(0, rest.find_first_not_of(" \t\n\v\f\r"));
  if (rest.find_first_not_of(" \t\n\v\f\r") != std::string::npos) {
    throw Failure{quoted(text) + " is not a number: " + quoted(rest) + " follows its number" +
                  (rest[0] == ',' ? " (decimal comma?)" : "")};
  }
  if (!std::isfinite(value)) throw Failure{quoted(text) + " is not a finite number"};
  // Subnormal values become zero with their sign kept: -1e-40 is stored as -0.0f.
  if (std::fpclassify(value) == FP_SUBNORMAL) value = std::copysign(0.0f, value);
  return value;
}

// The blank-separated fields of a v, vt or vn tail, or of a face line's corners.
std::vector<std::string> blank_fields(const std::string& text) {
  std::vector<std::string> out;
  std::string field;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!field.empty()) out.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) out.push_back(field);
  return out;
}

// Turns a 1-based or negative index into a copy of the element, or throws. With 5 elements read, 5
// and -1 both give position 4, while 6 and -6 give positions 5 and -1, which select nothing.
template <typename T>
T element(const std::vector<T>& list, const std::string& token, const std::string& index,
          const std::string& corner, const char* what) {
  const char* reason = nullptr;
  char* stop = nullptr;
  errno = 0;
  long n = std::strtol(index.c_str(), &stop, 10);
  // Where long is wider than int, strtol accepts values beyond the int range without ERANGE, so
  // both limits are tested as well.
  const bool converted = stop != index.c_str() && errno != ERANGE && n <= INT_MAX && n >= INT_MIN;
  if (stop == index.c_str()) {
    reason = "is not a number";
  } else if (errno == ERANGE || n > INT_MAX || n < INT_MIN) {
    reason = "is out of range";
  } else if (n == 0) {
    reason = "is 0 (indices start at 1)";
  } else {
    long position = n < 0 ? static_cast<long>(list.size()) + n : n - 1;
    // Only the carriage return of a CR LF line end may follow the digits.
    const bool clean = std::string(stop).find_first_not_of('\r') == std::string::npos;
    const bool selects = position >= 0 && position < static_cast<long>(list.size());
    if (selects && clean) return list[position];
    // A missing element takes precedence over trailing text: with 5 elements, "9x" is told as
    // selecting nothing and "3x" as going on after its digits.
    reason = !selects ? "selects no element" : "is not a number: it goes on after its digits";
  }
  // The text must end in the closing parenthesis, because load() may insert more words just before
  // its last character.
  Failure failure{"face corner " + quoted(corner) + ": " + what + " index " + quoted(index) + " " +
                  reason + " (" + std::to_string(list.size()) + " read so far)"};
  // Elements read later can satisfy a positive index past the end, but not a negative one, which
  // counts back from this point.
  if (converted && n > static_cast<long>(list.size())) {
    failure.later_token = token, failure.read = list.size(), failure.index = n;
  }
  throw failure;
}

// P in the closed prism over the triangle (prev, cur, next), in single precision.
bool in_prism(const Vector3& p, const Vector3& prev, const Vector3& cur, const Vector3& next) {
  if (p == prev || p == cur || p == next) return false;
  Vector3 next_cur = next - cur, next_prev = next - prev, cur_prev = cur - prev;
  if (!(DotV3(CrossV3(next_cur, p - cur), CrossV3(next_cur, prev - cur)) >= 0)) return false;
  if (!(DotV3(CrossV3(next_prev, p - prev), CrossV3(next_prev, cur - prev)) >= 0)) return false;
  if (!(DotV3(CrossV3(cur_prev, p - prev), CrossV3(cur_prev, next_prev)) >= 0)) return false;
  return true;
}

// Narrows the prism to points near the triangle's plane. The distance is the offset from prev
// projected on the normal and divided by the normal's length, computed in double from
// single-precision input.
bool inside(const Vector3& p, const Vector3& prev, const Vector3& cur, const Vector3& next) {
  if (!in_prism(p, prev, cur, next)) return false;
  Vector3 cur_prev = cur - prev, next_prev = next - prev, next_cur = next - cur;
  Vector3 n = CrossV3(cur_prev, next_prev);
  // Without a usable normal there is no plane to measure from, and the division below would be by
  // zero; whatever passed the prism test then counts as inside.
  if (DotV3(n, n) == 0) return true;
  double nx = n.x, ny = n.y, nz = n.z;
  double distance = std::abs((double{p.x} - prev.x) * nx + (double{p.y} - prev.y) * ny +
                             (double{p.z} - prev.z) * nz) /
                    std::sqrt(nx * nx + ny * ny + nz * nz);
  double edge = std::max({objl::math::MagnitudeV3(cur_prev), objl::math::MagnitudeV3(next_prev),
                          objl::math::MagnitudeV3(next_cur)});
  // The tolerance also grows with the coordinates, since floats are coarser far from the origin. A
  // longest edge of 2 and an extent of 100 allow 0.0002 + 0.0001.
  double extent = std::max({std::abs(p.x), std::abs(p.y), std::abs(p.z), std::abs(prev.x),
                            std::abs(prev.y), std::abs(prev.z)});
  return distance <= 1e-4 * edge + 1e-6 * extent;
}

// Sorting gives every triangle ascending indices whatever corner was cut: (4, 0, 1) is stored as
// 0, 1, 4.
void emit(std::vector<unsigned>& out, unsigned a, unsigned b, unsigned c) {
  unsigned t[3] = {a, b, c};
  std::sort(t, t + 3);
  out.insert(out.end(), t, t + 3);
}

}  // namespace

// w holds the input indices not yet cut, in polygon order. For a convex pentagon, corner 0 is cut
// first as 0, 1, 4, and the remaining 1, 2, 3, 4 go to the four-corner step.
void triangulate(std::vector<unsigned>& out, const std::vector<Vertex>& polygon) {
  using namespace objl::triangulation;
  const std::size_t n = polygon.size();
  if (n < 3) return;
  if (n == 3) {
    out.insert(out.end(), {0, 1, 2});
    return;
  }
  // Taken once from the whole polygon, so that cutting corners doesn't change what counts as
  // convex.
  const Normal normal = newell_normal(polygon);
  std::vector<unsigned> w;
  for (std::size_t i = 0; i < n; ++i)
    w.push_back(static_cast<unsigned>(i));
  for (std::size_t i = 0;;) {
    if (w.size() == 4) {
      unsigned t[6];
      split_four(polygon, w.data(), normal, t);
      out.insert(out.end(), t, t + 6);
      return;
    }
    // A full pass found no ear, and another over the same list would find none either, so the
    // remaining corners are handed over.
    if (i == w.size()) {
      finish_stuck(polygon, normal, w, out);
      return;
    }
    unsigned prev = w[i == 0 ? w.size() - 1 : i - 1], cur = w[i],
             next = w[i + 1 == w.size() ? 0 : i + 1];
    const Vector3& a = polygon[prev].position;
    const Vector3& b = polygon[cur].position;
    const Vector3& c = polygon[next].position;
    // Zero area is accepted, so a corner in a collinear run can be cut. A NaN area fails the
    // comparison and the corner is passed over.
    bool ear = area(a, b, c, normal) >= 0;
    const unsigned corners[3] = {prev, cur, next};
    // The scan covers all input corners, including those already cut from w, and stops at the
    // first that blocks.
    for (unsigned k = 0; k < n && ear; ++k) {
      const Vector3& p = polygon[k].position;
      if (p == a || p == b || p == c) {
        // At a corner's position: blocks only with an edge into the triangle.
        ear = k == prev || k == cur || k == next || !edge_enters(polygon, k, corners, normal);
      } else {
        // Inside as the plain clipping finds it, or in the prism and, seen along the polygon's
        // normal, strictly inside.
        ear = !inside(p, a, b, c) && !(in_prism(p, a, b, c) && strictly_inside(p, a, b, c, normal));
      }
    }
    if (!ear) {
      ++i;
      continue;
    }
    emit(out, prev, cur, next);
    w.erase(w.begin() + static_cast<long>(i));
    // The cut gives both neighbours new triangles, so an earlier corner may now be an ear. Going
    // back to the start also fixes the order of the triangles, which exact comparisons depend on.
    i = 0;
  }
}

// Orientation is not tested here, so a reflex corner can be cut when no other corner lies inside
// its triangle.
void triangulate_plain(std::vector<unsigned>& out, const std::vector<Vertex>& polygon) {
  const std::size_t n = polygon.size();
  if (n < 3) return;
  if (n == 3) {
    out.insert(out.end(), {0, 1, 2});
    return;
  }
  std::vector<unsigned> w;
  for (std::size_t i = 0; i < n; ++i)
    w.push_back(static_cast<unsigned>(i));
  for (std::size_t i = 0; i < w.size();) {
    unsigned prev = w[i == 0 ? w.size() - 1 : i - 1], cur = w[i],
             next = w[i + 1 == w.size() ? 0 : i + 1];
    if (w.size() == 4) {
      // For w = 0, 1, 2, 3 this gives 0, 1, 3 and 1, 2, 3.
      unsigned a[3] = {w[3], w[0], w[1]}, b[3] = {w[3], w[1], w[2]};
      std::sort(a, a + 3);
      std::sort(b, b + 3);
      out.insert(out.end(), a, a + 3);
      out.insert(out.end(), b, b + 3);
      return;
    }
    bool ear = true;
    for (std::size_t k = 0; k < n; ++k) {
      // The triangle's own corners, and others at the same positions, don't block, because the
      // containment test refuses points equal to a corner.
      if (inside(polygon[k].position, polygon[prev].position, polygon[cur].position,
                 polygon[next].position)) {
        ear = false;
      }
    }
    if (!ear) {
      ++i;
      continue;
    }
    unsigned t[3] = {prev, cur, next};
    std::sort(t, t + 3);
    out.insert(out.end(), t, t + 3);
    w.erase(w.begin() + static_cast<long>(i));
    i = 0;
  }
}

Result load(const std::string& path) {
  using objl::algorithm::firstToken;
  using objl::algorithm::split;
  using objl::algorithm::tail;
  Result result;
  // The length test comes first because size() - 4 would wrap around for shorter paths. A wrong
  // extension or an unopened file returns ok false with an empty error.
  if (path.size() < 4 || path.substr(path.size() - 4) != ".obj") return result;
  std::ifstream file(path);
  if (!file) return result;
  std::vector<Vector3> positions, normals;
  std::vector<Vector2> texcoords;
  std::vector<Vertex> current_vertices;
  std::vector<unsigned> current_indices;
  std::string mesh_name, line;
  bool group_started = false;
  std::size_t line_number = 0;
  // Closes the current mesh and empties the per-mesh lists. The whole-file lists in result go on
  // growing, so indices in the two kinds of list drift apart after the first mesh.
  auto emit = [&](const std::string& name) {
    objl::Mesh mesh(current_vertices, current_indices);
    mesh.name = name;
    result.meshes.push_back(mesh);
    current_vertices.clear();
    current_indices.clear();
  };
  try {
    while (std::getline(file, line)) {
      ++line_number;
      if (line_number == 1) {
        // The first line tells the encoding: UTF-16 and UTF-32 text and binary files are refused
        // (the message names the file, no line); a UTF-8 byte-order mark is passed over.
        if (line.starts_with(std::string("\0\0\xFE\xFF", 4)) ||
            line.starts_with(std::string("\xFF\xFE\0\0", 4))) {
          throw Failure{"is UTF-32 text; OBJ files are read as ASCII or UTF-8", true};
        }
        // Must follow the UTF-32 test, since the mark FF FE 00 00 begins with the UTF-16 mark FF
        // FE.
        if (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF")) {
          throw Failure{"is UTF-16 text; OBJ files are read as ASCII or UTF-8", true};
        }
        if (line.find('\0') != std::string::npos) {
          throw Failure{
              "holds NUL bytes in its first line: it is binary, or UTF-16 or UTF-32 "
              "text without a byte-order mark; OBJ files are read as ASCII or UTF-8",
              true};
        }
        if (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
      }
      std::string token = firstToken(line);
      if (token == "o" || token == "g" || (!line.empty() && line[0] == 'g')) {
        bool named = token == "o" || token == "g";
        // The first group line closes no mesh: faces read before it stay in the current lists and
        // end up under a name set later.
        if (!group_started) {
          group_started = true;
          mesh_name = named ? tail(line) : "unnamed";
        } else if (!current_indices.empty() && !current_vertices.empty()) {
          // The gathered faces belong to the group before this line, so they are emitted before
          // the name changes.
          emit(mesh_name);
          mesh_name = tail(line);
        } else {
          mesh_name = named ? tail(line) : "unnamed";
        }
      } else if (token == "v" || token == "vn" || token == "vt") {
        std::vector<std::string> fields = blank_fields(tail(line));
        std::size_t least = token == "vt" ? 1 : 3;
        float values[3] = {0, 0, 0};
        // Fields past the third (second for vt) are neither parsed nor stored. Numbers are
        // converted before the count is checked, so "v x 2" is refused for 'x', not for having too
        // few numbers.
        for (std::size_t k = 0; k < fields.size() && k < (token == "vt" ? 2u : 3u); ++k) {
          values[k] = to_float(fields[k]);
        }
        if (fields.size() < least) {
          throw Failure{"a " + quoted(token) + " line needs " +
                        (least == 1 ? "a number" : "three numbers")};
        }
        if (token == "v") positions.push_back({values[0], values[1], values[2]});
        if (token == "vn") normals.push_back({values[0], values[1], values[2]});
        if (token == "vt") texcoords.push_back({values[0], values[1]});
      } else if (token == "f") {
        std::vector<std::string> corners, parts;
        corners = blank_fields(tail(line));  // corners are separated by spaces or tabs
        std::vector<Vertex> face;
        bool lacks_normals = false;
        for (const std::string& corner : corners) {
          // A corner of blanks and carriage returns only is no corner.
          if (corner.find_first_not_of(" \t\r") == std::string::npos) continue;
          split(corner, parts, "/");
          if (parts.empty() || parts.size() > 3) continue;
          Vertex v;
          v.position = element(positions, "v", parts[0], corner, "position");
          // In "3//7" the middle part is empty: the texture coordinate keeps its default and the
          // third part still names the normal.
          if (parts.size() == 2 || (parts.size() == 3 && !parts[1].empty())) {
            v.texcoord = element(texcoords, "vt", parts[1], corner, "texture coordinate");
          }
          if (parts.size() == 3) {
            v.normal = element(normals, "vn", parts[2], corner, "normal");
          } else {
            lacks_normals = true;
          }
          face.push_back(v);
        }
        // One corner without a normal is enough to replace the normals of the whole face. The
        // cross product isn't scaled to unit length; for corners (0,0,0), (1,0,0), (1,1,0) it is
        // (0,0,-1).
        if (lacks_normals && face.size() >= 3) {
          Vector3 normal =
              CrossV3(face[0].position - face[1].position, face[2].position - face[1].position);
          // First corners without an area: the polygon's own normal, in the same direction.
          if (normal == Vector3{}) normal = objl::polygon_normal(face);
          for (Vertex& v : face)
            v.normal = normal;
        }
        // Vertices go in before the triangles, as the offsets below subtract the face's size from
        // the new list sizes. A face of one or two corners adds vertices but no indices.
        current_vertices.insert(current_vertices.end(), face.begin(), face.end());
        result.vertices.insert(result.vertices.end(), face.begin(), face.end());
        std::vector<unsigned> local;
        triangulate(local, face);
        for (unsigned k : local) {
          // If usemtl has closed a mesh holding one quad, the next quad's local index 1 becomes 1
          // in its own mesh and 5 in the whole-file list.
          current_indices.push_back(static_cast<unsigned>(current_vertices.size() - face.size()) +
                                    k);
          result.indices.push_back(static_cast<unsigned>(result.vertices.size() - face.size()) + k);
        }
      } else if (token == "usemtl") {
        // mesh_name is left unchanged: for group "wall" with faces before and after a usemtl line,
        // the first mesh is "wall_2" and the last "wall".
        if (!current_indices.empty() && !current_vertices.empty()) emit(mesh_name + "_2");
      }
    }
  } catch (Failure& failure) {
    // An index that the file's later lines would meet is told as such.
    if (!failure.later_token.empty()) {
      // Counting goes on from the line after the failing one, by first token alone. With 4 read,
      // index 8 and four more such lines, the total of 8 meets the index and the hint is added.
      // line_number isn't advanced, so the message still names the failing line.
      std::size_t all = failure.read;
      while (std::getline(file, line))
        all += firstToken(line) == failure.later_token;
      if (failure.index <= static_cast<long>(all)) {
        failure.reason.insert(failure.reason.size() - 1,
                              "; the file holds " + std::to_string(all) +
                                  ", the others after this line: elements must come before the "
                                  "faces that name them");
      }
    }
    result.error = (failure.whole_file ? "" : std::to_string(line_number)) + ": " + failure.reason;
    // Meshes and lists filled before the failure are dropped, and ok keeps its initial false.
    result.meshes.clear();
    result.vertices.clear();
    result.indices.clear();
    return result;
  }
  if (!current_indices.empty() && !current_vertices.empty()) emit(mesh_name);
  // The vertex list is filled from faces, so a file with nothing but v lines isn't ok, while a
  // lone two-corner face is enough.
  result.ok = !result.meshes.empty() || !result.vertices.empty() || !result.indices.empty();
  return result;
}

}  // namespace reference
