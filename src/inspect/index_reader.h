#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "workspace/format.h"

namespace kesp {

// One record group of an index: the record of its kind (only that one may be read), and a
// series' lists. The records share their room, as a group holds one: an index of a million points
// was 2.6 GB of groups with a room for each kind.
struct IndexGroup {
  char kind = 0;  // 'G', 'P' or 'S'
  union {
    geo_record geo{};
    poi_record poi;
    sli_record sli;
  };
  std::vector<variable_info> components;
  std::vector<slice_info> slices;

  const FixedText& id() const { return kind == 'G' ? geo.id : kind == 'P' ? poi.id : sli.id; }
  // The geometry path of a model or series record ("geo/<id>.kgeo").
  const FixedText& geometry_path() const {
    return kind == 'G' ? geo.geometry_path : sli.geometry_path;
  }
};

// The text of a fixed text field, as a string.
inline std::string fixed_text(const FixedText& field) {
  return std::string(fixed_text_view(field));
}

struct IndexContents {
  index_header header{};
  std::vector<IndexGroup> groups;
};

// Decodes an index image. Records carry no mark of their kind, so the caller gives the kinds of
// the groups in file order ("PGS"). Throws kesp::Error when the bytes do not hold exactly those
// groups.
IndexContents parse_index(std::string_view bytes, std::string_view kinds);

// The whole content of a file, read into a string of its size. Throws kesp::Error naming the path
// when it cannot be read, the system's words for why as its reason().
std::string read_file_bytes(const std::string& path);

}  // namespace kesp
