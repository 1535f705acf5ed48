#include "entries/slice_geometry.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <immintrin.h>
#include <omp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "base/descriptor.h"
#include "base/error.h"
#include "base/format.h"
#include "base/team_spread.h"
#include "memory/page_reuse.h"
#include "memory/populate.h"
#include "text/digit_lanes.h"
#include "text/escape.h"
#include "text/scan.h"
#include "workspace/manifest.h"

namespace kesp {
namespace {

using text::eight_digits;
using text::is_c_space;
using text::is_digit;

// What sscanf's %f may stop at without reading the text differently: white space, the end of the
// text, or the zero byte that ends the C string.
inline bool ends_number(const char* p, const char* end) {
  return p == end || is_c_space(*p) || *p == '\0';
}

// The common number, read in one pass: [-]digits[.digits] of at most nine digits, converted
// exactly.
inline bool scan_short_float(const char*& p, const char* end, const char* readable, float& out) {
  const char* q = p;
  float value;
  if (!text::read_short_decimal(q, end, readable, value) || !ends_number(q, end)) return false;
  out = value;
  p = q;
  return true;
}

// Any other plain decimal number converted exactly as strtof would (text::read_plain_float).
inline bool scan_plain_float(const char*& p, const char* end, float& out) {
  const char* q = p;
  float value;
  if (!text::read_plain_float(q, end, value) || !ends_number(q, end)) return false;
  out = value;
  p = q;
  return true;
}

}  // namespace

// The scans below may look at the bytes from `end` up to `readable` (a line end lies before them,
// so no number runs on into them) to read eight digits at once.
static inline __attribute__((always_inline)) int scan_floats_in(const char* begin, const char* end,
                                                                const char* readable,
                                                                float out[3]) {
  const char* p = begin;
  for (int i = 0; i < 3; ++i) {
    while (p < end && is_c_space(*p))
      ++p;
    if (p == end || *p == '\0') return i;
    if (scan_short_float(p, end, readable, out[i])) continue;
    if (!scan_plain_float(p, end, out[i])) {
      const std::string line(begin, static_cast<std::size_t>(end - begin));
      int converted = std::sscanf(line.c_str(), " %f %f %f", &out[0], &out[1], &out[2]);
      return converted < 0 ? 0 : converted;
    }
  }
  return 3;
}

static inline __attribute__((always_inline)) int scan_unsigned_in(const char* begin,
                                                                  const char* end,
                                                                  const char* readable,
                                                                  uint32_t out[3]) {
  const char* p = begin;
  for (int i = 0; i < 3; ++i) {
    while (p < end && is_c_space(*p))
      ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (!(p < end && is_digit(*p))) return i;
    // strtoul: an overflowing value is ULONG_MAX whatever the sign; otherwise a minus negates.
    uint64_t value = 0;
    bool overflow = false;
    if (readable - p >= 8) {
      int count = eight_digits(p, value);
      if (count < 8) {
        p += count;
        out[i] = static_cast<uint32_t>(negative ? 0 - value : value);
        continue;
      }
      value = 0;
    }
    const char* digits = p;
    for (; p < end && is_digit(*p); ++p) {
      uint64_t digit = static_cast<uint64_t>(*p - '0');
      // Up to 19 digits cannot overflow; only longer numbers need the check.
      if (p - digits >= 19 && value > (UINT64_MAX - digit) / 10) overflow = true;
      value = value * 10 + digit;
    }
    if (overflow) {
      value = UINT64_MAX;
    } else if (negative) {
      value = 0 - value;
    }
    out[i] = static_cast<uint32_t>(value);
  }
  return 3;
}

namespace {

// The first 16 * N bytes from a line's start, classed a bit a byte (bit k: byte k), and the
// layout of the "v x y z" or "f a b c" line in them: its letter, a space, three numbers parted by
// single spaces, and its "\n". The bytes from q on must be readable as far as `readable`: the
// window, and eight bytes past its end for a number's digits read at once.
template <int N>
class LineWindow {
 public:
  static_assert(N >= 1 && N <= 4);
  static constexpr std::ptrdiff_t readable = 16 * N + 8;

  explicit LineWindow(const char* q) {
    for (int k = 0; k < N; ++k)
      bytes_[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * k));
  }

  // The bytes equal to c.
  uint64_t equal(char c) const {
    const __m128i all = _mm_set1_epi8(c);
    return mask([&](__m128i b) { return _mm_cmpeq_epi8(b, all); });
  }
  // The decimal digits.
  uint64_t digits() const {
    return mask([](__m128i b) {
      return _mm_and_si128(_mm_cmpgt_epi8(b, _mm_set1_epi8('0' - 1)),
                           _mm_cmplt_epi8(b, _mm_set1_epi8('9' + 1)));
    });
  }

