#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/format.h"

namespace kesp {

// The slices of a series: each one's name and value text, packed in one block of text. The index
// stores a slice as a record of 1 KiB (two fixed texts of 512 bytes), and a series of 50,000
// slices held as records was 51 MB of fresh memory; here it is about what its texts are, and the
// records are made from it only as they are written.
class SliceList {
 public:
  // Adds a slice. Each text is kept as its fixed text in the record holds it (fixed_text_kept).
  void add(std::string_view name, std::string_view value);

  std::size_t size() const { return slices_.size(); }
  // Slice s's texts, as zero-terminated strings.
  const char* name(std::size_t s) const { return text_.data() + slices_[s].name; }
  const char* value(std::size_t s) const { return text_.data() + slices_[s].value; }
  std::string_view name_view(std::size_t s) const {
    return {name(s), slices_[s].value - slices_[s].name - 1};
  }
  // Slice s's index record.
  void record(std::size_t s, slice_info& out) const;

  // Puts the slices in a new order: order[i] is the slice that goes to place i (a permutation).
  void reorder(const std::vector<std::size_t>& order);

 private:
  // Where a slice's texts begin in text_: its name, then its value, each with its zero byte.
  struct Slice {
    std::size_t name, value;
  };
  std::string text_;
  std::vector<Slice> slices_;
};

}  // namespace kesp
