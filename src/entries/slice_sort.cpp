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

void sort_slices(std::vector<slice_info>& slices) {
  // Each number is read once; the 1 KiB records are moved once, after the order is known.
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
  std::vector<slice_info> sorted(slices.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    sorted[i] = slices[order[i]];
  slices.swap(sorted);
}

}  // namespace kesp
