#include "objl/chunk_join.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "base/team_spread.h"
#include "memory/populate.h"
#include "objl/chunk_read.h"
#include "objl/chunk_release.h"
#include "objl/face.h"
#include "objl/mesh_rules.h"
#include "objl/triangulate.h"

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

// Resolves a chunk's next corner; false when an index selects no element.
inline bool resolve_corner(CornerDecoder& corners, const Counts& before, CornerElements& out) {
  int32_t n[3];
  const uint8_t form = corners.next(n);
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

// Joins the chunks in file order into the selected meshes, as the one-pass reader builds them, with
// all threads at once, a chunk per task. Every face of n corners gives n - 2 triangles (none below
// three corners), so the corner counts alone tell where every face's vertices and indices go and
// where the meshes are cut: a plan made in one quick pass over the faces and cuts places each
// chunk's faces in the mesh before any is built.
class Join {
 public:
  Join(ModelMesh& mesh, MeshSelection which, std::vector<Store>& stores,
       const std::vector<Chunk>& chunks)
      : mesh_(mesh), which_(which), stores_(stores), chunks_(chunks), places_(chunks.size() + 1) {}

  // Cuts the faces into meshes as the one-pass reader does and places each chunk's stored faces.
  // False when the mesh would hold 2^32 vertices or indices or more.
  bool plan() {
    rules::MeshCuts cuts;
    uint64_t faces = 0, meshes = 0, stored_faces = 0;
    uint64_t vertices = 0, indices = 0;          // of the mesh accumulated since the last cut
    uint64_t all_vertices = 0, all_indices = 0;  // of every face so far
    uint64_t stored_vertices = 0, stored_indices = 0;
    auto close = [&] {
      if (which_ == MeshSelection::all || meshes == 0) {
        stored_faces = faces;
        stored_vertices = all_vertices;
        stored_indices = all_indices;
      }
      ++meshes;
      vertices = indices = 0;
    };
    std::vector<uint64_t> first_face(chunks_.size() + 1);
    for (std::size_t h = 0; h < chunks_.size(); ++h) {
      const ChunkView chunk(stores_[chunks_[h].store], chunks_[h]);
      first_face[h] = faces;
      places_[h].vertex = all_vertices;
      places_[h].index = all_indices;
      std::size_t c = 0;
      for (std::size_t f = 0; f < chunk.faces.size(); ++f) {
        for (; c < chunk.cuts.size() && chunk.cuts[c].face == f; ++c) {
          if (cuts.closes(chunk.cuts[c].kind == syntax::Kind::usemtl, vertices > 0 && indices > 0))
            close();
        }
        const uint32_t n = chunk.faces[f];
        ++faces;
        vertices += n;
        indices += face_index_count(n);
        all_vertices += n;
        all_indices += face_index_count(n);
      }
      for (; c < chunk.cuts.size(); ++c) {
        if (cuts.closes(chunk.cuts[c].kind == syntax::Kind::usemtl, vertices > 0 && indices > 0))
          close();
      }
    }
    if (rules::MeshCuts::end_closes(vertices > 0 && indices > 0)) close();
    first_face.back() = faces;
    // The stored faces are the file's first ones: each chunk keeps those before the last one.
    for (std::size_t h = 0; h < chunks_.size(); ++h) {
      places_[h].faces = static_cast<std::size_t>(
          std::clamp(stored_faces, first_face[h], first_face[h + 1]) - first_face[h]);
    }
    places_.back() = {stored_vertices, stored_indices, 0};
    mesh_.meshes = meshes;
    mesh_.faces = faces;
    mesh_.stored_faces = stored_faces;
    return stored_vertices < (uint64_t{1} << 32) && stored_indices < (uint64_t{1} << 32);
  }

  // Builds the mesh with all threads, or in file order on this thread for a follower that starts;
  // false when an index selects no element.
  bool build(VertexFollower* follower) {
    const uint64_t vertices = places_.back().vertex, indices = places_.back().index;
    mesh_.vertices.resize_exact(vertices);
    mesh_.indices.resize_exact(indices);
    std::vector<Counts> before = element_runs(stores_, chunks_, runs_);
    CornerRelease release(stores_, chunks_);
    if (follower && follower->start(mesh_)) {
      follower_ = follower;
      for (std::size_t h = 0; h < chunks_.size(); ++h) {
        if (!build_chunk(h, before[h])) {
          follower->stop();
          return false;
        }
        release.joined(h);
        // After the last chunk: all of them (its end is the totals' place).
        follower->built(std::min(places_[h + 1].vertex, vertices));
      }
      return true;
    }
    told_ = follower;
    std::vector<char> ok(chunks_.size(), 1);
    const int count = static_cast<int>(chunks_.size());
    kesp::TeamSpread spread;
#pragma omp parallel for schedule(dynamic, 1)
    for (int c = 0; c < count; ++c) {
      spread.place();
      const std::size_t h = static_cast<std::size_t>(c);
      ok[h] = build_chunk(h, before[h]);
      release.joined(h);
    }
    mesh_.runs_told = follower != nullptr;
    return std::find(ok.begin(), ok.end(), 0) == ok.end();
  }

 private:
  // Where a chunk's vertices and indices start in the mesh, and how many of its faces it stores.
  struct Place {
    uint64_t vertex, index;
    std::size_t faces;
  };

  bool build_chunk(std::size_t h, const Counts& offset) {
    const ChunkView chunk(stores_[chunks_[h].store], chunks_[h]);
    const uint64_t vertex_end = std::min(places_[h + 1].vertex, places_.back().vertex);
    const uint64_t index_end = std::min(places_[h + 1].index, places_.back().index);
    Vertex* out = mesh_.vertices.data() + std::min(places_[h].vertex, vertex_end);
    unsigned* out_index = mesh_.indices.data() + std::min(places_[h].index, index_end);
    if (places_[h].faces > 0) {
      // A follower puts pages of its own where the vertices are written next: mapping fresh ones
      // in ahead would take and clear pages only to drop them.
      if (!follower_)
        kesp::populate_for_writing(out, (vertex_end - places_[h].vertex) * sizeof(Vertex));
      kesp::populate_for_writing(out_index, (index_end - places_[h].index) * sizeof(unsigned));
    }
    unsigned base = static_cast<unsigned>(places_[h].vertex);
    CornerDecoder corners(chunk.corners.data());
    FaceCounts counts(chunk, offset);
    RunHints hints;
    std::vector<unsigned> scratch;
    Vertex* run = out;  // the vertices built since the last run told
    for (std::size_t f = 0; f < chunk.faces.size(); ++f) {
      // A follower is told the vertices built every so many faces.
      if (follower_ && f % follow_faces == 0 && f > 0) {
        follower_->built(static_cast<uint64_t>(out - mesh_.vertices.data()));
      }
      if (told_ && out - run >= run_vertices) {
        told_->built_run(run, static_cast<uint64_t>(out - run));
        run = out;
      }
      const uint32_t n = chunk.faces[f];
      const Counts before = counts.before(f);
      const bool keep = f < places_[h].faces;
      bool lacks_normals = false;
      for (uint32_t k = 0; k < n; ++k) {
        CornerElements elements;
        if (!resolve_corner(corners, before, elements)) return false;
        if (!keep) continue;
        out[k] = corner_vertex(runs_, elements, hints);
        lacks_normals = lacks_normals || !elements.has_normal;
      }
      if (!keep) continue;
      if (lacks_normals) give_face_normal(out, n);
      if (n == 3) {
        out_index[0] = base, out_index[1] = base + 1, out_index[2] = base + 2;
        out_index += 3;
      } else if (n > 3) {
        scratch.clear();
        triangulate(std::span<const Vertex>(out, n), scratch);
        for (unsigned k : scratch)
          *out_index++ = base + k;
      }
      out += n;
      base += n;
    }
    if (told_ && out > run) told_->built_run(run, static_cast<uint64_t>(out - run));
    return true;
  }

  // How many faces a follower is told of at a time: some 100,000 vertices, 3 MiB.
  static constexpr std::size_t follow_faces = 32768;
  // How many vertices make a run for built_run: 256 KiB, well within a thread's cache.
  static constexpr std::ptrdiff_t run_vertices = 8192;

  ModelMesh& mesh_;
  VertexFollower* follower_ = nullptr;
  VertexFollower* told_ = nullptr;  // told the runs built by all threads
  const MeshSelection which_;
  std::vector<Store>& stores_;
  const std::vector<Chunk>& chunks_;
  ElementRuns runs_;
  std::vector<Place> places_;  // one per chunk, then the totals
};

}  // namespace

