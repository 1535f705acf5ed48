#include "objl/split_load.h"

#include <fcntl.h>
#include <unistd.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "objl/face.h"
#include "objl/line_reader.h"
#include "objl/obj_syntax.h"
#include "objl/populate.h"

namespace objl::detail {
namespace {

using algorithm::Conversion;

// Element counts read before a point of the file.
struct Counts {
  uint32_t positions = 0, texcoords = 0, normals = 0;

  bool operator==(const Counts&) const = default;
};

Counts operator+(const Counts& a, const Counts& b) {
  return {a.positions + b.positions, a.texcoords + b.texcoords, a.normals + b.normals};
}

// The element counts of a chunk read before face number `face` of the chunk and the faces after
// it, up to the next such record. Most files give all their elements before their faces, so a
// chunk mostly needs one record where each face would otherwise carry its own.
struct CountsAt {
  uint32_t face;
  Counts before;
};

// A boundary or usemtl line, placed before face number `face` of its chunk.
struct Cut {
  uint32_t face;
  syntax::Kind kind;
};

// Corner forms: the number of parts, and whether the texture coordinate part is used.
constexpr uint8_t parts_mask = 3, uses_texcoord = 4;

// The positions, texture coordinates and normals of a file, or of some of its chunks.
struct Elements {
  PodArray<std::array<float, 3>> positions, normals;
  PodArray<std::array<float, 2>> texcoords;

  Counts counts() const {
    return {static_cast<uint32_t>(positions.size()), static_cast<uint32_t>(texcoords.size()),
            static_cast<uint32_t>(normals.size())};
  }
};

// What one thread reads, chunk after chunk, in arrays of its own: a few large arrays rather than
// many small ones, so that they grow in huge pages.
struct Store : Elements {
  PodArray<int32_t> corner_indices;  // three per corner; unused parts hold 0
  PodArray<uint8_t> corner_forms;
  PodArray<uint32_t> faces;  // the corner count of each face
  PodArray<CountsAt> counts_at;
  std::vector<Cut> cuts;
};

// Sizes of a store's lists: where a chunk's part of them starts or ends.
struct Marks {
  Counts elements;
  std::size_t corners = 0, faces = 0, counts_at = 0, cuts = 0;
};

Marks marks(const Store& store) {
  return {store.counts(), store.corner_forms.size(), store.faces.size(), store.counts_at.size(),
          store.cuts.size()};
}

// Where the lines of one chunk went.
struct Chunk {
  std::size_t store = 0;
  Marks begin, end;
  bool failed = false;
};

// One chunk's faces, cuts and element counts, read in place in its store.
struct ChunkView {
  std::span<const int32_t> corner_indices;
  std::span<const uint8_t> corner_forms;
  std::span<const uint32_t> faces;
  std::span<const CountsAt> counts_at;
  std::span<const Cut> cuts;