  // Where the line's three numbers lie, [starts[i], ends[i]), and its "\n" (line_end), when the
  // window holds its line end and, between the letter's space and the line end, exactly two
  // spaces, neither first nor last, none beside another; `gaps` gets those spaces and `body` the
  // bytes between the letter's space and the line end. False for any other line.
  struct Layout {
    int line_end;
    uint64_t body, gaps;
    int starts[3], ends[3];
  };
  bool layout(Layout& out) const {
    const uint64_t newlines = equal('\n');
    if (newlines == 0) return false;
    out.line_end = __builtin_ctzll(newlines);
    out.body = ((uint64_t{1} << out.line_end) - 1) & ~uint64_t{3};
    out.gaps = equal(' ') & out.body;
    // Exactly two gaps: one left after the lowest is cleared, none after the next. (Bit tests
    // rather than a population count, which without the processor's instruction is a call.)
    const uint64_t later_gaps = out.gaps & (out.gaps - 1);
    if (out.gaps == 0 || later_gaps == 0 || (later_gaps & (later_gaps - 1)) != 0) return false;
    const int first_gap = __builtin_ctzll(out.gaps), second_gap = __builtin_ctzll(later_gaps);
    out.starts[0] = 2, out.starts[1] = first_gap + 1, out.starts[2] = second_gap + 1;
    out.ends[0] = first_gap, out.ends[1] = second_gap, out.ends[2] = out.line_end;
    return out.starts[0] < out.ends[0] && out.starts[1] < out.ends[1] &&
           out.starts[2] < out.ends[2];
  }

 private:
  template <typename Test>
  uint64_t mask(Test&& test) const {
    uint64_t bits = 0;
    for (int k = 0; k < N; ++k)
      bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(test(bytes_[k]))))
              << (16 * k);
    return bits;
  }

  __m128i bytes_[N];
};

// The face line at q, "f a b c\n" with single spaces and numbers of one to seven digits, read from
// 32 bytes at once into `read`: where its spaces and its end lie is found for all three numbers
// together, so that no number's reading waits for the end of the one before it, and their digits
// are converted side by side (text::digit_values). Returns where the next line starts, or null
// for any other line (and where fewer than 40 bytes from q on are readable, up to `text_end`, or
// the line does not end before `end`). The numbers are those the byte-by-byte reading gives.
inline const char* read_plain_face(const char* q, const char* end, const char* text_end,
                                   uint32_t (&read)[3]) {
  if (text_end - q < LineWindow<2>::readable) return nullptr;
  const LineWindow<2> window(q);
  LineWindow<2>::Layout line;
  if (!window.layout(line) || q + line.line_end >= end) return nullptr;
  // Digits but for the two spaces.
  if ((window.digits() & line.body) != (line.body & ~line.gaps)) return nullptr;
  uint64_t chunks[3];
  int counts[3];
  for (int i = 0; i < 3; ++i) {
    counts[i] = line.ends[i] - line.starts[i];
    if (counts[i] > 7) return nullptr;
    std::memcpy(&chunks[i], q + line.starts[i], 8);
  }
  text::digit_values(chunks, counts, read);
  return q + line.line_end + 1;
}

// The vertex line at q, "v x y z\n" with single spaces and each number [-]digits[.digits], one to
// eight digits before the point and at most nine in all, read from 48 bytes at once into `xyz`:
// where its spaces, points and end lie is found for all three numbers together, so that no
// number's reading waits for the end of the one before it. Returns where the next line starts, or
// null for any other line (and where fewer than 56 bytes from q on are readable, up to
// `text_end`, or the line does not end before `end`). The numbers are those the one-pass
// short-decimal reading gives (text::read_short_decimal): the same digits, the same conversion.
inline const char* read_plain_vertex(const char* q, const char* end, const char* text_end,
                                     float xyz[3]) {
  if (text_end - q < LineWindow<3>::readable) return nullptr;
  const LineWindow<3> window(q);
  LineWindow<3>::Layout line;
  if (!window.layout(line) || q + line.line_end >= end) return nullptr;
  // Digits, points and minus signs but for the two spaces; a minus only first in a number.
  const uint64_t points = window.equal('.') & line.body;
  const uint64_t minus = window.equal('-') & line.body;
  if (((window.digits() & line.body) | line.gaps | points | minus) != line.body ||
      (minus & ~(uint64_t{4} | line.gaps << 1)) != 0) {
    return nullptr;
  }
  // Each number's digits before its point and after it (none: a run of eight zero digits).
  uint64_t chunks[6];
  int counts[6], fractions[3];
  for (int i = 0; i < 3; ++i) {
    const int first = line.starts[i] + ((minus >> line.starts[i]) & 1);
    const int last = line.ends[i];
    if (first >= last) return nullptr;
    const uint64_t number = ((uint64_t{1} << last) - 1) & ~((uint64_t{1} << first) - 1);
    const uint64_t point = points & number;
    std::memcpy(&chunks[i], q + first, 8);
    if (point == 0) {
      counts[i] = last - first;
      if (counts[i] > 8) return nullptr;
      fractions[i] = 0;
      chunks[3 + i] = 0, counts[3 + i] = 8;
    } else {
      if ((point & (point - 1)) != 0) return nullptr;
      const int at = __builtin_ctzll(point);
      counts[i] = at - first;
      fractions[i] = last - at - 1;
      if (counts[i] < 1 || fractions[i] < 1 || counts[i] + fractions[i] > 9) return nullptr;
      std::memcpy(&chunks[3 + i], q + at + 1, 8);
      counts[3 + i] = fractions[i];
    }
  }
  uint32_t values[6];
  text::digit_values(chunks, counts, values);
  for (int i = 0; i < 3; ++i) {
    const uint32_t mantissa = values[i] * text::powers_of_ten[fractions[i]] + values[3 + i];
    const float value = text::short_decimal_value(mantissa, fractions[i]);
    xyz[i] = (minus >> line.starts[i]) & 1 ? -value : value;
  }
  return q + line.line_end + 1;
}

// The first "\n" in [p, limit), or null. Lines are short, so sixteen bytes are compared at once
// inline rather than through a library call per line.
inline const char* find_newline(const char* p, const char* limit) {
  const __m128i newline = _mm_set1_epi8('\n');
  for (; limit - p >= 16; p += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
    if (mask) return p + __builtin_ctz(mask);
  }
  return static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(limit - p)));
}

