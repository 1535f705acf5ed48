#include "entries/slice_geometry.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "base/error.h"
#include "memory/page_reuse.h"
#include "memory/populate.h"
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
// vertex(q, line_end, readable) for each vertex line and face(q, line_end, readable, line) for
// each face line, where q is at the "v" or "f", line_end after the line's "\n" (or at the end),
// and line is the 1-based line number within the range. A face callback returning false stops the
// walk.
template <typename OnVertex, typename OnFace>
void walk_lines(const char* p, const char* end, const char* text_end, OnVertex&& vertex,
                OnFace&& face) {
  std::size_t line = 1;
  while (p < end) {
    const char* newline = find_newline(p, end);
    const char* line_end = newline ? newline + 1 : end;
    // After a line end the scans may read ahead, within the text.
    const char* readable = newline ? std::min(line_end + 8, text_end) : line_end;

    const char* q = p;
    while (q < line_end && (*q == ' ' || *q == '\t'))
      ++q;
    if (line_end - q >= 2 && (q[1] == ' ' || q[1] == '\t')) {
      if (q[0] == 'v') {
        vertex(q, line_end, readable);
      } else if (q[0] == 'f' && !face(q, line_end, readable, line)) {
        return;
      }
    }
    if (newline) ++line;
    p = line_end;
  }
}

struct LineCounts {
  std::size_t vertices = 0, faces = 0;
};

// Counts the vertex and face lines of [p, end), which starts at a line start, exactly as
// walk_lines classifies them, sixteen bytes at a time: a line start is the range's start or a
// byte after a "\n"; a line that starts with "v" or "f" and a blank counts at once, one that
// starts with blanks is classified on its own, as walk_lines does. The counts gather in byte
// lanes (a match subtracts -1), summed before a lane could overflow.
LineCounts count_lines(const char* p, const char* const end) {
  LineCounts counts;
  auto classify = [&](const char* q) {  // q: a line start
    while (q < end && (*q == ' ' || *q == '\t'))
      ++q;
    if (end - q >= 2 && (q[1] == ' ' || q[1] == '\t')) {
      counts.vertices += q[0] == 'v';
      counts.faces += q[0] == 'f';
    }
  };
  const char* const begin = p;
  if (p == end) return counts;
  classify(p);  // the range's own start
  ++p;
  const __m128i newline = _mm_set1_epi8('\n'), space = _mm_set1_epi8(' '),
                tab = _mm_set1_epi8('\t'), vee = _mm_set1_epi8('v'), eff = _mm_set1_epi8('f'),
                zero = _mm_setzero_si128();
  auto total = [&](__m128i lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    return static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  };
  // Each block needs the byte before it and the byte after it in the range.
  while (end - p >= 17) {
    __m128i v_lanes = zero, f_lanes = zero;
    for (int round = 0; round < 255 && end - p >= 17; ++round, p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i starts = _mm_cmpeq_epi8(before, newline);
      const __m128i blank_after =
          _mm_or_si128(_mm_cmpeq_epi8(after, space), _mm_cmpeq_epi8(after, tab));
      const __m128i marked = _mm_and_si128(starts, blank_after);
      v_lanes = _mm_sub_epi8(v_lanes, _mm_and_si128(marked, _mm_cmpeq_epi8(bytes, vee)));
      f_lanes = _mm_sub_epi8(f_lanes, _mm_and_si128(marked, _mm_cmpeq_epi8(bytes, eff)));
      const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab));
      unsigned indented = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(starts, blank)));
      for (; indented; indented &= indented - 1)
        classify(p + __builtin_ctz(indented));
    }
    counts.vertices += total(v_lanes);
    counts.faces += total(f_lanes);
  }
  // The last bytes, one at a time.
  for (; p < end; ++p) {
    if (p > begin && p[-1] == '\n') classify(p);
  }
  return counts;
}

