/*
 * Keeps texts end to end in one string and finds them by offset, not pointer, so growing the
 * string leaves earlier slices valid and reordering moves no text.
 */
#include "entries/slice_list.h"

namespace kesp {

void SliceList::add(std::string_view name, std::string_view value) {
  name = fixed_text_kept(name);
  value = fixed_text_kept(value);
  const std::size_t at = text_.size();
  text_.append(name).push_back('\0');
  text_.append(value).push_back('\0');
  // A two-byte name at 10 puts its value at 13.
  slices_.push_back({at, at + name.size() + 1});
}

void SliceList::record(std::size_t s, slice_info& out) const {
  set_fixed_text(out.name, name_view(s));
  set_fixed_text(out.value, value(s));
}

void SliceList::reorder(const std::vector<std::size_t>& order) {
  std::vector<Slice> ordered;
  ordered.reserve(slices_.size());
  for (std::size_t from : order)
    ordered.push_back(slices_[from]);
  slices_.swap(ordered);
}

}  // namespace kesp