// Walks the lines of [p, end), which starts at a line start, whatever their length:
// vertex(q, line_end, readable, line) for each vertex line, face(q, line_end, readable, line) for
// each face line and other(q, line_end, line) for each line that is neither and is not blank or a
// comment ("#"), where q is at the line's first character after its blanks, line_end after the
// line's "\n" (or at the end), and line is the line's number, counted from `first_line` for the
// first line of the range. A face callback returning false stops the walk. Each line is first
// offered to quick(p, line), which may take it whole and return where the next line starts, or
// return null. Returns the number the line after the range has.
template <typename OnQuick, typename OnVertex, typename OnFace, typename OnOther>
std::size_t walk_lines(const char* p, const char* end, const char* text_end, std::size_t first_line,
                       OnQuick&& quick, OnVertex&& vertex, OnFace&& face, OnOther&& other) {
  std::size_t line = first_line;
  while (p < end) {
    if (const char* next = quick(p, line)) {
      ++line;
      p = next;
      continue;
    }
    const char* newline = find_newline(p, end);
    const char* line_end = newline ? newline + 1 : end;
    // After a line end the scans may read ahead, within the text.
    const char* readable = newline ? std::min(line_end + 8, text_end) : line_end;

    const char* q = p;
    while (q < line_end && (*q == ' ' || *q == '\t'))
      ++q;
    if (line_end - q >= 2 && (q[1] == ' ' || q[1] == '\t') && (q[0] == 'v' || q[0] == 'f')) {
      if (q[0] == 'v') {
        vertex(q, line_end, readable, line);
      } else if (!face(q, line_end, readable, line)) {
        return line;
      }
    } else if (q < line_end && *q != '\n' && *q != '#' &&
               !(*q == '\r' && (q + 1 == line_end || q[1] == '\n'))) {
      other(q, line_end, line);
    }
    if (newline) ++line;
    p = line_end;
  }
  return line;
}

struct LineCounts {
  std::size_t vertices = 0, faces = 0, newlines = 0;
  LineCounts& operator+=(const LineCounts& more) {
    vertices += more.vertices, faces += more.faces, newlines += more.newlines;
    return *this;
  }
  bool operator==(const LineCounts&) const = default;
};

// Counts the line at q (a line start in [q, end)) as walk_lines classifies it.
inline void classify_line(const char* q, const char* end, LineCounts& counts) {
  while (q < end && (*q == ' ' || *q == '\t'))
    ++q;
  if (end - q >= 2 && (q[1] == ' ' || q[1] == '\t')) {
    counts.vertices += q[0] == 'v';
    counts.faces += q[0] == 'f';
  }
}

// The sum of the 16 byte lanes.
inline std::size_t lane_total(__m128i lanes) {
  const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
}

// The sum of the 32 byte lanes.
__attribute__((target("avx2"))) inline std::size_t lane_total(__m256i lanes) {
  const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
  const __m128i pairs =
      _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::size_t>(_mm_cvtsi128_si64(pairs)) +
         static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(pairs, pairs)));
}

// The blocks of 32 bytes from p on, as count_lines counts its blocks of 16, on processors that
// have AVX2: while 33 bytes are left (each block needs the byte after it). Returns where it
// stopped.
__attribute__((target("avx2"))) const char* count_lines_avx2(const char* p, const char* const end,
                                                             LineCounts& counts) {
  const __m256i newline = _mm256_set1_epi8('\n'), space = _mm256_set1_epi8(' '),
                tab = _mm256_set1_epi8('\t'), vee = _mm256_set1_epi8('v'),
                eff = _mm256_set1_epi8('f'), zero = _mm256_setzero_si256();
  while (end - p >= 33) {
    __m256i v_lanes = zero, f_lanes = zero, n_lanes = zero;
    for (int round = 0; round < 255 && end - p >= 33; ++round, p += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
      const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      const __m256i starts = _mm256_cmpeq_epi8(before, newline);
      n_lanes = _mm256_sub_epi8(n_lanes, starts);
      const __m256i blank_after =
          _mm256_or_si256(_mm256_cmpeq_epi8(after, space), _mm256_cmpeq_epi8(after, tab));
      const __m256i marked = _mm256_and_si256(starts, blank_after);
      v_lanes = _mm256_sub_epi8(v_lanes, _mm256_and_si256(marked, _mm256_cmpeq_epi8(bytes, vee)));
      f_lanes = _mm256_sub_epi8(f_lanes, _mm256_and_si256(marked, _mm256_cmpeq_epi8(bytes, eff)));
      const __m256i blank =
          _mm256_or_si256(_mm256_cmpeq_epi8(bytes, space), _mm256_cmpeq_epi8(bytes, tab));
      unsigned indented =
          static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(starts, blank)));
      for (; indented; indented &= indented - 1)
        classify_line(p + __builtin_ctz(indented), end, counts);
    }
    counts.vertices += lane_total(v_lanes);
    counts.faces += lane_total(f_lanes);
    counts.newlines += lane_total(n_lanes);
  }
  return p;
}