// Reads the lines of [p, end) into `vertices` and `indices`, which have room for the lines
// count_lines counted, and sets `largest` to the largest index written (0 when none is). A face
// line with fewer than three numbers stops the reading: `bad_line` gets its number within the
// range. A line past the room (the two classifications disagreeing) is never written: it throws
// std::logic_error.
void parse_range(const char* p, const char* end, const char* text_end, objl::Vertex* vertices,
                 objl::Vertex* vertices_end, uint32_t* indices, uint32_t* indices_end,
                 uint32_t& largest, std::size_t& bad_line) {
  bool overflow = false;
  uint32_t most = 0;
  walk_lines(
      p, end, text_end,
      [&](const char* q, const char* line_end, const char* readable) {
        float xyz[3] = {0, 0, 0};
        scan_floats_in(q + 1, line_end, readable, xyz);
        if (vertices == vertices_end) {
          overflow = true;
          return;
        }
        *vertices++ = objl::Vertex{{xyz[0], xyz[1], xyz[2]}, {}, {}};
      },
      [&](const char* q, const char* line_end, const char* readable, std::size_t line) {
        uint32_t read[3];
        if (scan_unsigned_in(q + 1, line_end, readable, read) < 3) {
          bad_line = line;
          return false;
        }
        if (indices == indices_end) {
          overflow = true;
          return false;
        }
        indices[0] = read[0] - 1, indices[1] = read[1] - 1, indices[2] = read[2] - 1;
        most = std::max({most, indices[0], indices[1], indices[2]});
        indices += 3;
        return true;
      });
  largest = most;
  if (overflow || (bad_line == 0 && (vertices != vertices_end || indices != indices_end))) {
    throw std::logic_error("slice geometry: the line counts disagree");
  }
}

// Runs work(0) and, when `both`, work(1) beside it on the OpenMP runtime's threads; rethrows what
// either threw once both are done.
template <typename Work>
void run_halves(bool both, Work&& work) {
  std::exception_ptr failures[2];
#pragma omp parallel for num_threads(2) schedule(static, 1) if (both)
  for (int half = 0; half < 2; ++half) {
    if (half == 1 && !both) continue;
    try {
      work(half);
    } catch (...) {
      failures[half] = std::current_exception();
    }
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

int scan_three_floats(const char* begin, const char* end, float out[3]) {
  return scan_floats_in(begin, end, end, out);
}

int scan_three_unsigned(const char* begin, const char* end, uint32_t out[3]) {
  return scan_unsigned_in(begin, end, end, out);
}

namespace {

// Throws the error for face number `face` (0-based, in file order), which names a vertex the text
// does not have: the file, the line and the face as it stands.
[[noreturn]] void report_face_outside(std::string_view text, const std::string& path,
                                      std::size_t face, std::size_t vertices) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  std::size_t seen = 0, found_line = 0;
  std::string_view found;
  walk_lines(
      begin, end, end, [](const char*, const char*, const char*) {},
      [&](const char* q, const char* line_end, const char*, std::size_t line) {
        if (seen++ < face) return true;
        found_line = line;
        found = std::string_view(q, static_cast<std::size_t>(line_end - q));
        return false;
      });
  while (!found.empty() && text::is_c_space(found.back()))
    found.remove_suffix(1);
  throw Error::at(path, found_line,
                  "face '" + text::escaped(found) +
                      "' names a vertex the text does not have (it has " +
                      std::to_string(vertices) + ", numbered from 1)");
}

}  // namespace

SliceGeometry parse_slice_geometry(std::string_view text, const std::string& path) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Halves only pay off for large texts; the split is at the first line end after the middle.
  const char* split = end;
  if (text.size() >= (std::size_t{1} << 20)) {
    const void* newline = std::memchr(begin + text.size() / 2, '\n', text.size() - text.size() / 2);
    if (newline) split = static_cast<const char*>(newline) + 1;
  }
  // Each half first counts its lines, so that both can be read straight into their place in
  // arrays allocated once at their final size.
  LineCounts counts[2];
  run_halves(split < end, [&](int half) {
    counts[half] = half == 0 ? count_lines(begin, split) : count_lines(split, end);
  });
  SliceGeometry geometry;
  const std::size_t vertices = counts[0].vertices + counts[1].vertices;
  const std::size_t faces = counts[0].faces + counts[1].faces;
  geometry.vertices.resize_exact(vertices);
  geometry.indices.resize_exact(3 * faces);
  std::size_t bad[2] = {0, 0};
  uint32_t largest[2] = {0, 0};
  run_halves(split < end, [&](int half) {
    objl::Vertex* vertices_out = geometry.vertices.data() + (half ? counts[0].vertices : 0);
    uint32_t* indices_out = geometry.indices.data() + (half ? 3 * counts[0].faces : 0);
    kesp::populate_for_writing(vertices_out, counts[half].vertices * sizeof(objl::Vertex));
    kesp::populate_for_writing(indices_out, 3 * counts[half].faces * sizeof(uint32_t));
    objl::Vertex* vertices_end = vertices_out + counts[half].vertices;
    uint32_t* indices_end = indices_out + 3 * counts[half].faces;
    if (half == 0) {
      parse_range(begin, split, end, vertices_out, vertices_end, indices_out, indices_end,
                  largest[0], bad[0]);
    } else {
      parse_range(split, end, end, vertices_out, vertices_end, indices_out, indices_end, largest[1],
                  bad[1]);
    }
  });
  std::size_t bad_line = bad[0];
  if (bad_line == 0 && bad[1] != 0) {
    bad_line = bad[1] + static_cast<std::size_t>(std::count(begin, split, '\n'));
  }
  if (bad_line != 0) throw Error::at(path, bad_line, "face needs three vertex numbers");
  // A face that names a vertex the text lacks: looked for only when one does.
  const uint32_t count = static_cast<uint32_t>(vertices);
  if (std::max(largest[0], largest[1]) >= count && faces > 0) {
    const uint32_t* begin_index = geometry.indices.data();
    const uint32_t* end_index = begin_index + geometry.indices.size();
    const uint32_t* outside =
        std::find_if(begin_index, end_index, [count](uint32_t index) { return index >= count; });
    report_face_outside(text, path, static_cast<std::size_t>(outside - begin_index) / 3, vertices);
  }
  return geometry;
}