  ChunkView(const Store& store, const Chunk& chunk)
      : corner_indices(store.corner_indices.data() + 3 * chunk.begin.corners,
                       3 * (chunk.end.corners - chunk.begin.corners)),
        corner_forms(store.corner_forms.data() + chunk.begin.corners,
                     chunk.end.corners - chunk.begin.corners),
        faces(store.faces.data() + chunk.begin.faces, chunk.end.faces - chunk.begin.faces),
        counts_at(store.counts_at.data() + chunk.begin.counts_at,
                  chunk.end.counts_at - chunk.begin.counts_at),
        cuts(store.cuts.data() + chunk.begin.cuts, chunk.end.cuts - chunk.begin.cuts) {}
};

bool read_corner(Store& chunk, std::string_view corner, uint32_t& corners) {
  std::string_view parts[3];
  int count = syntax::split_corner(corner, parts);
  if (count == 0 || count == 4) return true;  // no vertex for this corner
  int32_t* index = chunk.corner_indices.reserve_more(3);
  index[1] = index[2] = 0;
  uint8_t form = static_cast<uint8_t>(count);
  bool ok = algorithm::to_int(parts[0], index[0]) == Conversion::ok;
  if (count == 2 || (count == 3 && !parts[1].empty())) {
    form |= uses_texcoord;
    ok = ok && algorithm::to_int(parts[1], index[1]) == Conversion::ok;
  }
  if (count == 3) ok = ok && algorithm::to_int(parts[2], index[2]) == Conversion::ok;
  if (!ok) return false;
  chunk.corner_indices.commit(3);
  chunk.corner_forms.push_back(form);
  ++corners;
  return true;
}

// Reads between `least` and `most` numbers; false when the line is bad. `readable` as for
// read_short_decimal.
bool read_floats(std::string_view text, const char* readable, float* out, int least, int most) {
  int count = syntax::fast_numbers(text, readable, out, most);
  if (count < 0) {
    std::string_view bad;
    Conversion failure;
    count = syntax::read_numbers(text, out, most, bad, failure);
    if (failure != Conversion::ok) return false;
  }
  return count >= least;
}

// Appends one v, vt or vn element read from `text`: at least `least` numbers; numbers it does not
// hold are 0 (only a texture coordinate's v can be missing).
template <std::size_t N>
bool read_element(PodArray<std::array<float, N>>& list, std::string_view text, const char* readable,
                  int least) {
  std::array<float, N>* element = list.reserve_more(1);
  element->fill(0);
  if (!read_floats(text, readable, element->data(), least, static_cast<int>(N))) return false;
  list.commit(1);
  return true;
}

// Reads one line of the chunk that starts at `start` in `chunk`, its thread's store. The line is
// handed out by a LineReader, so it may be read a few bytes past its end.
bool read_line(Store& chunk, const Marks& start, std::string_view line) {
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
      return read_element(chunk.positions, syntax::after_token(line, token), readable, 3);
    case syntax::Kind::texcoord:
      return read_element(chunk.texcoords, syntax::after_token(line, token), readable, 1);
    case syntax::Kind::normal:
      return read_element(chunk.normals, syntax::after_token(line, token), readable, 3);
    case syntax::Kind::face: {
      uint32_t corners = 0;
      std::string_view fields = algorithm::tail_of(line);
      const char* p = fields.data();
      const char* end = p + fields.size();
      // Corners are the fields between single spaces.
      while (p < end) {
        int32_t* index = chunk.corner_indices.reserve_more(3);
        bool texcoord = false;
        int parts = syntax::fast_corner(p, end, readable, index, texcoord);
        if (parts > 0) {
          if (parts == 2) index[2] = 0;
          if (!texcoord) index[1] = 0;
          chunk.corner_indices.commit(3);
          chunk.corner_forms.push_back(
              static_cast<uint8_t>(parts | (texcoord ? uses_texcoord : 0)));
          ++corners;
        } else {
          const char* space = p;
          while (space < end && *space != ' ')
            ++space;
          if (!read_corner(chunk, std::string_view(p, static_cast<std::size_t>(space - p)),
                           corners)) {
            return false;
          }
          p = space;
        }
        if (p < end) ++p;  // the space that ends the corner
      }
      if (corners == 0) return true;
      const Counts read = chunk.counts();
      const Counts before{read.positions - start.elements.positions,
                          read.texcoords - start.elements.texcoords,
                          read.normals - start.elements.normals};
      if (chunk.counts_at.size() == start.counts_at ||
          !(chunk.counts_at.end()[-1].before == before))
        chunk.counts_at.push_back(
            {static_cast<uint32_t>(chunk.faces.size() - start.faces), before});
      chunk.faces.push_back(corners);
      return true;
    }
    case syntax::Kind::mtllib:
    case syntax::Kind::other:
      return true;
  }
  return true;
}

// Reads the bytes from `begin` to `end` into `store`, after what it holds; `chunk` records where
// they went.
void read_chunk(const std::string& path, uint64_t begin, uint64_t end, Store& store, Chunk& chunk) {
  chunk.begin = chunk.end = marks(store);
  try {
    LineReader reader;
    if (!reader.open(path, begin, end)) {
      chunk.failed = true;
      return;
    }
    std::string_view line;
    while (reader.next(line)) {
      if (!read_line(store, chunk.begin, line)) {
        chunk.failed = true;
        return;
      }
    }
    chunk.failed = !reader.error().empty();
    chunk.end = marks(store);
  } catch (...) {
    chunk.failed = true;
  }
}

// The file offsets where chunks start, then the file size: each chunk but the first starts after
// the first line end at or after its share of the file. Chunks that would be empty are left out.
std::vector<uint64_t> chunk_bounds(const std::string& path, uint64_t size, std::size_t chunks) {
  std::vector<uint64_t> bounds{0};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {0, size};
  char window[4096];  // lines are short: one page mostly holds the next line end
  for (std::size_t k = 1; k < chunks; ++k) {
    uint64_t start = std::max(size / chunks * k, bounds.back());
    uint64_t bound = 0;
    for (uint64_t offset = start; offset < size && bound == 0;) {
      ssize_t got = pread(fd, window, sizeof window, static_cast<off_t>(offset));
      if (got <= 0) break;
      const void* newline = std::memchr(window, '\n', static_cast<std::size_t>(got));
      if (newline)
        bound = offset + static_cast<uint64_t>(static_cast<const char*>(newline) - window) + 1;
      offset += static_cast<uint64_t>(got);
    }
    if (bound > bounds.back() && bound < size) bounds.push_back(bound);
  }
  close(fd);
  bounds.push_back(size);
  return bounds;
}

// The element an OBJ index selects among `count` read so far (1 is the first, -1 the last).
bool resolve(int32_t n, uint32_t count, uint32_t& index) {
  int64_t position = n < 0 ? int64_t{count} + n : int64_t{n} - 1;
  if (n == 0 || position < 0 || position >= int64_t{count}) return false;
  index = static_cast<uint32_t>(position);
  return true;
}

// The elements one corner names, resolved among those read before its face.
struct CornerElements {
  uint32_t position = 0, texcoord = 0, normal = 0;
  bool has_texcoord = false, has_normal = false;
};

// Walks the faces of a chunk in order and tells the element counts read before each.
class FaceCounts {
 public:
  // `offset`: the counts read before the chunk.
  FaceCounts(const ChunkView& chunk, const Counts& offset) : chunk_(chunk), offset_(offset) {}

