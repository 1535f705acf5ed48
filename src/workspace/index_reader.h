#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "workspace/records.h"

namespace kesp {

// One record group of an index. Only the records of its kind are meaningful.
struct IndexGroup {
  char kind = 0;  // 'G', 'P' or 'S'
  geo_record geo{};
  poi_record poi{};
  sli_record sli{};
  std::vector<variable_info> components;
  std::vector<slice_info> slices;
};

struct IndexContents {
  index_header header{};
  std::vector<IndexGroup> groups;
};

// Decodes an index image. Records carry no mark of their kind, so the caller gives the kinds of
// the groups in file order ("PGS"). Throws kesp::Error when the bytes do not hold exactly those
// groups.
IndexContents parse_index(std::string_view bytes, std::string_view kinds);

// The whole content of a file. Throws kesp::Error naming the path when it cannot be read.
std::string read_file_bytes(const std::string& path);

}  // namespace kesp
