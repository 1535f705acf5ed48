#include "entries/slice_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "memory/pod_array.h"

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
  // Each number is read once; the 1 KiB records are moved once, after the order is known, through
  // an array on huge pages (tens of thousands of slices are tens of megabytes).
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
  PodArray<slice_info> sorted;
  slice_info* out = sorted.reserve_more(slices.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    out[i] = slices[order[i]];
  if (!slices.empty()) std::memcpy(slices.data(), out, slices.size() * sizeof(slice_info));
}

}  // namespace kesp