  // The counts read before face number `face`; faces are asked for in increasing order.
  Counts before(std::size_t face) {
    while (next_ < chunk_.counts_at.size() && chunk_.counts_at[next_].face <= face)
      current_ = offset_ + chunk_.counts_at[next_++].before;
    return current_;
  }

 private:
  const ChunkView& chunk_;
  Counts offset_, current_;
  std::size_t next_ = 0;
};

// Resolves corner number `corner` of a chunk; false when an index selects no element.
inline bool resolve_corner(const ChunkView& chunk, std::size_t corner, const Counts& before,
                           CornerElements& out) {
  const int32_t* n = &chunk.corner_indices[3 * corner];
  const uint8_t form = chunk.corner_forms[corner];
  out.has_texcoord = (form & uses_texcoord) != 0;
  out.has_normal = (form & parts_mask) == 3;
  return resolve(n[0], before.positions, out.position) &&
         (!out.has_texcoord || resolve(n[1], before.texcoords, out.texcoord)) &&
         (!out.has_normal || resolve(n[2], before.normals, out.normal));
}

// One kind of element of all chunks, read in place in the stores: each chunk's part is a run of
// a store's list, found by the file-wide number of its first element. Nothing is copied, so the
// join needs no second copy of the elements in memory.
template <typename T>
class Runs {
 public:
  void add(uint32_t first, const T* data, uint32_t count) {
    if (count == 0) return;
    firsts_.push_back(first);
    data_.push_back(data);
    ends_.push_back(first + count);
  }

  // Element `i`, which some run holds. `hint` is the run found last: neighbouring corners mostly
  // name elements of one run.
  const T& at(uint32_t i, std::size_t& hint) const {
    if (i < firsts_[hint] || i >= ends_[hint]) {
      hint = static_cast<std::size_t>(std::upper_bound(firsts_.begin(), firsts_.end(), i) -
                                      firsts_.begin()) -
             1;
    }
    return data_[hint][i - firsts_[hint]];
  }

