/*
 * Orders components by name and slices by the number in their value text. The list sort parses
 * each number into an array, sorts indices against it and hands the permutation to
 * SliceList::reorder, while the slice comparator parses both records at every call. Both share one
 * parse and one comparison, so they agree on numeric order.
 */
#include "entries/slice_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace kesp {
namespace {

// Narrowing can make different texts equal: "16777217" becomes 16777216, so it ties with
// "16777216" and sort_slices goes on to the names.
float number_of(const char* value) {
  volatile double number = std::strtod(value, nullptr);
  return static_cast<float>(number);
}

float slice_number(const slice_info& slice) {
  // The value field always holds a zero byte, so it is a C string.
  return number_of(slice.value);
}

int compare_numbers(float a, float b) {
  bool a_nan = std::isnan(a), b_nan = std::isnan(b);
  // NaN against a number gives 1 - 0 = 1, so it goes last; two NaNs give 0.
  if (a_nan || b_nan) return static_cast<int>(a_nan) - static_cast<int>(b_nan);
  return (a > b) - (a < b);
}

}  // namespace

int sort_variable_info_cmp(const void* a, const void* b) {
  return std::strcmp(static_cast<const variable_info*>(a)->name,
                     static_cast<const variable_info*>(b)->name);
}

int sort_slice_info_cmp(const void* a, const void* b) {
  return compare_numbers(slice_number(*static_cast<const slice_info*>(a)),
                         slice_number(*static_cast<const slice_info*>(b)));
}

void sort_components(std::vector<variable_info>& components) {
  std::stable_sort(components.begin(), components.end(),
                   [](const variable_info& a, const variable_info& b) {
                     return sort_variable_info_cmp(&a, &b) < 0;
                   });
}

void sort_slices(SliceList& slices) {
  // Each number is read once, and the order is found over indices.
  std::vector<float> numbers(slices.size());
  for (std::size_t s = 0; s < slices.size(); ++s)
    numbers[s] = number_of(slices.value(s));
  std::vector<std::size_t> order(slices.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int by_number = compare_numbers(numbers[a], numbers[b]);
    if (by_number != 0) return by_number < 0;
    const int by_name = std::strcmp(slices.name(a), slices.name(b));
    // std::sort is not stable, so the index keeps full duplicates in the order they were added.
    return by_name != 0 ? by_name < 0 : a < b;
  });
  slices.reorder(order);
}

}  // namespace kesp
