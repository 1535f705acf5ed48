#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "memory/pod_array.h"
#include "objl/types.h"

namespace kesp {

// What a geometry text held that its rules read only in part, each kind with the line of its
// first (0: none): vertex lines of fewer than three numbers (the missing read as 0), face lines of
// more than three (only the first three make the triangle), and the lines passed over, neither
// vertex nor face lines nor blank nor comments ("#"), with the first one's first token ("vn",
// "facet", ...).
struct SliceTextNotes {
  std::size_t short_vertices = 0, short_vertex_line = 0;
  std::size_t long_faces = 0, long_face_line = 0;
  std::size_t other_lines = 0, other_line = 0;
  std::string other_token;

  // Adds the notes of the text that follows, whose lines are numbered from 1 after `lines_before`
  // lines of this one.
  void add_after(SliceTextNotes&& later, std::size_t lines_before);
};

// The triangle geometry of a slice series: one vertex per "v" line (position only; normal and
// texture coordinate 0) and three 0-based indices per "f" line, both in file order.
struct SliceGeometry {
  kesp::PodArray<objl::Vertex> vertices;
  kesp::PodArray<uint32_t> indices;
  SliceTextNotes notes;
};

// The warnings' texts of `notes`, each after "<path> holds ": one a kind, in the order above
// (none: empty).
std::vector<std::string> note_texts(const SliceTextNotes& notes);

// Reads a slice geometry text. A line is a line, whatever its length. A vertex line reads what
// sscanf(" %f %f %f") reads (missing numbers stay 0); a face line what sscanf(" %u %u %u") reads,
// each number minus 1. Throws kesp::Error naming the path when the file cannot be read or is not
// a regular file (a FIFO would block the run, a device never end) or when it changed while it
// was read (it ended before its size, or its lines were not those first counted), and the path
// and line for a face with fewer than three readable numbers or one that names a vertex the text
// does not have (checked against all the vertices of the text: a face may come before its
// vertices). The first face without three numbers is reported before any such face. Sets
// `*text_hash`, when given, to the content hash (ContentHash) of the text read.
SliceGeometry read_slice_geometry(const std::string& path, uint64_t* text_hash = nullptr);

// The same over text already in memory; `path` is used in messages only. The text is read in
// blocks of `block` bytes (0: the size a file is read in, 512 KiB), side by side on the worker
// threads when there are several: each block's lines (those that start in it) are counted, then,
// once the blocks before it are counted, read into their place. Face lines name vertices by their
// number in the whole text, so they are checked once all are read.
SliceGeometry parse_slice_geometry(std::string_view text, const std::string& path,
                                   std::size_t block = 0);

// sscanf(text, " %f %f %f", &out[0], &out[1], &out[2]) over the C string that starts at `begin`
// and ends at `end` or its first zero byte: stores what converts and returns how many did.
int scan_three_floats(const char* begin, const char* end, float out[3]);

// The same for sscanf(text, " %u %u %u", ...).
int scan_three_unsigned(const char* begin, const char* end, uint32_t out[3]);

}  // namespace kesp