// Counts the vertex and face lines of [p, end), which starts at a line start, exactly as
// walk_lines classifies them, and its line ends, sixteen bytes at a time (32 where the processor
// can): a line start is the range's start or a byte after a "\n"; a line that starts with "v" or
// "f" and a blank counts at once, one that starts with blanks is classified on its own, as
// walk_lines does. The counts gather in byte lanes (a match subtracts -1), summed before a lane
// could overflow.
LineCounts count_lines(const char* p, const char* const end) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  LineCounts counts;
  const char* const begin = p;
  if (p == end) return counts;
  classify_line(p, end, counts);  // the range's own start
  ++p;
  if (avx2) p = count_lines_avx2(p, end, counts);
  const __m128i newline = _mm_set1_epi8('\n'), space = _mm_set1_epi8(' '),
                tab = _mm_set1_epi8('\t'), vee = _mm_set1_epi8('v'), eff = _mm_set1_epi8('f'),
                zero = _mm_setzero_si128();
  // Each block needs the byte before it and the byte after it in the range; the line ends are
  // counted in the bytes before.
  while (end - p >= 17) {
    __m128i v_lanes = zero, f_lanes = zero, n_lanes = zero;
    for (int round = 0; round < 255 && end - p >= 17; ++round, p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i starts = _mm_cmpeq_epi8(before, newline);
      n_lanes = _mm_sub_epi8(n_lanes, starts);
      const __m128i blank_after =
          _mm_or_si128(_mm_cmpeq_epi8(after, space), _mm_cmpeq_epi8(after, tab));
      const __m128i marked = _mm_and_si128(starts, blank_after);
      v_lanes = _mm_sub_epi8(v_lanes, _mm_and_si128(marked, _mm_cmpeq_epi8(bytes, vee)));
      f_lanes = _mm_sub_epi8(f_lanes, _mm_and_si128(marked, _mm_cmpeq_epi8(bytes, eff)));
      const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab));
      unsigned indented = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(starts, blank)));
      for (; indented; indented &= indented - 1)
        classify_line(p + __builtin_ctz(indented), end, counts);
    }
    counts.vertices += lane_total(v_lanes);
    counts.faces += lane_total(f_lanes);
    counts.newlines += lane_total(n_lanes);
  }
  // The last bytes, one at a time.
  for (; p < end; ++p) {
    if (p > begin && p[-1] == '\n') {
      ++counts.newlines;
      classify_line(p, end, counts);
    }
  }
  counts.newlines += end[-1] == '\n';
  return counts;
}

// Where a block's lines go: room for exactly the vertices and faces counted in it. The highest
// vertex index its faces name is kept, to be checked once the vertices of the whole text are
// known (a face may come before its vertices).
struct BlockOutput {
  objl::Vertex* vertices;
  objl::Vertex* vertices_end;
  uint32_t* indices;
  uint32_t* indices_end;
  uint32_t highest = 0;   // the highest index stored
  bool overflow = false;  // a line past the room was met (and not written)
  // The lines read in part (as SliceGeometry counts them), the first by its line in the block.
  SliceTextNotes notes = {};
};

// The first token of a line passed over, at q (not blank), as a warning quotes it: up to the
// first blank or line end, at most 32 bytes (a binary file's "line" may run for megabytes).
std::string line_token(const char* q, const char* line_end) {
  const char* stop = q;
  while (stop < line_end && stop - q < 32 && !is_c_space(*stop))
    ++stop;
  return std::string(q, stop);
}

// Whether a face line's text after its "f", whose first three numbers read, holds a fourth: a
// blank after the third number's digits, then a number (a sign, then a digit).
bool holds_fourth_number(const char* p, const char* end) {
  for (int i = 0; i < 3; ++i) {
    while (p < end && is_c_space(*p))
      ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    while (p < end && is_digit(*p))
      ++p;
  }
  if (!(p < end && is_c_space(*p))) return false;
  while (p < end && is_c_space(*p))
    ++p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  return p < end && is_digit(*p);
}

