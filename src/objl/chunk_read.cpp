#include "objl/chunk_read.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <unistd.h>

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/piece_hash.h"
#include "base/team_spread.h"
#include "objl/algorithm.h"
#include "objl/line_reader.h"

namespace objl::chunked {
namespace {

using algorithm::Conversion;

// Appends a corner to the store's encoded corners.
inline void add_corner(Store& chunk, uint8_t form, const int32_t index[3]) {
  uint8_t* out = chunk.corners.reserve_more(max_corner_bytes);
  chunk.corners.commit(
      static_cast<std::size_t>(encode_corner(out, form, index, chunk.last_position) - out));
  chunk.last_position = index[0];
}

// The line being read, for what it holds that no mesh stores: the chunk's count of that, by line
// numbers within the chunk, and the line's number there.
struct LineAt {
  rules::Unstored& unstored;
  uint64_t line;
};

// A corner that the one-pass digit reading does not take: split and converted as the one-pass
// reader does. False when an index does not convert. Kept out of read_face's loop, which the
// common corners take (inlined, it cost that loop some 14 instructions a face).
[[gnu::noinline]] bool read_corner(Store& chunk, std::string_view corner, uint32_t& corners,
                                   LineAt at) {
  std::string_view parts[3];
  const int count = syntax::split_corner(corner, parts);
  const rules::CornerForm form = rules::corner_form(count, count >= 2 && parts[1].empty());
  if (!form.vertex) {  // no vertex for this corner
    if (count > 3) at.unstored.corner_at(at.line, corner);
    return true;
  }
  int32_t index[3] = {0, 0, 0};
  auto converts = [](std::string_view text, int32_t& out) {
    std::size_t used = 0;
    return algorithm::to_int(text, out, &used) == Conversion::ok &&
           algorithm::ends_after_digits(text, used);
  };
  bool ok = converts(parts[0], index[0]);
  if (form.texcoord) ok = ok && converts(parts[1], index[1]);
  if (form.normal) ok = ok && converts(parts[2], index[2]);
  if (!ok) return false;
  add_corner(chunk, form_bits(form), index);
  ++corners;
  return true;
}

// Reads between `least` and `most` numbers; false when the line is bad. `readable` as for
// read_short_decimal.
inline bool read_floats(std::string_view text, const char* readable, float* out, int least,
                        int most, const char** stop) {
  int count = syntax::fast_numbers(text, readable, out, most, stop);
  if (count < 0) {
    std::string_view bad, rest;
    algorithm::CoordinateFault fault;
    count = syntax::read_numbers(text, out, most, bad, rest, fault, stop);
    if (fault != algorithm::CoordinateFault::none) return false;
  }
  return count >= least;
}

// Appends one v, vt or vn element read from `text`: at least `least` numbers; numbers it does not
// hold are 0 (only a texture coordinate's v can be missing).
template <std::size_t N>
bool read_element(kesp::PodArray<std::array<float, N>>& list, std::string_view text,
                  const char* readable, int least) {
  std::array<float, N>* element = list.reserve_more(1);
  element->fill(0);
  if (!read_floats(text, readable, element->data(), least, static_cast<int>(N), nullptr))
    return false;
  list.commit(1);
  return true;
}

// Counts a vertex colour in `more`, the text after a position's third number.
[[gnu::cold, gnu::noinline]] void count_colour(std::string_view more, LineAt at) {
  if (syntax::is_vertex_colour(more)) at.unstored.colour_at(at.line);
}

// Appends the position of a v line read from `text`, as read_element does, and counts a vertex
// colour after it (syntax::is_vertex_colour).
inline bool read_position(Store& chunk, std::string_view text, const char* readable, LineAt at) {
  std::array<float, 3>* element = chunk.positions.reserve_more(1);
  const char* stop = text.data();
  if (!read_floats(text, readable, element->data(), 3, 3, &stop)) return false;
  const char* const end = text.data() + text.size();
  if (stop != end) [[unlikely]]
    count_colour(std::string_view(stop, static_cast<std::size_t>(end - stop)), at);
  chunk.positions.commit(1);
  return true;
}

// Records a face of `corners` corners, whose indices and forms are stored already, with the element
// counts of the chunk that starts at `start` read before it.
inline void add_face(Store& chunk, const Marks& start, uint32_t corners) {
  const Counts read = chunk.counts();
  const Counts before{read.positions - start.elements.positions,
                      read.texcoords - start.elements.texcoords,
                      read.normals - start.elements.normals};
  if (chunk.counts_at.size() == start.counts_at || !(chunk.counts_at.end()[-1].before == before))
    chunk.counts_at.push_back({static_cast<uint32_t>(chunk.faces.size() - start.faces), before});
  chunk.faces.push_back(corners);
}

// Reads the corners of a face line, `fields` (the line without its first word and the blanks
// around the rest); the bytes up to `readable` may be read (see read_short_decimal).
bool read_face(Store& chunk, const Marks& start, std::string_view fields, const char* readable,
               LineAt at) {
  uint32_t corners = 0;
  const char* p = fields.data();
  const char* end = p + fields.size();
  // Corners are the fields between single blanks.
  while (p < end) {
    // (The parts a corner lacks are never read; zeros keep the compiler from guessing otherwise.)
    int32_t index[3] = {0, 0, 0};
    bool texcoord = false;
    int parts = syntax::fast_corner(p, end, readable, index, texcoord);
    if (parts > 0) {
      add_corner(chunk, form_bits(rules::corner_form(parts, !texcoord)), index);
      ++corners;
    } else {
      const char* space = p;
      while (space < end && !algorithm::is_blank(*space))
        ++space;
      if (!read_corner(chunk, std::string_view(p, static_cast<std::size_t>(space - p)), corners,
                       at))
        return false;
      p = space;
    }
    if (p < end) ++p;  // the blank that ends the corner
  }
  if (corners < 3) at.unstored.face_at(at.line);
  add_face(chunk, start, corners);  // a face of no corner is a face too, as the one pass counts
  return true;
}

// Reads one line of the chunk that starts at `start` in `chunk`, its thread's store. The line is
// handed out by a LineReader, so it may be read a few bytes past its end.
bool read_line(Store& chunk, const Marks& start, std::string_view line, LineAt at) {
  const char* readable = line.data() + line.size() + LineReader::readable_after;
  std::string_view token;
  const syntax::Kind kind = syntax::classify(line, token);
  switch (kind) {
    case syntax::Kind::named_boundary:
    case syntax::Kind::boundary:
    case syntax::Kind::usemtl:
      chunk.cuts.push_back({static_cast<uint32_t>(chunk.faces.size() - start.faces), kind});
      return true;
    case syntax::Kind::position:
      return read_position(chunk, syntax::after_token(line, token), readable, at);
    case syntax::Kind::texcoord:
      return read_element(chunk.texcoords, syntax::after_token(line, token), readable, 1);
    case syntax::Kind::normal:
      return read_element(chunk.normals, syntax::after_token(line, token), readable, 3);
    case syntax::Kind::face:
      return read_face(chunk, start, algorithm::tail_of(line), readable, at);
    case syntax::Kind::mtllib:
      return true;
    case syntax::Kind::other:
      if (rules::unstored_element(token)) at.unstored.element_at(at.line, token);
      return true;
  }
  return true;
}

// The first "\n" in [p, end), or null; the 16 bytes from any place before `end` may be read.
// Lines are short: sixteen bytes are compared at once, inline rather than by a call per line.
inline const char* find_newline(const char* p, const char* end) {
  const __m128i newline = _mm_set1_epi8('\n');
  for (; p < end; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
    if (mask) {
      const char* found = p + __builtin_ctz(mask);
      return found < end ? found : nullptr;
    }
  }
  return nullptr;
}

// Reads the whole lines among the reader's unread bytes straight from its buffer, each as
// read_line reads it, and hands them out; a line cut short at the end of the bytes is left to the
// reader. The common lines (v, vt, vn and f followed by a space) go to their reading at once, with
// no token taken: their first word is all that classify would look at. False when a line is bad.
bool read_buffered_lines(LineReader& reader, Store& chunk, const Marks& start,
                         rules::Unstored& unstored) {
  static_assert(LineReader::bulk_readable >= 16 + LineReader::readable_after);
  const char* p = reader.unread_begin();
  const char* const end = reader.unread_end();
  std::size_t lines = 0;
  bool ok = true;
  for (const char* newline; ok && (newline = find_newline(p, end)) != nullptr; ++lines) {
    const std::string_view line(p, static_cast<std::size_t>(newline - p));
    const char* readable = newline + LineReader::readable_after;
    if (p[0] == 'v' && p[1] == ' ') {
      ok = read_position(chunk, line.substr(1), readable,
                         {unstored, reader.line_number() + lines + 1});
    } else if (p[0] == 'v' && p[1] == 't' && p[2] == ' ') {
      ok = read_element(chunk.texcoords, line.substr(2), readable, 1);
    } else if (p[0] == 'v' && p[1] == 'n' && p[2] == ' ') {
      ok = read_element(chunk.normals, line.substr(2), readable, 3);
    } else if (p[0] == 'f' && p[1] == ' ' && line.size() >= 3 && !algorithm::is_blank(p[2]) &&
               !algorithm::is_blank(newline[-1])) {
      ok = read_face(chunk, start, line.substr(2), readable,
                     {unstored, reader.line_number() + lines + 1});  // the line's tail_of
    } else {
      ok = read_line(chunk, start, line, {unstored, reader.line_number() + lines + 1});
    }
    p = newline + 1;
  }
  reader.skip_to(p, lines);
  return ok;
}

// The hashing of the pieces of a chunk's share of the file, [at, to): bytes are handed on in
// order from `at`; those past `to` are not the chunk's to hash. A piece's hash (the manifest's
// PieceHash) goes to its place in `hashes` when its last byte (or the file's) has come.
class ShareHashing {
 public:
  ShareHashing(uint64_t from, uint64_t to, uint64_t size, std::size_t piece, uint64_t* hashes)
      : at_(from), to_(to), size_(size), piece_(piece), hashes_(hashes) {}