Outcome load_model_mesh(const std::string& path, uint64_t size, MeshSelection which,
                        ModelMesh& mesh, std::size_t chunk_size, kesp::PageReuse* reuse,
                        kesp::Reporter::Meter* meter, VertexFollower* follower,
                        PieceHashes* pieces) {
  std::vector<Store> stores;
  std::vector<Chunk> chunks;
  if (!read_chunks(path, size, chunk_size, reuse, stores, chunks, meter, pieces)) {
    return Outcome::fallback;
  }
  // Element counts are kept in 32 bits; a file with more elements of a kind is read in one pass,
  // which counts them in full.
  uint64_t positions = 0, texcoords = 0, normals = 0;
  for (const Store& store : stores) {
    positions += store.positions.size();
    texcoords += store.texcoords.size();
    normals += store.normals.size();
  }
  if (std::max({positions, texcoords, normals}) > UINT32_MAX) return Outcome::fallback;
  Join join(mesh, which, stores, chunks);
  if (!join.plan()) return Outcome::fallback;
  if (!join.build(follower)) return Outcome::fallback;
  mesh.unstored = unstored_of(chunks);
  // Where many threads read, they give their lists' pages back side by side, before the lists go
  // (on the script thread that took 7 ms of a 1M-triangle model's run on 15 threads, 17 ms at 3M,
  // most of it stopping the others to flush their TLBs).
  if (stores.size() >= 4) {
    const int count = static_cast<int>(stores.size());
#pragma omp parallel for schedule(static, 1)
    for (int t = 0; t < count; ++t)
      stores[static_cast<std::size_t>(t)].drop_pages();
  }
  return mesh.meshes > 0 ? Outcome::mesh : Outcome::no_mesh;
}

}  // namespace objl::chunked