SliceGeometry read_slice_geometry(const std::string& path, uint64_t* text_hash) {
  // Opened without waiting for a writer, so that a FIFO is refused rather than waited on.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw Error("geometry file '" + path + "' cannot be opened: " + errno_text());
  struct stat info;
  if (fstat(fd, &info) != 0) {
    const std::string reason = errno_text();
    close(fd);
    throw Error("geometry file '" + path + "' cannot be read: " + reason);
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    throw Error("geometry file '" + path + "' is not a regular file");
  }
  if (info.st_size == 0) {
    close(fd);
    if (text_hash) *text_hash = hash_bytes(nullptr, 0);
    return parse_slice_geometry(std::string_view(), path);
  }
  // The file is read whole into memory of its own on huge pages rather than mapped: on the
  // virtual machines users run on, walking a large text through 4 KiB page-cache mappings costs
  // more than copying it once (bench/slice_geometry_bench: 0.22 s against 0.18 s for 5M faces).
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  struct Buffer {
    char* bytes;
    std::size_t mapped;
    ~Buffer() {
      if (bytes) munmap(bytes, mapped);
    }
  } buffer{static_cast<char*>(map_pages(size, nullptr)), map_size(size)};
  if (!buffer.bytes) {
    close(fd);
    throw Error("geometry file '" + path + "' cannot be read: not enough memory");
  }
  if (size >= huge_page_threshold) advise_huge_pages(buffer.bytes, size);
  // A large text is read in two halves at once, each copy on a core of its own.
  const std::size_t middle = size >= (std::size_t{1} << 20) ? size / 2 : size;
  const std::size_t from[2] = {0, middle}, to[2] = {middle, size};
  std::size_t have[2] = {0, 0};
  int failure[2] = {0, 0};
  run_halves(middle < size, [&](int half) {
    const std::size_t start = from[half], stop = to[half];
    while (start + have[half] < stop) {
      const ssize_t got = pread(fd, buffer.bytes + start + have[half], stop - start - have[half],
                                static_cast<off_t>(start + have[half]));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failure[half] = errno;
        return;
      }
      if (got == 0) return;  // the file was cut short meanwhile: its text is what there is
      have[half] += static_cast<std::size_t>(got);
    }
  });
  close(fd);
  for (int error : failure) {
    if (error == 0) continue;
    errno = error;
    throw Error("geometry file '" + path + "' cannot be read: " + errno_text());
  }
  const std::size_t length = have[0] < middle ? have[0] : middle + have[1];
  // The hash of the very text read, for a later run to tell whether the file still holds it.
  if (text_hash) *text_hash = hash_bytes(buffer.bytes, length);
  return parse_slice_geometry(std::string_view(buffer.bytes, length), path);
}

}  // namespace kesp