 private:
  std::vector<uint32_t> firsts_, ends_;
  std::vector<const T*> data_;
};

// The elements of all chunks, in file order.
struct ElementRuns {
  Runs<std::array<float, 3>> positions, normals;
  Runs<std::array<float, 2>> texcoords;
};

// Which run each kind of element was last found in.
struct RunHints {
  std::size_t position = 0, texcoord = 0, normal = 0;
};

// The elements of every chunk in file order; returns the counts read before each chunk.
std::vector<Counts> element_runs(const std::vector<Store>& stores, const std::vector<Chunk>& chunks,
                                 ElementRuns& runs) {
  std::vector<Counts> before(chunks.size());
  Counts total;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    before[c] = total;
    const Store& store = stores[chunks[c].store];
    const Counts& begin = chunks[c].begin.elements;
    const Counts& end = chunks[c].end.elements;
    runs.positions.add(total.positions, store.positions.data() + begin.positions,
                       end.positions - begin.positions);
    runs.texcoords.add(total.texcoords, store.texcoords.data() + begin.texcoords,
                       end.texcoords - begin.texcoords);
    runs.normals.add(total.normals, store.normals.data() + begin.normals,
                     end.normals - begin.normals);
    total.positions += end.positions - begin.positions;
    total.texcoords += end.texcoords - begin.texcoords;
    total.normals += end.normals - begin.normals;
  }
  return before;
}

// The vertex of a resolved corner: texture coordinate and normal 0 where the corner names none.
inline Vertex corner_vertex(const ElementRuns& runs, const CornerElements& corner,
                            RunHints& hints) {
  Vertex vertex;
  const std::array<float, 3>& position = runs.positions.at(corner.position, hints.position);
  vertex.position = {position[0], position[1], position[2]};
  if (corner.has_texcoord) {
    const std::array<float, 2>& texcoord = runs.texcoords.at(corner.texcoord, hints.texcoord);
    vertex.texcoord = {texcoord[0], texcoord[1]};
  }
  if (corner.has_normal) {
    const std::array<float, 3>& normal = runs.normals.at(corner.normal, hints.normal);
    vertex.normal = {normal[0], normal[1], normal[2]};
  }
  return vertex;
}

// Joins the chunks in file order into the first mesh, as the one-pass reader builds it.
class Joiner {
 public:
  explicit Joiner(FirstMesh& mesh) : mesh_(mesh) {}

  // False when an index selects no element.
  bool join(std::vector<Store>& stores, const std::vector<Chunk>& chunks) {
    std::vector<Counts> before = element_runs(stores, chunks, runs_);
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      if (!walk(ChunkView(stores[chunks[c].store], chunks[c]), before[c])) return false;
    }
    if (has_mesh()) done_ = true;  // the end of the file closes the mesh
    return true;
  }

  bool emitted() const { return done_; }

 private:
  bool has_mesh() const { return !mesh_.vertices.empty() && !mesh_.indices.empty(); }

  void cut(syntax::Kind kind) {
    if (kind == syntax::Kind::usemtl) {
      if (has_mesh()) done_ = true;
    } else if (!group_started_) {
      group_started_ = true;
    } else if (has_mesh()) {
      done_ = true;
    }
  }

  bool walk(const ChunkView& chunk, const Counts& offset) {
    std::size_t cut = 0, corner = 0;
    FaceCounts counts(chunk, offset);
    for (std::size_t f = 0; f < chunk.faces.size(); ++f) {
      for (; cut < chunk.cuts.size() && chunk.cuts[cut].face == f; ++cut)
        this->cut(chunk.cuts[cut].kind);
      const Counts before = counts.before(f);
      face_.clear();
      bool lacks_normals = false;
      for (uint32_t k = 0; k < chunk.faces[f]; ++k, ++corner) {
        CornerElements elements;
        if (!resolve_corner(chunk, corner, before, elements)) return false;
        if (done_) continue;
        face_.push_back(corner_vertex(runs_, elements, hints_));
        lacks_normals = lacks_normals || !elements.has_normal;
      }
      if (done_) continue;
      if (lacks_normals) give_face_normal(face_.data(), face_.size());
      append_face(loader_, mesh_, face_, local_);
    }
    for (; cut < chunk.cuts.size(); ++cut)
      this->cut(chunk.cuts[cut].kind);
    return true;
  }

  FirstMesh& mesh_;
  Loader loader_;  // for the ear clipping of larger faces
  ElementRuns runs_;
  RunHints hints_;
  bool group_started_ = false;
  bool done_ = false;
  std::vector<Vertex> face_;
  std::vector<unsigned> local_;
};

