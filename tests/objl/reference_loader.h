#pragma once

#include <string>
#include <vector>

#include "objl/types.h"

namespace reference {

// The OBJ loader written literally from its rules, slowly: a std::string per line, a split per
// field, strtof/strtol for numbers, the cubic ear clipping. The fast loader must give exactly the
// same meshes, lists and errors; differential tests compare the two.
struct Result {
  bool ok = false;
  std::vector<objl::Mesh> meshes;
  std::vector<objl::Vertex> vertices;
  std::vector<unsigned> indices;
  std::string error;  // "<line>: <reason>" for bad content (": <reason>" for the whole file), ""
                      // otherwise
};

Result load(const std::string& path);

// The plain ear clipping: a corner is an ear when no corner of the polygon lies inside its
// triangle (convex or not), the last four always split along w1-w3, and a polygon where no ear is
// found keeps the triangles found so far. Tested against the working list of input indices, with
// no acceleration; the containment test also asks that a corner lie within a tolerance of the
// candidate's plane. This is the rule the triangulation mends: wherever its triangles lie inside
// the polygon and cover it, the triangulation must give the same ones.
void triangulate_plain(std::vector<unsigned>& out, const std::vector<objl::Vertex>& polygon);

// The triangulation's own rule, tested the plain way: a corner is an ear when it is convex (with
// respect to the polygon's Newell normal) and no corner of the polygon lies in the closed prism
// over its triangle; the four-corner step and the finishing of a polygon without ears are the
// triangulation's own (objl::triangulation). The fast triangulation must give exactly this.
void triangulate(std::vector<unsigned>& out, const std::vector<objl::Vertex>& polygon);

}  // namespace reference
