#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The rules of the OBJ format as this loader reads it, each in one place: where a file is cut into
// meshes and how those meshes are named, which elements a face corner names, how an index selects
// an element, and how a triangle's corners are written. The one-pass reader (obj_parser.h), the
// chunk reader and the chunk joins apply these and nothing of their own; how a face polygon is
// split into triangles, the four-corner step included, is objl/triangulate.h.
namespace objl::rules {

// Where the accumulated mesh is cut. A mesh is emitted only when it has both vertices and
// indices (`has_mesh`); otherwise its vertices stay with the faces that follow.
class MeshCuts {
 public:
  // An object or group line. The first one of the file only names the faces read so far, so it
  // never closes a mesh; every later one closes the accumulated mesh.
  bool boundary_closes(bool has_mesh) {
    if (!group_started_) {
      group_started_ = true;
      return false;
    }
    return has_mesh;
  }

  // A "usemtl" line, and the end of the file, close the accumulated mesh whenever it has one.
  static bool usemtl_closes(bool has_mesh) { return has_mesh; }
  static bool end_closes(bool has_mesh) { return has_mesh; }

  // An object, group (`usemtl` false) or usemtl line.
  bool closes(bool usemtl, bool has_mesh) {
    return usemtl ? usemtl_closes(has_mesh) : boundary_closes(has_mesh);
  }

 private:
  bool group_started_ = false;
};

// The name the meshes after an object or group line get: the line's tail, except that a line
// that is no plain "o" or "g" line (`named` false: its first character is "g", as in "gear") gives
// "unnamed" unless it closed a mesh.
inline std::string next_mesh_name(bool named, bool closed, std::string_view tail) {
  return named || closed ? std::string(tail) : std::string("unnamed");
}

// The name of a mesh that a "usemtl" line closes: the current name followed by "_2".
inline std::string usemtl_mesh_name(const std::string& name) {
  return name + "_2";
}

// What a face corner names, by the number of its "/"-separated parts: "v" (1), "v/vt" (2), "v//vn"
// (3, second part empty), "v/vt/vn" (3). A corner of no part or of more than three adds no vertex.
struct CornerForm {
  bool vertex = false;    // the corner becomes a vertex
  bool texcoord = false;  // its second part names a texture coordinate
  bool normal = false;    // its third part names a normal; a face with a corner without one lacks
                          // normals and gets a generated one
};

inline CornerForm corner_form(int parts, bool second_part_empty) {
  if (parts < 1 || parts > 3) return {};
  return {true, parts == 2 || (parts == 3 && !second_part_empty), parts == 3};
}

// A statement of geometry other than a face, by its first token: a line ("l"), points ("p"), or
// a free-form curve or surface ("curv", "curv2", "surf"). No mesh holds one: a model is its faces.
inline bool unstored_element(std::string_view token) {
  return token == "l" || token == "p" || token == "curv" || token == "curv2" || token == "surf";
}

// What a file holds that no mesh can store, so that a reader can tell of it: each kind counted,
// with the line of the first one (0 when there is none). A corner that is empty (a blank before
// a CR LF line end) is no loss and is not counted.
struct Unstored {
  uint64_t corners = 0;   // corners of more than three "/"-separated parts: they name no vertex
  uint64_t faces = 0;     // faces left with fewer than three vertices: they make no triangle
  uint64_t elements = 0;  // unstored_element statements
  uint64_t colours = 0;   // positions with a vertex colour (syntax::is_vertex_colour)
  uint64_t corner_line = 0, face_line = 0, element_line = 0, colour_line = 0;
  std::string corner;   // the first such corner
  std::string element;  // the first such statement's token

  bool any() const { return corners + faces + elements + colours > 0; }
  void corner_at(uint64_t line, std::string_view text) {
    if (corners++ == 0) corner_line = line, corner = text;
  }
  void face_at(uint64_t line) {
    if (faces++ == 0) face_line = line;
  }
  void element_at(uint64_t line, std::string_view token) {
    if (elements++ == 0) element_line = line, element = token;
  }
  void colour_at(uint64_t line) {
    if (colours++ == 0) colour_line = line;
  }
  // Adds what a later part of the file holds, whose lines are numbered from the one after the
  // first `lines_before` of the file.
  void add_after(const Unstored& later, uint64_t lines_before) {
    if (later.corners > 0 && corners == 0)
      corner_line = lines_before + later.corner_line, corner = later.corner;
    if (later.faces > 0 && faces == 0) face_line = lines_before + later.face_line;
    if (later.elements > 0 && elements == 0)
      element_line = lines_before + later.element_line, element = later.element;
    if (later.colours > 0 && colours == 0) colour_line = lines_before + later.colour_line;
    corners += later.corners, faces += later.faces;
    elements += later.elements, colours += later.colours;
  }
};

// The element that OBJ index `n` selects among `count` read so far: 1 is the first, -1 the last.
// False for 0 and for an index outside the elements.
inline bool resolve_index(int64_t n, uint64_t count, uint64_t& position) {
  if (n == 0) return false;
  if (n < 0) {
    if (static_cast<uint64_t>(-n) > count) return false;
    position = count - static_cast<uint64_t>(-n);
    return true;
  }
  if (static_cast<uint64_t>(n) > count) return false;
  position = static_cast<uint64_t>(n) - 1;
  return true;
}

// A triangle of corner numbers as the triangulation emits it: in ascending order, which is a
// rotation of the corners' polygon order and so keeps the polygon's orientation.
constexpr void emit_triangle(unsigned a, unsigned b, unsigned c, unsigned* out) {
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  out[0] = a, out[1] = b, out[2] = c;
}

}  // namespace objl::rules
