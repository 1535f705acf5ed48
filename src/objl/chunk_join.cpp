#include "objl/chunk_join.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "memory/populate.h"
#include "objl/chunk_read.h"
#include "objl/face.h"
#include "objl/mesh_rules.h"

namespace objl::chunked {
namespace {

// The element an OBJ index selects among `count` read so far (rules::resolve_index).
inline bool resolve(int32_t n, uint32_t count, uint32_t& index) {
  uint64_t position;
  if (!rules::resolve_index(n, count, position)) return false;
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
  out.has_normal = (form & uses_normal) != 0;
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
    if (rules::MeshCuts::end_closes(has_mesh())) done_ = true;
    return true;
  }

  bool emitted() const { return done_; }

 private:
  bool has_mesh() const { return !mesh_.vertices.empty() && !mesh_.indices.empty(); }

  void cut(syntax::Kind kind) {
    done_ = cuts_.closes(kind == syntax::Kind::usemtl, has_mesh()) || done_;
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
      append_face(mesh_, face_, local_);
    }
    for (; cut < chunk.cuts.size(); ++cut)
      this->cut(chunk.cuts[cut].kind);
    return true;
  }

  FirstMesh& mesh_;
  ElementRuns runs_;
  RunHints hints_;
  rules::MeshCuts cuts_;
  bool done_ = false;
  std::vector<Vertex> face_;
  std::vector<unsigned> local_;
};

// The triangles of a face of four corners.
constexpr std::array<unsigned, 6> quad_split = [] {
  std::array<unsigned, 6> out{};
  const unsigned corners[4] = {0, 1, 2, 3};
  rules::four_corner_split(corners, out.data());
  return out;
}();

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
    rules::MeshCuts cuts;
    bool done = false;
    uint64_t vertices = 0, indices = 0;
    auto cut = [&](syntax::Kind kind) {
      done = cuts.closes(kind == syntax::Kind::usemtl, vertices > 0 && indices > 0) || done;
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
    emitted_ = done || rules::MeshCuts::end_closes(vertices > 0 && indices > 0);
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
    kesp::populate_for_writing(out, (places_[h + 1].vertex - places_[h].vertex) * sizeof(Vertex));
    kesp::populate_for_writing(out_index,
                               (places_[h + 1].index - places_[h].index) * sizeof(unsigned));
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
        for (unsigned q : quad_split)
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

Outcome load_first_mesh(const std::string& path, uint64_t size, FirstMesh& mesh,
                        std::size_t chunk_size, kesp::PageReuse* reuse) {
  std::vector<Store> stores;
  std::vector<Chunk> chunks;
  if (!read_chunks(path, size, chunk_size, reuse, stores, chunks)) return Outcome::fallback;
  // Element counts are kept in 32 bits; a file with more elements of a kind is read in one pass,
  // which counts them in full.
  uint64_t positions = 0, texcoords = 0, normals = 0;
  for (const Store& store : stores) {
    positions += store.positions.size();
    texcoords += store.texcoords.size();
    normals += store.normals.size();
  }
  if (std::max({positions, texcoords, normals}) > UINT32_MAX) return Outcome::fallback;
  PlannedJoin planned(mesh, stores, chunks);
  if (planned.plan()) {
    if (!planned.build()) return Outcome::fallback;
    return planned.emitted() ? Outcome::mesh : Outcome::no_mesh;
  }
  Joiner joiner(mesh);
  if (!joiner.join(stores, chunks)) return Outcome::fallback;
  return joiner.emitted() ? Outcome::mesh : Outcome::no_mesh;
}

}  // namespace objl::chunked
