#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kesp {

static_assert(std::endian::native == std::endian::little,
              "records are written as in-memory images and must be little-endian");

// A Fixed text field: at most 511 bytes of text, zero-filled after it.
constexpr std::size_t fixed_text_size = 512;
using FixedText = char[fixed_text_size];

// Zeroes the field and copies the text up to its first zero byte, cut to 511 bytes.
void set_fixed_text(FixedText& field, std::string_view text);

// The bytes of a field before its first zero byte.
std::string_view fixed_text_view(const FixedText& field);

// Records of index.kidx. Every one is naturally packed (no member needs more than 4-byte alignment
// and every field sits at a multiple of 4), so the in-memory image is the file image; the asserts
// below pin each layout. Build records value-initialised (`geo_record r{}`) so unused bytes are 0.
struct index_header {
  FixedText title;
  uint32_t geo_count;
  uint32_t poi_count;
  uint32_t sli_count;
};

struct geo_record {
  FixedText id;
  FixedText geometry_path;
  uint32_t visible;
  float r, g, b, a;
};

struct poi_record {
  FixedText id;
  uint32_t visible;
  float x, y, z, r;
};

struct sli_record {
  FixedText id;
  FixedText geometry_path;
  uint32_t visible;
  uint32_t preload_series;
  uint32_t realtime;
  uint32_t component_count;
  uint32_t slice_count;
};

struct variable_info {
  FixedText name;
  int32_t value;
};

struct slice_info {
  FixedText name;
  FixedText value;
};

static_assert(sizeof(index_header) == 524 && offsetof(index_header, geo_count) == 512 &&
              offsetof(index_header, poi_count) == 516 && offsetof(index_header, sli_count) == 520);
static_assert(sizeof(geo_record) == 1044 && offsetof(geo_record, geometry_path) == 512 &&
              offsetof(geo_record, visible) == 1024 && offsetof(geo_record, r) == 1028 &&
              offsetof(geo_record, a) == 1040);
static_assert(sizeof(poi_record) == 532 && offsetof(poi_record, visible) == 512 &&
              offsetof(poi_record, x) == 516 && offsetof(poi_record, r) == 528);
static_assert(sizeof(sli_record) == 1044 && offsetof(sli_record, visible) == 1024 &&
              offsetof(sli_record, preload_series) == 1028 &&
              offsetof(sli_record, realtime) == 1032 &&
              offsetof(sli_record, component_count) == 1036 &&
              offsetof(sli_record, slice_count) == 1040);
static_assert(sizeof(variable_info) == 516 && offsetof(variable_info, value) == 512);
static_assert(sizeof(slice_info) == 1024 && offsetof(slice_info, value) == 512);

// "geo/<id>.kgeo", the workspace-relative geometry path stored in geo and sli records.
void set_geometry_path(FixedText& field, std::string_view id);

}  // namespace kesp