// The join done by all threads at once, a chunk per task. It needs to know beforehand where every
// face's vertices and indices go and where the first mesh ends, which the corner counts tell as
// long as every face in the mesh has at most four corners: a triangle gives 3 indices, a quad the
// 6 of its fixed split, smaller faces none. Otherwise the one-thread join runs.
class PlannedJoin {
 public:
  PlannedJoin(FirstMesh& mesh, std::vector<Store>& stores, const std::vector<Chunk>& chunks)
      : mesh_(mesh), stores_(stores), chunks_(chunks), places_(chunks.size() + 1) {}

  // False when the plan cannot be made (a face of five or more corners in the mesh).
  bool plan() {
    bool group_started = false, done = false;
    uint64_t vertices = 0, indices = 0;
    auto cut = [&](syntax::Kind kind) {
      bool has_mesh = vertices > 0 && indices > 0;
      if (kind == syntax::Kind::usemtl) {
        done = done || has_mesh;
      } else if (!group_started) {
        group_started = true;
      } else {
        done = done || has_mesh;
      }
    };
    for (std::size_t h = 0; h < chunks_.size(); ++h) {
      const ChunkView chunk(stores_[chunks_[h].store], chunks_[h]);
      places_[h] = {vertices, indices, 0};
      std::size_t c = 0;
      for (std::size_t f = 0; f < chunk.faces.size() && !done; ++f) {
        for (; c < chunk.cuts.size() && chunk.cuts[c].face == f; ++c)
          cut(chunk.cuts[c].kind);
        if (done) break;
        const uint32_t n = chunk.faces[f];
        if (n >= 5) return false;
        vertices += n;
        indices += n == 3 ? 3 : n == 4 ? 6 : 0;
        places_[h].faces_in_mesh = f + 1;
      }
      for (; c < chunk.cuts.size() && !done; ++c)
        cut(chunk.cuts[c].kind);
    }
    places_.back() = {vertices, indices, 0};
    emitted_ = done || (vertices > 0 && indices > 0);
    return vertices < (uint64_t{1} << 32) && indices < (uint64_t{1} << 32);
  }

