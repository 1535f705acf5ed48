#include "entries/slice_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace kesp {
namespace {

float slice_number(const slice_info& slice) {
  // The value field always holds a zero byte, so it is a C string.
  volatile double value = std::strtod(slice.value, nullptr);
  return static_cast<float>(value);
}

int compare_numbers(float a, float b) {
  bool a_nan = std::isnan(a), b_nan = std::isnan(b);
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

void sort_slices(std::span<slice_info> slices) {
  // Each number is read once, and the order is found over indices. The 1 KiB records are then put
  // in place along the order's cycles, each moved once through one spare record: a second array
  // for them (tens of megabytes for tens of thousands of slices) took more than the sort itself,
  // its pages fresh from the system (60 ms for 50,000 slices).
  std::vector<float> numbers(slices.size());
  std::transform(slices.begin(), slices.end(), numbers.begin(), slice_number);
  std::vector<std::size_t> order(slices.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int by_number = compare_numbers(numbers[a], numbers[b]);
    if (by_number != 0) return by_number < 0;
    const int by_name = std::strcmp(slices[a].name, slices[b].name);
    return by_name != 0 ? by_name < 0 : a < b;
  });
  // order[i] is the record that goes to place i; a place filled is marked by order[i] = i.
  for (std::size_t first = 0; first < order.size(); ++first) {
    if (order[first] == first) continue;
    const slice_info spare = slices[first];
    std::size_t place = first;
    for (;;) {
      const std::size_t from = order[place];
      order[place] = place;
      if (from == first) {
        slices[place] = spare;
        break;
      }
      slices[place] = slices[from];
      place = from;
    }
  }
}

}  // namespace kesp
