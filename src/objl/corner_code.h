#pragma once

#include <cstddef>
#include <cstdint>

#include "objl/mesh_rules.h"

// How the chunked reader keeps a face corner until the join: a few bytes in a byte stream rather
// than three 32-bit indices and a form byte (13 bytes). The corners are most of what the reading
// keeps, and its memory is fresh memory, which on the virtual machines this runs on costs far more
// than the encoding: a model of a million triangles keeps 7 MB of corners instead of 39 MB.
//
// A corner is a tag byte, then what the tag does not hold:
//   tag bits 0-1: its form bits (uses_texcoord, uses_normal);
//   bit 2: its texture coordinate index equals its position index;
//   bit 3: its normal index equals its position index;
//   bits 4-7: its position index less the position index of the corner before it in its chunk
//     (0 before the first), zigzagged (0, -1, 1, -2, ... as 0, 1, 2, 3, ...), when below 15; else
//     15, and the zigzagged difference follows as a varint (seven bits a byte, low first, the top
//     bit set on all but the last byte);
// then, each as a zigzagged varint, the texture coordinate index less the position index where it
// is used and differs, and the normal index less the position index likewise.
namespace objl::chunked {

// A corner's form (rules::CornerForm) in two bits: which of its parts name elements.
constexpr uint8_t uses_texcoord = 1, uses_normal = 2;

inline uint8_t form_bits(const rules::CornerForm& form) {
  return static_cast<uint8_t>((form.texcoord ? uses_texcoord : 0) |
                              (form.normal ? uses_normal : 0));
}

// The most bytes one corner takes: the tag and three differences of up to 33 bits.
constexpr std::size_t max_corner_bytes = 1 + 3 * 5;

namespace corner_code {

inline uint64_t zigzag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}

inline int64_t unzigzag(uint64_t u) {
  return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
}

inline uint8_t* put_varint(uint8_t* out, uint64_t v) {
  for (; v >= 0x80; v >>= 7)
    *out++ = static_cast<uint8_t>(v | 0x80);
  *out++ = static_cast<uint8_t>(v);
  return out;
}

inline const uint8_t* get_varint(const uint8_t* in, uint64_t& v) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = *in++;
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) break;
  }
  v = value;
  return in;
}

}  // namespace corner_code

// Writes the corner of form bits `form` and indices `index` (position, texture coordinate,
// normal; unused parts are not written) after one whose position index was `previous`, at
// `out`, which has room for max_corner_bytes; returns where the next corner goes.
inline uint8_t* encode_corner(uint8_t* out, uint8_t form, const int32_t index[3],
                              int32_t previous) {
  using namespace corner_code;
  uint8_t* tag = out++;
  uint8_t bits = form;
  const uint64_t step = zigzag(int64_t{index[0]} - previous);
  if (step < 15) {
    bits = static_cast<uint8_t>(bits | step << 4);
  } else {
    bits |= 0xF0;
    out = put_varint(out, step);
  }
  if (form & uses_texcoord) {
    if (index[1] == index[0]) {
      bits |= 4;
    } else {
      out = put_varint(out, zigzag(int64_t{index[1]} - index[0]));
    }
  }
  if (form & uses_normal) {
    if (index[2] == index[0]) {
      bits |= 8;
    } else {
      out = put_varint(out, zigzag(int64_t{index[2]} - index[0]));
    }
  }
  *tag = bits;
  return out;
}

// Reads the corners of one chunk in order, from the first.
class CornerDecoder {
 public:
  explicit CornerDecoder(const uint8_t* corners) : at_(corners) {}

  // The next corner: returns its form bits and sets its indices (0 for unused parts).
  uint8_t next(int32_t index[3]) {
    using namespace corner_code;
    const uint8_t tag = *at_++;
    uint64_t step = tag >> 4;
    if (step == 15) at_ = get_varint(at_, step);
    const int32_t position = static_cast<int32_t>(previous_ + unzigzag(step));
    index[0] = position;
    index[1] = index[2] = 0;
    if (tag & uses_texcoord) index[1] = tag & 4 ? position : part(position);
    if (tag & uses_normal) index[2] = tag & 8 ? position : part(position);
    previous_ = position;
    return tag & (uses_texcoord | uses_normal);
  }

 private:
  int32_t part(int32_t position) {
    uint64_t difference;
    at_ = corner_code::get_varint(at_, difference);
    return static_cast<int32_t>(position + corner_code::unzigzag(difference));
  }

  const uint8_t* at_;
  int64_t previous_ = 0;
};

}  // namespace objl::chunked
