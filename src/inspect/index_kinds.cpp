#include "inspect/index_kinds.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "workspace/format.h"

namespace kesp {
namespace {

uint32_t word(const char* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// Offsets of the fields that tell the kinds apart. A model and a series record share their first
// three fields; from the fourth word after the visible flag on, a model holds its colour and a
// series its flags and counts.
constexpr std::size_t path_at = offsetof(geo_record, geometry_path);
constexpr std::size_t visible_at = offsetof(geo_record, visible);
constexpr std::size_t preload_at = offsetof(sli_record, preload_series);
constexpr std::size_t realtime_at = offsetof(sli_record, realtime);
constexpr std::size_t components_at = offsetof(sli_record, component_count);
constexpr std::size_t slices_at = offsetof(sli_record, slice_count);
constexpr std::size_t point_visible_at = offsetof(poi_record, visible);
constexpr std::size_t slice_value_at = offsetof(slice_info, value);
static_assert(path_at == offsetof(sli_record, geometry_path) &&
              visible_at == offsetof(sli_record, visible));

bool is_flag(uint32_t value) {
  return value <= 1;
}

// A Fixed text field as the writers leave it: a zero byte within it, only zeros after the text.
bool valid_text(const char* field) {
  const char* zero = static_cast<const char*>(std::memchr(field, 0, fixed_text_size));
  if (!zero) return false;
  for (const char* p = zero; p < field + fixed_text_size; ++p) {
    if (*p != 0) return false;
  }
  return true;
}

// The start of a model or series record: an id and the geometry path formed from it.
bool has_geometry_path(const char* p) {
  if (!valid_text(p) || !valid_text(p + path_at)) return false;
  FixedText expected;
  set_geometry_path(expected, fixed_text_view(*reinterpret_cast<const FixedText*>(p)));
  return std::memcmp(expected, p + path_at, fixed_text_size) == 0 && is_flag(word(p + visible_at));
}

bool is_point(const char* p, std::size_t left) {
  return left >= sizeof(poi_record) && valid_text(p) && is_flag(word(p + point_visible_at));
}

// The size the series group that starts at p announces, or 0 when its flags rule a series out.
uint64_t announced_series_size(const char* p) {
  if (!is_flag(word(p + preload_at)) || !is_flag(word(p + realtime_at))) return 0;
  uint64_t components = word(p + components_at), slices = word(p + slices_at);
  return sizeof(sli_record) + components * sizeof(variable_info) + slices * sizeof(slice_info);
}

// The size of the series group that starts at p, or 0 when the bytes are no series group.
std::size_t series_size(const char* p, std::size_t left) {
  uint64_t size = announced_series_size(p);
  if (size == 0 || size > left) return 0;
  uint64_t components = word(p + components_at), slices = word(p + slices_at);
  const char* q = p + sizeof(sli_record);
  for (uint64_t c = 0; c < components; ++c, q += sizeof(variable_info)) {
    if (!valid_text(q)) return 0;
  }
  for (uint64_t s = 0; s < slices; ++s, q += sizeof(slice_info)) {
    if (!valid_text(q) || !valid_text(q + slice_value_at)) return 0;
  }
  return static_cast<std::size_t>(size);
}

}  // namespace

std::string infer_kinds(std::string_view bytes,
                        const std::function<bool(std::string_view id)>& prefer_series) {
  std::string kinds;
  if (bytes.size() < sizeof(index_header)) {
    throw Error("index is " + std::to_string(bytes.size()) + " bytes, shorter than its " +
                std::to_string(sizeof(index_header)) + "-byte header");
  }
  std::vector<std::size_t> ambiguous;  // positions in `kinds` of records that read both ways
  std::size_t offset = sizeof(index_header);
  while (offset < bytes.size()) {
    const char* p = bytes.data() + offset;
    const std::size_t left = bytes.size() - offset;
    if (left >= sizeof(geo_record) && has_geometry_path(p)) {
      std::size_t series = series_size(p, left);
      bool zero_tail = word(p + preload_at) == 0 && word(p + realtime_at) == 0 &&
                       word(p + components_at) == 0 && word(p + slices_at) == 0;
      if (zero_tail) {
        ambiguous.push_back(kinds.size());
        std::string_view id = fixed_text_view(*reinterpret_cast<const FixedText*>(p));
        kinds += prefer_series(id) ? 'S' : 'G';
        offset += sizeof(geo_record);
      } else if (series != 0) {
        kinds += 'S';
        offset += series;
      } else if (announced_series_size(p) > left && word(p + components_at) < (1u << 24) &&
                 word(p + slices_at) < (1u << 24)) {
        throw Error("index ends inside the series group at offset " + std::to_string(offset) +
                    " (" + std::to_string(announced_series_size(p)) + " bytes announced, " +
                    std::to_string(left) + " left)");
      } else {
        kinds += 'G';
        offset += sizeof(geo_record);
      }
    } else if (is_point(p, left)) {
      kinds += 'P';
      offset += sizeof(poi_record);
    } else if (left < sizeof(poi_record)) {
      throw Error("index ends inside a record at offset " + std::to_string(offset));
    } else {
      throw Error("no record kind fits the bytes at offset " + std::to_string(offset));
    }
  }

  index_header header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.geo_count == 0 && header.poi_count == 0 && header.sli_count == 0) return kinds;
  auto count = [&](char kind) {
    return static_cast<uint64_t>(std::count(kinds.begin(), kinds.end(), kind));
  };
  // Ambiguous records flip between model and series to meet the header's counts.
  uint64_t models = count('G'), series = count('S');
  for (std::size_t i : ambiguous) {
    if (models > header.geo_count && series < header.sli_count && kinds[i] == 'G') {
      kinds[i] = 'S';
      --models, ++series;
    } else if (series > header.sli_count && models < header.geo_count && kinds[i] == 'S') {
      kinds[i] = 'G';
      ++models, --series;
    }
  }
  if (count('G') != header.geo_count || count('P') != header.poi_count ||
      count('S') != header.sli_count) {
    throw Error("header counts " + std::to_string(header.geo_count) + " GEO, " +
                std::to_string(header.poi_count) + " POI, " + std::to_string(header.sli_count) +
                " SLI, but the records hold " + std::to_string(count('G')) + " GEO, " +
                std::to_string(count('P')) + " POI, " + std::to_string(count('S')) + " SLI");
  }
  return kinds;
}

}  // namespace kesp
