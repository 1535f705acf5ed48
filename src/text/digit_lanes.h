#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

namespace kesp::text {

// The numbers that N runs of decimal digits form, as digits_value gives each: run i is the first
// counts[i] bytes of chunks[i] (1 to 8 digits, the first digit in the lowest byte), the bytes
// after it anything. The runs are converted side by side, two to an SSE2 register, where
// digits_value takes three multiplications after one another for each (a quarter of a slice
// text's face line's reading, a fifth of a vertex line's).
template <std::size_t N>
inline void digit_values(const uint64_t (&chunks)[N], const int (&counts)[N], uint32_t (&out)[N]) {
  constexpr std::size_t registers = (N + 1) / 2, groups = (registers + 1) / 2;
  // Each run's digits to the top bytes of its 64-bit lane, the bytes below them zero.
  auto lane = [&](std::size_t i) {
    return i < N ? _mm_cvtsi64_si128(static_cast<long long>(chunks[i] << (8 * (8 - counts[i]))))
                 : _mm_setzero_si128();
  };
  // Pairs of digits in 16-bit lanes: a lane lo + 256 * hi (lo the earlier digit) times
  // 1 + 10 * 256 is lo + 256 * (hi + 10 * lo) within the lane, as 10 * 65536 * hi falls out of it;
  // its high byte is the pair's value. Then pairs of pairs in 32-bit lanes (below 10^4).
  auto quads = [&](std::size_t r) {
    const __m128i digits =
        _mm_and_si128(_mm_unpacklo_epi64(lane(2 * r), lane(2 * r + 1)), _mm_set1_epi8(0x0F));
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(digits, _mm_set1_epi16(0x0A01)), 8);
    return _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100, 1
  };
  // Two registers of quads packed to 16 bits without loss (below 2^15), then the last step to
  // four numbers in 32 bits (below 10^8).
  uint32_t numbers[4 * groups];
  for (std::size_t g = 0; g < groups; ++g) {
    const __m128i second = 2 * g + 1 < registers ? quads(2 * g + 1) : _mm_setzero_si128();
    const __m128i four = _mm_madd_epi16(_mm_packs_epi32(quads(2 * g), second),
                                        _mm_set1_epi32(0x00012710));  // 10^4, 1
    _mm_storeu_si128(reinterpret_cast<__m128i*>(numbers + 4 * g), four);
  }
  std::memcpy(out, numbers, sizeof out);
}

}  // namespace kesp::text