// Reads the lines of [p, end), the first of them line `first_line` of its block, into `out`.
// Sets `bad_line` to the number of the first face line with fewer than three numbers, which stops
// the reading. Returns the number of the line after them.
std::size_t parse_lines(const char* p, const char* end, const char* text_end,
                        std::size_t first_line, BlockOutput& out, std::size_t& bad_line) {
  // A face's indices: its numbers minus 1.
  auto store_face = [&](const uint32_t read[3]) {
    uint32_t* indices = out.indices;
    indices[0] = read[0] - 1, indices[1] = read[1] - 1, indices[2] = read[2] - 1;
    out.highest = std::max({out.highest, indices[0], indices[1], indices[2]});
    out.indices += 3;
  };
  // The common lines, "v x y z" and "f a b c" with spaces only between the numbers and nothing
  // after the third, are read in the pass that finds their end. Each number is read as the whole
  // line's scan reads it (the same short-decimal reader; plain digits for a face), and a line that
  // is anything else, or whose room is used up, goes to the scan of the whole line. Bytes may be
  // looked at up to `text_end`: `end` is a line end, so no number runs on past it.
  auto quick = [&](const char* q, std::size_t) -> const char* {
    if (end - q < 2 || q[1] != ' ') return nullptr;
    if (q[0] == 'f') {
      if (out.indices == out.indices_end) return nullptr;
      uint32_t read[3];
      if (const char* next = read_plain_face(q, end, text_end, read)) {
        store_face(read);
        return next;
      }
      q += 2;
      for (int i = 0; i < 3; ++i) {
        while (q < end && *q == ' ')
          ++q;
        uint64_t value;
        if (text_end - q < 8) return nullptr;
        const int count = eight_digits(q, value);
        if (count == 0 || count == 8) return nullptr;
        q += count;
        if (q == end || *q != (i < 2 ? ' ' : '\n')) return nullptr;
        read[i] = static_cast<uint32_t>(value);
      }
      store_face(read);
      return q + 1;
    }
    if (q[0] == 'v') {
      if (out.vertices == out.vertices_end) return nullptr;
      float xyz[3];
      if (const char* next = read_plain_vertex(q, end, text_end, xyz)) {
        *out.vertices++ = objl::Vertex{{xyz[0], xyz[1], xyz[2]}, {}, {}};
        return next;
      }
      q += 2;
      for (int i = 0; i < 3; ++i) {
        while (q < end && *q == ' ')
          ++q;
        if (!text::read_short_decimal(q, end, text_end, xyz[i])) return nullptr;
        if (q == end || *q != (i < 2 ? ' ' : '\n')) return nullptr;
      }
      *out.vertices++ = objl::Vertex{{xyz[0], xyz[1], xyz[2]}, {}, {}};
      return q + 1;
    }
    return nullptr;
  };
  return walk_lines(
      p, end, text_end, first_line, quick,
      [&](const char* q, const char* line_end, const char* readable, std::size_t line) {
        float xyz[3] = {0, 0, 0};
        if (scan_floats_in(q + 1, line_end, readable, xyz) < 3 && out.notes.short_vertices++ == 0)
          out.notes.short_vertex_line = line;
        if (out.vertices == out.vertices_end) {
          out.overflow = true;
          return;
        }
        *out.vertices++ = objl::Vertex{{xyz[0], xyz[1], xyz[2]}, {}, {}};
      },
      [&](const char* q, const char* line_end, const char* readable, std::size_t line) {
        uint32_t read[3];
        if (scan_unsigned_in(q + 1, line_end, readable, read) < 3) {
          bad_line = line;
          return false;
        }
        if (out.indices == out.indices_end) {
          out.overflow = true;
          return false;
        }
        if (holds_fourth_number(q + 1, line_end) && out.notes.long_faces++ == 0)
          out.notes.long_face_line = line;
        store_face(read);
        return true;
      },
      [&](const char* q, const char* line_end, std::size_t line) {
        if (out.notes.other_lines++ == 0) {
          out.notes.other_line = line;
          out.notes.other_token = line_token(q, line_end);
        }
      });
}

// The first face among the lines [p, end) of a block, the first of them line 1, that names a
// vertex at or past `vertices`: its line number (0: none) and its text. Only an error needs it.
std::size_t find_outside_face(const char* p, const char* end, const char* text_end,
                              std::size_t vertices, std::string& text) {
  std::size_t found = 0;
  walk_lines(
      p, end, text_end, 1, [](const char*, std::size_t) -> const char* { return nullptr; },
      [](const char*, const char*, const char*, std::size_t) {},
      [&](const char* q, const char* line_end, const char* readable, std::size_t line) {
        uint32_t read[3];
        if (scan_unsigned_in(q + 1, line_end, readable, read) < 3) return false;
        if (std::max({read[0] - 1, read[1] - 1, read[2] - 1}) < vertices) return true;
        found = line;
        text.assign(q, static_cast<std::size_t>(line_end - q));
        return false;
      },
      [](const char*, const char*, std::size_t) {});
  return found;
}

// The text is read in blocks of this many bytes, side by side, each block's bytes read once: its
// lines (those that start in it) are counted as they arrive, and once the blocks before it are
// counted they are read straight into their place in the arrays. A block's bytes are the next
// part of the content hash. Blocks that fit the processor's second-level cache with room to spare
// are read from there; a content-hash piece is a whole number of them.
constexpr std::size_t file_block = std::size_t{512} << 10;
static_assert(ContentHash::piece % file_block == 0);

// A block as loaded: its own bytes, and the lines that start in it, [begin, end), whatever their
// length (none: begin == end); bytes up to `readable` may be looked at. Valid until the next load
// on the same thread.
struct LoadedBlock {
  const char* bytes = nullptr;
  std::size_t size = 0;
  const char* begin = nullptr;
  const char* end = nullptr;
  const char* readable = nullptr;
};

// A text already in memory, in blocks of `block` bytes.
class MemoryBlocks {
 public:
  MemoryBlocks(std::string_view text, std::size_t block) : text_(text), block_(block) {}
  uint64_t length() const { return text_.size(); }
  std::size_t block() const { return block_; }

  // Block k, its lines handed to on_lines(begin, end) as well.
  template <typename OnLines>
  LoadedBlock load(std::size_t k, OnLines&& on_lines) const {
    const char* const text = text_.data();
    const char* const text_end = text + text_.size();
    const std::size_t from = k * block_;
    const char* block = text + from;
    const char* block_end = text + std::min(from + block_, text_.size());
    LoadedBlock loaded{block, static_cast<std::size_t>(block_end - block), block_end, block_end,
                       block_end};
    // The first line start at or after the block's start, and the first at or after its end.
    const char* first = block;
    if (block > text && block[-1] != '\n') {
      const void* newline = std::memchr(block, '\n', static_cast<std::size_t>(block_end - block));
      first = newline ? static_cast<const char*>(newline) + 1 : block_end;
    }
    if (first >= block_end) return loaded;  // within one line that started before the block
    const char* last = block_end;
    if (block_end[-1] != '\n') {
      const void* newline =
          std::memchr(block_end, '\n', static_cast<std::size_t>(text_end - block_end));
      last = newline ? static_cast<const char*>(newline) + 1 : text_end;
    }
    on_lines(first, last);
    loaded.begin = first, loaded.end = last, loaded.readable = text_end;
    return loaded;
  }
  void done() const {}
  [[noreturn]] void changed() const {
    throw std::logic_error("slice geometry: the line counts disagree");
  }

