#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/report.h"
#include "memory/page_reuse.h"
#include "memory/pod_array.h"
#include "objl/corner_code.h"
#include "objl/mesh_rules.h"
#include "objl/model_mesh.h"
#include "objl/obj_syntax.h"

// The chunked reading of a large OBJ file: the machinery behind LoadModelMesh's fast path.
//
// It must give exactly what the one-pass reader (objl/obj_parser.h) gives: the same meshes,
// vertex for vertex and index for index, and the same errors, which it leaves to the one-pass
// reader by giving up on anything unusual. The differential suite (tests/objl/differential_test)
// holds it to that against a literal reference loader, at every chunk count, on hand-made and
// generated files.
//
// The file is cut at line ends into chunks that the threads read as they become free, each thread
// into a store of its own (below); objl/chunk_join.h then joins the chunks in file order, resolving
// the corners' indices against the elements read before each face and applying the format's rules
// (objl/mesh_rules.h) as one reader would.
namespace objl::chunked {

// Element counts read before a point of the file.
struct Counts {
  uint32_t positions = 0, texcoords = 0, normals = 0;

  bool operator==(const Counts&) const = default;
};

inline Counts operator+(const Counts& a, const Counts& b) {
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

// The positions, texture coordinates and normals of a file, or of some of its chunks.
struct Elements {
  explicit Elements(kesp::PageReuse* reuse) : positions(reuse), normals(reuse), texcoords(reuse) {}

  kesp::PodArray<std::array<float, 3>> positions, normals;
  kesp::PodArray<std::array<float, 2>> texcoords;

  Counts counts() const {
    return {static_cast<uint32_t>(positions.size()), static_cast<uint32_t>(texcoords.size()),
            static_cast<uint32_t>(normals.size())};
  }
};

// What one thread reads, chunk after chunk, in arrays of its own: a few large arrays rather than
// many small ones, so that they grow in huge pages. The arrays leave their pages to `reuse`.
struct Store : Elements {
  explicit Store(kesp::PageReuse* reuse)
      : Elements(reuse), corners(reuse), faces(reuse), counts_at(reuse) {}

  // The corners, encoded (objl/corner_code.h), and the position index of the last one written,
  // which the next one is written after (0 at each chunk's start).
  kesp::PodArray<uint8_t> corners;
  int32_t last_position = 0;
  kesp::PodArray<uint32_t> faces;  // the corner count of each face
  kesp::PodArray<CountsAt> counts_at;
  std::vector<Cut> cuts;

  // Empties the lists and gives their pages back now (PodArray::drop_pages).
  void drop_pages() {
    positions.drop_pages(), normals.drop_pages(), texcoords.drop_pages();
    corners.drop_pages(), faces.drop_pages(), counts_at.drop_pages();
  }

  // Maps the lists' room ahead (PodArray::reserve_room) for reading about `text_bytes` of a file,
  // each list as if all of them were its kind of line, in the short forms common in exported
  // files: a store given more grows, as any does.
  void reserve_room(uint64_t text_bytes);
};

// Sizes of a store's lists: where a chunk's part of them starts or ends (of its corners, in
// bytes).
struct Marks {
  Counts elements;
  std::size_t corners = 0, faces = 0, counts_at = 0, cuts = 0;
};

inline Marks marks(const Store& store) {
  return {store.counts(), store.corners.size(), store.faces.size(), store.counts_at.size(),
          store.cuts.size()};
}

// Where the lines of one chunk went, and what they hold that no mesh stores (its lines numbered
// from the chunk's first).
struct Chunk {
  std::size_t store = 0;
  Marks begin, end;
  uint64_t lines = 0;
  rules::Unstored unstored;
  bool failed = false;
};

// What the chunks, in file order, hold that no mesh stores, by the file's line numbers.
rules::Unstored unstored_of(const std::vector<Chunk>& chunks);

// One chunk's faces, cuts and element counts, read in place in its store.
struct ChunkView {
  std::span<const uint8_t> corners;  // encoded, the first after position index 0
  std::span<const uint32_t> faces;
  std::span<const CountsAt> counts_at;
  std::span<const Cut> cuts;

  ChunkView(const Store& store, const Chunk& chunk)
      : corners(store.corners.data() + chunk.begin.corners,
                chunk.end.corners - chunk.begin.corners),
        faces(store.faces.data() + chunk.begin.faces, chunk.end.faces - chunk.begin.faces),
        counts_at(store.counts_at.data() + chunk.begin.counts_at,
                  chunk.end.counts_at - chunk.begin.counts_at),
        cuts(store.cuts.data() + chunk.begin.cuts, chunk.end.cuts - chunk.begin.cuts) {}
};

// The most chunks a file is cut into.
constexpr uint64_t max_chunks = 16;

// Cuts a file of `size` bytes at line ends into chunks of about `chunk_size` bytes (at least 2, at
// most max_chunks) and reads them with all threads into `stores` (one per thread) and `chunks`
// (one per chunk, in file order). False when the file cannot be cut in two, or when a chunk holds
// anything unusual (a bad line, a read error): the caller then reads the file in one pass, which
// reports it exactly.
// `meter`, when given, advances by each chunk's bytes as it is read. `pieces`, when given with a
// piece size, gets the hashes of the file's pieces (PieceHashes); chunks are then cut after piece
// boundaries.
bool read_chunks(const std::string& path, uint64_t size, std::size_t chunk_size,
                 kesp::PageReuse* reuse, std::vector<Store>& stores, std::vector<Chunk>& chunks,
                 kesp::Reporter::Meter* meter = nullptr, PieceHashes* pieces = nullptr);

}  // namespace objl::chunked
