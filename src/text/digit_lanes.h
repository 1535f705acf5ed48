#pragma once

#include <cstdint>

#include <emmintrin.h>

namespace kesp::text {

// The numbers that three runs of decimal digits form, as digits_value gives each: run i is the
// first counts[i] bytes of chunks[i] (1 to 7 digits, the first digit in the lowest byte), the bytes
// after it anything. The three are converted side by side in the lanes of two SSE2 registers,
// where digits_value takes three multiplications after one another for each (for a face line's
// three numbers, a quarter of the line's reading).
inline void three_digit_values(const uint64_t chunks[3], const int counts[3], uint32_t out[3]) {
  // Each run's digits to the top bytes of its 64-bit lane, the bytes below them zero.
  auto lane = [&](int i) {
    return _mm_cvtsi64_si128(static_cast<long long>(chunks[i] << (8 * (8 - counts[i]))));
  };
  const __m128i low_nibbles = _mm_set1_epi8(0x0F);
  const __m128i first_two = _mm_and_si128(_mm_unpacklo_epi64(lane(0), lane(1)), low_nibbles);
  const __m128i third = _mm_and_si128(lane(2), low_nibbles);
  // Pairs of digits in 16-bit lanes: a lane lo + 256 * hi (lo the earlier digit) times
  // 1 + 10 * 256 is lo + 256 * (hi + 10 * lo) within the lane, as 10 * 65536 * hi falls out of it;
  // its high byte is the pair's value. Then pairs of pairs in 32-bit lanes (below 10^4), packed to
  // 16 bits without loss (below 2^15), and the last step to the number in 32 bits (below 10^8).
  const __m128i pairs_step = _mm_set1_epi16(0x0A01);
  const __m128i quads_step = _mm_set1_epi32(0x00010064);   // 100, 1
  const __m128i eights_step = _mm_set1_epi32(0x00012710);  // 10000, 1
  auto quads = [&](__m128i digits) {
    return _mm_madd_epi16(_mm_srli_epi16(_mm_mullo_epi16(digits, pairs_step), 8), quads_step);
  };
  const __m128i numbers =
      _mm_madd_epi16(_mm_packs_epi32(quads(first_two), quads(third)), eights_step);
  out[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(numbers));
  out[1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(numbers, 1)));
  out[2] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(numbers, 2)));
}

}  // namespace kesp::text