 private:
  std::string_view text_;
  std::size_t block_;
};

// A file of `length` bytes, each block read in chunks of 64 KiB into a buffer of the calling
// thread's, its lines counted as whole lines arrive, while the chunk is in the processor's first
// caches. The block stays in the buffer for its reading, so that the file's bytes are copied
// from the system once.
//
// Reads start at page boundaries of the file, and each byte lands in the buffer at its offset's
// place within a page: the kernel copies from the page cache at 10 GB/s here between addresses
// that agree within a page and are aligned, at 6 GB/s between others, and at 1.8 GB/s where the
// destination lies 1 to 31 bytes past the source.
class FileBlocks {
 public:
  FileBlocks(int fd, uint64_t length, const std::string& path)
      : fd_(fd), length_(length), path_(path) {}
  uint64_t length() const { return length_; }
  std::size_t block() const { return file_block; }

  // As MemoryBlocks::load.
  template <typename OnLines>
  LoadedBlock load(std::size_t k, OnLines&& on_lines) const {
    constexpr std::size_t none = ~std::size_t{0};
    PageBuffer& buffer = thread_buffer();
    const uint64_t from = static_cast<uint64_t>(k) * file_block;
    const uint64_t to = std::min<uint64_t>(from + file_block, length_);
    // buffer.bytes[0, have) holds the bytes from offset `base` on, from the page before the block:
    // its last byte tells whether the block starts a line.
    const uint64_t base = from >= page_size ? from - page_size : 0;
    uint64_t next = base;
    std::size_t have = 0;
    std::size_t line = from == 0 ? 0 : none;  // the block's first line start, once found
    std::size_t counted = line;               // where the lines handed on so far end
    uint64_t lines_end = none;                // the first line start at or after `to`, once found
    for (;;) {
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(chunk, length_ - next));
      if (want == 0) break;  // the text's end
      if (buffer.size < have + want) buffer.grow(have + want, have);
      char* const data = buffer.bytes;
      read_at(next, want, data + have);
      const std::size_t fresh = have;
      have += want;
      next += want;
      if (line == none) {
        // The block's first line start follows a "\n" at an offset in [from - 1, to - 1).
        const std::size_t start = std::max(fresh, static_cast<std::size_t>(from - 1 - base));
        const std::size_t limit = static_cast<std::size_t>(std::min<uint64_t>(have, to - 1 - base));
        const void* newline =
            start < limit ? std::memchr(data + start, '\n', limit - start) : nullptr;
        if (newline) {
          line = counted = static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1;
        } else if (base + have >= to - 1) {
          // No line starts in the block: what is left to read is for its bytes only.
          if (next < to) continue;
          break;
        } else {
          continue;
        }
      }
      // The block's lines end after the first "\n" at an offset at or after to - 1.
      if (lines_end == none) {
        const uint64_t at_end = to - 1 > base ? to - 1 - base : 0;
        const std::size_t search = std::max({fresh, line, static_cast<std::size_t>(at_end)});
        const void* newline =
            search < have ? std::memchr(data + search, '\n', have - search) : nullptr;
        if (newline) {
          lines_end = base + static_cast<uint64_t>(static_cast<const char*>(newline) - data) + 1;
        }
      }
      // Hand on the whole lines read, up to the block's end of lines. (Only the fresh bytes are
      // looked at for a line end: a line longer than many chunks is not searched again.)
      std::size_t stop = counted;
      if (lines_end != none) {
        stop = static_cast<std::size_t>(lines_end - base);
      } else if (const void* newline = memrchr(data + std::max(fresh, counted), '\n',
                                               have - std::max(fresh, counted))) {
        stop = static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1;
      }
      if (stop > counted) on_lines(data + counted, data + stop);
      counted = stop;
      if (lines_end != none && next >= to) break;  // the block's bytes and lines are all read
    }
    char* const data = buffer.bytes;
    LoadedBlock loaded;
    loaded.bytes = data + (from - base);
    loaded.size = static_cast<std::size_t>(to - from);
    loaded.readable = data + have;
    if (line == none) {
      loaded.begin = loaded.end = loaded.readable;
      return loaded;
    }
    if (lines_end == none && have > counted) {  // a last line without its line end
      on_lines(data + counted, data + have);
      counted = have;
    }
    loaded.begin = data + line;
    loaded.end = data + counted;
    return loaded;
  }

  // Done with the block last loaded on this thread: a buffer that a long line made large gives
  // its memory back.
  void done() const {
    PageBuffer& buffer = thread_buffer();
    if (buffer.size > 4 * file_block) buffer.release();
  }

  [[noreturn]] void changed() const {
    throw Error("geometry file '" + path_ + "' changed while it was read");
  }

 private:
  static constexpr std::size_t chunk = std::size_t{64} << 10;

  // A page-aligned buffer, kept by its thread for the next block.
  struct PageBuffer {
    char* bytes = nullptr;
    std::size_t size = 0;
    PageBuffer() = default;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    ~PageBuffer() { release(); }
    // Makes room for `wanted` bytes, keeping the first `keep`, at the same places within pages:
    // at first for a block, the page before it and a chunk of its last line.
    void grow(std::size_t wanted, std::size_t keep) {
      const std::size_t room = std::max({wanted, 2 * size, file_block + page_size + chunk});
      char* more = static_cast<char*>(std::aligned_alloc(page_size, map_size(room)));
      if (!more) throw std::bad_alloc();
      if (keep > 0) std::memcpy(more, bytes, keep);
      std::free(bytes);
      bytes = more;
      size = map_size(room);
    }
    void release() {
      std::free(bytes);
      bytes = nullptr;
      size = 0;
    }
  };

  static PageBuffer& thread_buffer() {
    thread_local PageBuffer buffer;
    return buffer;
  }

  // Reads `size` bytes at `offset`; a file that ends before them has changed since its size was
  // taken.
  void read_at(uint64_t offset, std::size_t size, char* out) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Error("geometry file '" + path_ + "' cannot be read: " + errno_text());
      if (got == 0) changed();
      done += static_cast<std::size_t>(got);
    }
  }

  int fd_;
  uint64_t length_;
  const std::string& path_;
};

