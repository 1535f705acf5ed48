/*
 * Cuts the given blocks into parts of at most part_size, then calls madvise once per part, in an
 * OpenMP loop that goes parallel only for a large enough total and more than one thread.
 */
#include "memory/give_back.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <vector>

#include "memory/populate.h"

namespace kesp {
namespace {

constexpr std::size_t part_size = std::size_t{8} << 20;
constexpr std::size_t side_by_side_from = std::size_t{16} << 20;

}  // namespace

void give_back_side_by_side(std::initializer_list<MappedBytes> blocks) {
  // The parts, each within one block and starting at a page boundary (a mapping starts at one).
  std::vector<MappedBytes> parts;
  std::size_t total = 0;
  for (const MappedBytes& block : blocks) {
    total += block.size;
    // A 20 MiB block gives parts of 8, 8 and 4 MiB; a block of size 0 gives none.
    for (std::size_t from = 0; from < block.size; from += part_size)
      parts.push_back(
          {static_cast<char*>(block.data) + from, std::min(part_size, block.size - from)});
  }
  const int count = static_cast<int>(parts.size());
  // Kept at 1 or more because num_threads needs a positive value, even with no parts.
  const int threads = std::max(1, std::min(count, omp_get_max_threads()));
#pragma omp parallel for schedule(static, 1) \
    num_threads(threads) if (total >= side_by_side_from && threads > 1)
  for (int k = 0; k < count; ++k)
    madvise(parts[static_cast<std::size_t>(k)].data,
            map_size(parts[static_cast<std::size_t>(k)].size), MADV_DONTNEED);
}

}  // namespace kesp
