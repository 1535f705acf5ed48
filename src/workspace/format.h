#pragma once

// workspace/: the files of a workspace and their writers. The byte layouts (format.h), the index
// writer that counts groups by kind (index.h), the compressed geometry file writer
// (geometry_file.h), the run context handed to every processor (run_context.h), formatted paths
// and directories (paths.h) and checked output files (output_file.h). Reading a workspace back is
// inspect/'s job.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The two file formats of a workspace, as the viewer reads them byte for byte: the records of
// index.kidx and the frame of a compressed geometry file geo/<id>.kgeo. Writers, the workspace
// reader and its reports take every size and offset from here.
namespace kesp {

static_assert(std::endian::native == std::endian::little,
              "records are written as in-memory images and must be little-endian");

// A Fixed text field: at most 511 bytes of text, zero-filled after it.
constexpr std::size_t fixed_text_size = 512;
using FixedText = char[fixed_text_size];

// What a field keeps of a text: up to its first zero byte, at most 511 bytes.
std::string_view fixed_text_kept(std::string_view text);

// Zeroes the field and copies fixed_text_kept(text) into it.
void set_fixed_text(FixedText& field, std::string_view text);

// The bytes of a field before its first zero byte.
std::string_view fixed_text_view(const FixedText& field);

// How set_fixed_text would cut `text`, in the words of a warning that follows the text's name
// ("holds a zero byte; the index keeps the 3 bytes before it", "is 600 bytes long; the index
// keeps its first 511"), or "" when it keeps the whole text.
std::string fixed_text_cut(std::string_view text);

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

// A compressed geometry file: vertex count (uint32), index count (uint32), then the vertex block
// and the index block, each a signed 32-bit size followed by that many bytes of one raw LZ4 block.
namespace geometry_format {

// Bytes of one vertex (eight float32: position, normal, texture coordinate) and of one index.
constexpr uint64_t vertex_size = 32;
constexpr uint64_t index_size = 4;

// The two counts and the vertex block's size stand before the vertex block; the index block's
// size stands between the blocks. A file is frame_size + Cv + Ci bytes.
constexpr uint64_t vertex_block_offset = 12;
constexpr uint64_t frame_size = 16;

// Largest input of one LZ4 block (LZ4_MAX_INPUT_SIZE); a larger array cannot be stored.
constexpr uint64_t lz4_max_input = 0x7E000000;

// A raw LZ4 block expands at most 255 times, plus a few bytes: the most that `block` bytes can
// decompress to.
constexpr uint64_t most_decompressed(uint64_t block) {
  return block * 255 + 16;
}

// The arrays' bytes before compression.
constexpr uint64_t vertex_bytes(uint32_t vertex_count) {
  return uint64_t{vertex_count} * vertex_size;
}
constexpr uint64_t index_bytes(uint32_t index_count) {
  return uint64_t{index_count} * index_size;
}
constexpr uint64_t uncompressed_size(uint32_t vertex_count, uint32_t index_count) {
  return vertex_bytes(vertex_count) + index_bytes(index_count);
}

}  // namespace geometry_format

}  // namespace kesp