// Runs work(k) for each of `count` blocks, on the worker threads when there are several, handed
// out in order (a block may wait for those before it); rethrows what the first block in order
// that failed threw, once all are done.
template <typename Work>
void for_each_block(std::size_t count, Work&& work) {
  std::vector<std::exception_ptr> failures(count);
  // No more threads than blocks: one without a block would only be woken to wait at the end.
  const int threads = static_cast<int>(
      std::min<std::size_t>(count, static_cast<std::size_t>(omp_get_max_threads())));
  TeamSpread spread;
#pragma omp parallel for schedule(dynamic, 1) if (count >= 2) num_threads(threads)
  for (std::size_t k = 0; k < count; ++k) {
    spread.place();
    try {
      work(k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// Reads the text of `blocks` (MemoryBlocks or FileBlocks), each block's bytes once: loads and
// counts it, waits for the blocks before it to be counted (which gives where its vertices, faces
// and lines begin in the whole text) and for their bytes to be hashed, hashes its own, passes on
// and reads its lines into their place. The arrays are address space reserved for as many lines
// as the text could hold, cut to what it holds at the end; where the system will not reserve so
// much, the lines are first counted in a pass of their own and the arrays given their exact
// sizes. What was found is reported in the order of the text. Sets `*text_hash`, when given, to
// the content hash of the bytes read.
template <typename Blocks>
SliceGeometry read_blocks(const Blocks& blocks, const std::string& path, uint64_t* text_hash) {
  const uint64_t length = blocks.length();
  const std::size_t count =
      static_cast<std::size_t>((length + blocks.block() - 1) / blocks.block());
  // (Only a file is hashed, and its blocks divide a piece.)
  const std::size_t blocks_per_piece =
      std::max<std::size_t>(1, ContentHash::piece / blocks.block());
  // before[k]: the vertices, faces and lines of the blocks before block k; ready[k] once known.
  std::vector<LineCounts> before(count + 1);
  std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[count + 1]());
  ready[0] = true;
  // A vertex or face line takes three bytes at least ("v " or "f " and a line end), the text's
  // last line two; and the last line of a block may run into bytes that the next one reads again
  // (only where the text changes meanwhile): one more line per block.
  const uint64_t most = length / 3 + count + 1;
  SliceGeometry geometry;
  const bool reserved = most <= SIZE_MAX / (3 * sizeof(objl::Vertex)) &&
                        geometry.vertices.reserve_address_space(static_cast<std::size_t>(most)) &&
                        geometry.indices.reserve_address_space(static_cast<std::size_t>(3 * most));
  std::vector<LineCounts> counted(reserved ? 0 : count);
  if (!reserved) {
    geometry = SliceGeometry{};
    for_each_block(count, [&](std::size_t k) {
      blocks.load(
          k, [&](const char* begin, const char* end) { counted[k] += count_lines(begin, end); });
      blocks.done();
    });
    for (std::size_t k = 0; k < count; ++k) {
      before[k + 1] = before[k];
      before[k + 1] += counted[k];
    }
    geometry.vertices.resize_exact(before[count].vertices);
    geometry.indices.resize_exact(3 * before[count].faces);
  }
  std::vector<std::size_t> bad_lines(count);
  std::vector<uint32_t> highest(count);
  std::vector<SliceTextNotes> notes(count);  // each block's, its lines numbered from 1
  std::vector<uint64_t> hashes(text_hash ? (count + blocks_per_piece - 1) / blocks_per_piece : 0);
  PieceHash running;  // the piece being hashed, passed on with the counts
  for_each_block(count, [&](std::size_t k) {
    LineCounts counts;
    LoadedBlock loaded;
    std::exception_ptr failure;
    try {
      loaded = blocks.load(
          k, [&](const char* begin, const char* end) { counts += count_lines(begin, end); });
    } catch (...) {
      failure = std::current_exception();
    }
    while (!ready[k].load(std::memory_order_acquire))
      ready[k].wait(false, std::memory_order_acquire);
    if (!failure && text_hash) {
      running.update(loaded.bytes, loaded.size);
      if ((k + 1) % blocks_per_piece == 0 || k + 1 == count) {
        hashes[k / blocks_per_piece] = running.digest();
        running.reset();
      }
    }
    if (reserved) {
      LineCounts& after = before[k + 1];
      after = before[k];
      if (!failure) after += counts;
      if (after.vertices > most || after.faces > most) {
        after = before[k];
        try {
          blocks.changed();
        } catch (...) {
          failure = std::current_exception();
        }
      }
    } else if (!failure && counts != counted[k]) {
      try {
        blocks.changed();  // a text that changed between the readings
      } catch (...) {
        failure = std::current_exception();
      }
    }
    ready[k + 1].store(true, std::memory_order_release);
    ready[k + 1].notify_all();
    if (failure) std::rethrow_exception(failure);
    BlockOutput out{geometry.vertices.data() + before[k].vertices, nullptr,
                    geometry.indices.data() + 3 * before[k].faces, nullptr};
    out.vertices_end = out.vertices + counts.vertices;
    out.indices_end = out.indices + 3 * counts.faces;
    kesp::populate_for_writing(out.vertices, counts.vertices * sizeof(objl::Vertex));
    kesp::populate_for_writing(out.indices, 3 * counts.faces * sizeof(uint32_t));
    parse_lines(loaded.begin, loaded.end, loaded.readable, 1, out, bad_lines[k]);
    highest[k] = out.highest;
    notes[k] = std::move(out.notes);
    blocks.done();
    // The lines read must be those counted.
    if (out.overflow || (bad_lines[k] == 0 &&
                         (out.vertices != out.vertices_end || out.indices != out.indices_end))) {
      blocks.changed();
    }
  });
  if (text_hash) *text_hash = hash_of_pieces(std::move(hashes), length);
  const std::size_t vertices = before[count].vertices;
  if (reserved) {
    geometry.vertices.trim(vertices);
    geometry.indices.trim(3 * before[count].faces);
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (bad_lines[k] != 0) {
      throw Error::at(path, before[k].newlines + bad_lines[k], "face needs three vertex numbers");
    }
  }
  // The blocks' notes in text order, each first line made the text's.
  for (std::size_t k = 0; k < count; ++k)
    geometry.notes.add_after(std::move(notes[k]), before[k].newlines);
  for (std::size_t k = 0; k < count; ++k) {
    if (before[k + 1].faces == before[k].faces || highest[k] < vertices) continue;
    std::string text;
    const LoadedBlock loaded = blocks.load(k, [](const char*, const char*) {});
    const std::size_t line =
        find_outside_face(loaded.begin, loaded.end, loaded.readable, vertices, text);
    blocks.done();
    if (line == 0) blocks.changed();
    std::string_view face = text;
    while (!face.empty() && text::is_c_space(face.back()))
      face.remove_suffix(1);
    throw Error::at(path, before[k].newlines + line,
                    "face '" + text::escaped(face) +
                        "' names a vertex the text does not have (it has " +
                        std::to_string(vertices) + ", numbered from 1)");
  }
  return geometry;
}

}  // namespace

void SliceTextNotes::add_after(SliceTextNotes&& later, std::size_t lines_before) {
  if (later.short_vertices > 0 && short_vertices == 0)
    short_vertex_line = lines_before + later.short_vertex_line;
  if (later.long_faces > 0 && long_faces == 0) long_face_line = lines_before + later.long_face_line;
  if (later.other_lines > 0 && other_lines == 0) {
    other_line = lines_before + later.other_line;
    other_token = std::move(later.other_token);
  }
  short_vertices += later.short_vertices;
  long_faces += later.long_faces;
  other_lines += later.other_lines;
}

std::vector<std::string> note_texts(const SliceTextNotes& notes) {
  std::vector<std::string> texts;
  using text::first_place;
  if (const std::size_t n = notes.short_vertices; n > 0) {
    texts.push_back(counted(n, "vertex line", "vertex lines") + " of fewer than three numbers" +
                    first_place(n, notes.short_vertex_line) +
                    "the missing coordinates are read as 0");
  }
  if (const std::size_t n = notes.long_faces; n > 0) {
    texts.push_back(counted(n, "face", "faces") + " of more than three vertices" +
                    first_place(n, notes.long_face_line) +
                    (n == 1 ? "only its first three make its triangle"
                            : "only the first three of each make its triangle"));
  }
  if (const std::size_t n = notes.other_lines; n > 0) {
    texts.push_back(counted(n, "line", "lines") +
                    (n == 1 ? " that is neither a vertex nor a face line"
                            : " that are neither vertex nor face lines") +
                    first_place(n, notes.other_line, &notes.other_token) +
                    (n == 1 ? "it is passed over" : "they are passed over") +
                    " (a vertex line is 'v x y z', a face line 'f a b c')");
  }
  return texts;
}

int scan_three_floats(const char* begin, const char* end, float out[3]) {
  return scan_floats_in(begin, end, end, out);
}

int scan_three_unsigned(const char* begin, const char* end, uint32_t out[3]) {
  return scan_unsigned_in(begin, end, end, out);
}

SliceGeometry parse_slice_geometry(std::string_view text, const std::string& path,
                                   std::size_t block) {
  return read_blocks(MemoryBlocks(text, block ? block : file_block), path, nullptr);
}

SliceGeometry read_slice_geometry(const std::string& path, uint64_t* text_hash) {
  // Opened without waiting for a writer, so that a FIFO is refused rather than waited on.
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = file.get();
  if (fd < 0) throw Error("geometry file '" + path + "' cannot be opened: " + errno_text());
  struct stat info;
  if (fstat(fd, &info) != 0) {
    throw Error("geometry file '" + path + "' cannot be read: " + errno_text());
  }
  if (!S_ISREG(info.st_mode)) throw Error("geometry file '" + path + "' is not a regular file");
  // The text is the file's bytes as its size was taken; one that ends sooner when read (cut
  // short meanwhile) is refused rather than read as if whole.
  return read_blocks(FileBlocks(fd, static_cast<uint64_t>(info.st_size), path), path, text_hash);
}

}  // namespace kesp