  // Builds the mesh with all threads; false when an index selects no element.
  bool build() {
    const uint64_t vertices = places_.back().vertex, indices = places_.back().index;
    mesh_.vertices.reserve_more(vertices);
    mesh_.vertices.commit(vertices);
    mesh_.indices.reserve_more(indices);
    mesh_.indices.commit(indices);
    std::vector<Counts> before = element_runs(stores_, chunks_, runs_);
    std::vector<char> ok(chunks_.size(), 1);
    const int count = static_cast<int>(chunks_.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (int c = 0; c < count; ++c) {
      const std::size_t h = static_cast<std::size_t>(c);
      ok[h] = build_chunk(h, before[h]);
    }
    return std::find(ok.begin(), ok.end(), 0) == ok.end();
  }

  bool emitted() const {
    return emitted_;
  }

 private:
  // Where a chunk's vertices and indices start in the mesh, and how many of its faces are in it.
  struct Place {
    uint64_t vertex, index;
    std::size_t faces_in_mesh;
  };

  bool build_chunk(std::size_t h, const Counts& offset) {
    const ChunkView chunk(stores_[chunks_[h].store], chunks_[h]);
    Vertex* out = mesh_.vertices.data() + places_[h].vertex;
    unsigned* out_index = mesh_.indices.data() + places_[h].index;
    populate_for_writing(out, (places_[h + 1].vertex - places_[h].vertex) * sizeof(Vertex));
    populate_for_writing(out_index, (places_[h + 1].index - places_[h].index) * sizeof(unsigned));
    unsigned base = static_cast<unsigned>(places_[h].vertex);
    std::size_t corner = 0;
    FaceCounts counts(chunk, offset);
    RunHints hints;
    for (std::size_t f = 0; f < chunk.faces.size(); ++f) {
      const uint32_t n = chunk.faces[f];
      const Counts before = counts.before(f);
      const bool keep = f < places_[h].faces_in_mesh;
      bool lacks_normals = false;
      for (uint32_t k = 0; k < n; ++k, ++corner) {
        CornerElements elements;
        if (!resolve_corner(chunk, corner, before, elements)) return false;
        if (!keep) continue;
        out[k] = corner_vertex(runs_, elements, hints);
        lacks_normals = lacks_normals || !elements.has_normal;
      }
      if (!keep) continue;
      if (lacks_normals) give_face_normal(out, n);
      if (n == 3) {
        out_index[0] = base, out_index[1] = base + 1, out_index[2] = base + 2;
        out_index += 3;
      } else if (n == 4) {
        const unsigned quad[6] = {0, 1, 3, 1, 2, 3};
        for (unsigned q : quad)
          *out_index++ = base + q;
      }
      out += n;
      base += n;
    }
    return true;
  }

  FirstMesh& mesh_;
  std::vector<Store>& stores_;
  const std::vector<Chunk>& chunks_;
  ElementRuns runs_;
  std::vector<Place> places_;  // one per chunk, then the totals
  bool emitted_ = false;
};

}  // namespace

SplitOutcome load_first_mesh_split(const std::string& path, uint64_t size, FirstMesh& mesh,
                                   std::size_t chunk_size) {
  const uint64_t wanted = size / std::max<std::size_t>(chunk_size, 1);
  std::vector<uint64_t> bounds = chunk_bounds(
      path, size, static_cast<std::size_t>(std::clamp<uint64_t>(wanted, 2, max_chunks)));
  if (bounds.size() < 3) return SplitOutcome::fallback;
  std::vector<Chunk> chunks(bounds.size() - 1);
  std::vector<Store> stores(static_cast<std::size_t>(omp_get_max_threads()));
  const int count = static_cast<int>(chunks.size());
  // Chunks go to the threads as they become free, so the threads finish together even where some
  // lines cost more to read than others (faces after vertices). read_chunk catches everything it
  // might throw, as a parallel loop requires.
#pragma omp parallel for schedule(dynamic, 1)
  for (int c = 0; c < count; ++c) {
    const std::size_t h = static_cast<std::size_t>(c);
    chunks[h].store = static_cast<std::size_t>(omp_get_thread_num());
    read_chunk(path, bounds[h], bounds[h + 1], stores[chunks[h].store], chunks[h]);
  }
  for (const Chunk& chunk : chunks)
    if (chunk.failed) return SplitOutcome::fallback;
  // Element counts are kept in 32 bits; a file with more elements of a kind is read in one pass,
  // which counts them in full.
  uint64_t positions = 0, texcoords = 0, normals = 0;
  for (const Store& store : stores) {
    positions += store.positions.size();
    texcoords += store.texcoords.size();
    normals += store.normals.size();
  }
  if (std::max({positions, texcoords, normals}) > UINT32_MAX) return SplitOutcome::fallback;
  PlannedJoin planned(mesh, stores, chunks);
  if (planned.plan()) {
    if (!planned.build()) return SplitOutcome::fallback;
    return planned.emitted() ? SplitOutcome::mesh : SplitOutcome::no_mesh;
  }
  Joiner joiner(mesh);
  if (!joiner.join(stores, chunks)) return SplitOutcome::fallback;
  return joiner.emitted() ? SplitOutcome::mesh : SplitOutcome::no_mesh;
}

}  // namespace objl::detail
