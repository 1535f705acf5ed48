#pragma once

#include <vector>

#include "entries/slice_list.h"
#include "workspace/format.h"

namespace kesp {

// qsort comparator of two variable_info records: strcmp of their names (bytes as unsigned).
int sort_variable_info_cmp(const void* a, const void* b);

// qsort comparator of two slice_info records by the number in their value text, read as strtod
// reads it (leading white space skipped, longest numeric prefix, 0 without one) and narrowed to
// float. A value that reads as not-a-number sorts after every number, so the order stays a strict
// weak order.
int sort_slice_info_cmp(const void* a, const void* b);

// Sorts components by name (records that compare equal keep their order) and slices by number,
// equal numbers by name (byte order), so that the order never depends on a table's traversal.
void sort_components(std::vector<variable_info>& components);
void sort_slices(SliceList& slices);

}  // namespace kesp