  static void see(void* hashing, const char* data, std::size_t size) {
    static_cast<ShareHashing*>(hashing)->add(data, size);
  }

  void add(const char* data, std::size_t size) {
    while (size > 0 && at_ < to_) {
      const uint64_t piece_end = std::min(to_, (at_ / piece_ + 1) * piece_);
      const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(size, piece_end - at_));
      current_.update(data, take);
      at_ += take, data += take, size -= take;
      if (at_ % piece_ == 0 || at_ == size_) {
        hashes_[(at_ - 1) / piece_] = current_.digest();
        current_.reset();
      }
    }
  }

  // Hashes the bytes of the file at `fd` from where the hashing stands to `until` (those of the
  // share); false when they cannot be read.
  bool read(int fd, uint64_t until) {
    char buffer[1 << 16];
    until = std::min(until, to_);
    while (at_ < until) {
      const ssize_t got = pread(
          fd, buffer, static_cast<std::size_t>(std::min<uint64_t>(sizeof buffer, until - at_)),
          static_cast<off_t>(at_));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      add(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  // Whether the whole share was hashed.
  bool done() const { return at_ == to_; }

 private:
  uint64_t at_, to_, size_;
  std::size_t piece_;
  uint64_t* hashes_;
  kesp::PieceHash current_;  // the piece being hashed
};

// Reads the bytes from `begin` to `end` into `store`, after what it holds; `chunk` records where
// they went. `hashing`, when given, hashes the chunk's share of the file: from a piece boundary at
// or before `begin` (the bytes before `begin` are read for it alone) to one at or before `end`.
void read_chunk(const std::string& path, uint64_t begin, uint64_t end, Store& store, Chunk& chunk,
                ShareHashing* hashing) {
  chunk.begin = chunk.end = marks(store);
  store.last_position = 0;  // a chunk's corners are decoded from its first
  try {
    LineReader reader;
    if (!reader.open(path, begin, end)) {
      chunk.failed = true;
      return;
    }
    if (hashing) {
      // A share whose first bytes cannot be read is left unhashed (the file is hashed otherwise):
      // the hash is not worth failing the reading for.
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      const bool read = fd >= 0 && hashing->read(fd, begin);
      if (fd >= 0) close(fd);
      if (read) reader.observe(&ShareHashing::see, hashing);
    }
    std::string_view line;
    bool first = begin == 0;
    for (;;) {
      if (!first && !read_buffered_lines(reader, store, chunk.begin, chunk.unstored)) {
        chunk.failed = true;
        return;
      }
      if (!reader.next(line)) break;
      if (first) {
        // The file's first line: an encoding the readers refuse is left to the one-pass reader to
        // report; a UTF-8 byte-order mark is passed over.
        first = false;
        if (syntax::unreadable_encoding(line)) {
          chunk.failed = true;
          return;
        }
        line = syntax::without_utf8_mark(line);
      }
      if (!read_line(store, chunk.begin, line, {chunk.unstored, reader.line_number()})) {
        chunk.failed = true;
        return;
      }
    }
    chunk.failed = !reader.error().empty();
    chunk.end = marks(store);
    chunk.lines = reader.line_number();
  } catch (...) {
    chunk.failed = true;
  }
}

// The file offsets where chunks start, then the file size: each chunk but the first starts after
// the first line end at or after its share of the file, which begins at a multiple of `piece`
// when that is not 0. Chunks that would be empty are left out. The shares of the chunks kept go to
// `shares` (where each begins, then the file size): a chunk starts at or after its share's
// beginning, and where a long line runs past the next share's beginning, its share may lie wholly
// before its start.
std::vector<uint64_t> chunk_bounds(const std::string& path, uint64_t size, std::size_t chunks,
                                   std::size_t piece, std::vector<uint64_t>& shares) {
  std::vector<uint64_t> bounds{0};
  shares.assign(1, 0);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    shares.push_back(size);
    return {0, size};
  }
  char window[4096];  // lines are short: one page mostly holds the next line end
  for (std::size_t k = 1; k < chunks; ++k) {
    uint64_t share = size / chunks * k;
    if (piece > 0) share -= share % piece;
    if (share <= shares.back()) continue;
    uint64_t start = std::max(share, bounds.back());
    uint64_t bound = 0;
    for (uint64_t offset = start; offset < size && bound == 0;) {
      ssize_t got = pread(fd, window, sizeof window, static_cast<off_t>(offset));
      if (got <= 0) break;
      const void* newline = std::memchr(window, '\n', static_cast<std::size_t>(got));
      if (newline)
        bound = offset + static_cast<uint64_t>(static_cast<const char*>(newline) - window) + 1;
      offset += static_cast<uint64_t>(got);
    }
    if (bound > bounds.back() && bound < size) bounds.push_back(bound), shares.push_back(share);
  }
  close(fd);
  bounds.push_back(size);
  shares.push_back(size);
  return bounds;
}

}  // namespace

rules::Unstored unstored_of(const std::vector<Chunk>& chunks) {
  rules::Unstored all;
  uint64_t before = 0;  // the lines of the chunks before
  for (const Chunk& chunk : chunks) {
    all.add_after(chunk.unstored, before);
    before += chunk.lines;
  }
  return all;
}

void Store::reserve_room(uint64_t text_bytes) {
  const std::size_t bytes = static_cast<std::size_t>(text_bytes);
  // "v 0.5 1.25 -3\n" and "vt 0.5 1\n" (about 16 and 10 bytes where numbers are cut short), and
  // faces of 2.5 encoded bytes a corner in "f 1/1/1 2/2/2 3/3/3\n".
  positions.reserve_room(bytes / 16);
  normals.reserve_room(bytes / 16);
  texcoords.reserve_room(bytes / 10);
  corners.reserve_room(bytes / 2);
  faces.reserve_room(bytes / 16);
}

bool read_chunks(const std::string& path, uint64_t size, std::size_t chunk_size,
                 kesp::PageReuse* reuse, std::vector<Store>& stores, std::vector<Chunk>& chunks,
                 kesp::Reporter::Meter* meter, PieceHashes* pieces) {
  const uint64_t wanted = size / std::max<std::size_t>(chunk_size, 1);
  // Up to eight chunks a thread, so that the threads, taking them as they become free, end
  // together in the reading and in the join. Chunks differ in cost (a chunk of faces costs more
  // than one of vertices to read, and only faces cost in the join, where a file's face chunks
  // are some of its chunks): with four a thread, 15 threads joined a 1M-triangle file's 35 face
  // chunks in three rounds, the last a third full. Paired rounds on 15 threads, eight against
  // four: 1M -3 ms (7 of 10), 3M -30 ms (8 of 10).
  const uint64_t most =
      std::max<uint64_t>(max_chunks, 8 * static_cast<uint64_t>(omp_get_max_threads()));
  const std::size_t chunk_count = static_cast<std::size_t>(std::clamp<uint64_t>(wanted, 2, most));
  // The pieces are hashed as the chunks are read where each thread gets four chunks at least and
  // the file holds as many pieces: the chunks' shares then begin at piece boundaries (a whole
  // number of pieces each, so their sizes differ by up to a piece) and the threads still end
  // together. (On many cores a large file has fewer chunks than that: it is hashed otherwise.)
  const uint64_t least = 4 * static_cast<uint64_t>(omp_get_max_threads());
  const std::size_t piece =
      pieces && pieces->piece > 0 && chunk_count >= least && size / pieces->piece >= least
          ? pieces->piece
          : 0;
  std::vector<uint64_t> shares;
  std::vector<uint64_t> bounds = chunk_bounds(path, size, chunk_count, piece, shares);
  if (bounds.size() < 3) return false;
  std::vector<uint64_t> hashes(piece ? (size + piece - 1) / piece : 0);
  std::vector<uint8_t> hashed(piece ? bounds.size() - 1 : 0, 0);
  chunks.assign(bounds.size() - 1, Chunk());
  stores.clear();
  const std::size_t threads = static_cast<std::size_t>(omp_get_max_threads());
  stores.reserve(threads);
  // Where threads read side by side, each store's room is mapped before they start, for twice its
  // share of the file, so that no store grows its mapping while the others take pages (paired
  // rounds on 15 threads: 1M -59 ms, 7 of 8; 3M -23 ms; on two, once the threads were kept apart
  // (kesp::TeamSpread): 100k -3 ms, 29 of 36; 1M -6 ms, 3M -18 ms, the quads -10 ms, 9 of 12 each).
  for (std::size_t t = 0; t < threads; ++t) {
    stores.emplace_back(reuse);
    if (threads >= 2) stores.back().reserve_room(std::min<uint64_t>(size, 2 * size / threads));
  }
  const int count = static_cast<int>(chunks.size());
  // Chunks go to the threads as they become free, so the threads finish together even where some
  // lines cost more to read than others (faces after vertices). read_chunk catches everything it
  // might throw, as a parallel loop requires. The threads are kept apart as they start
  // (kesp::TeamSpread): left to the scheduler, two of them often took turns on one processor.
  kesp::TeamSpread spread;
#pragma omp parallel for schedule(dynamic, 1)
  for (int c = 0; c < count; ++c) {
    spread.place();
    const std::size_t h = static_cast<std::size_t>(c);
    chunks[h].store = static_cast<std::size_t>(omp_get_thread_num());
    std::unique_ptr<ShareHashing> hashing;
    try {
      if (piece) {
        hashing =
            std::make_unique<ShareHashing>(shares[h], shares[h + 1], size, piece, hashes.data());
      }
    } catch (...) {
      // Not hashed: the caller hashes the file otherwise.
    }
    read_chunk(path, bounds[h], bounds[h + 1], stores[chunks[h].store], chunks[h], hashing.get());
    if (hashing) hashed[h] = hashing->done();
    if (meter) meter->advance(bounds[h + 1] - bounds[h]);
  }
  for (const Chunk& chunk : chunks)
    if (chunk.failed) return false;
  if (piece && std::find(hashed.begin(), hashed.end(), 0) == hashed.end()) {
    pieces->hashes = std::move(hashes);
    pieces->size = size;
    pieces->whole = true;
  }
  return true;
}

}  // namespace objl::chunked
