#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/report.h"
#include "memory/page_reuse.h"
#include "memory/pod_array.h"
#include "objl/mesh_rules.h"
#include "objl/types.h"

namespace objl {

// Which meshes of an OBJ file a model stores: the first one (as the viewer has always been given
// them) or all of them, in file order, as one.
enum class MeshSelection { first, all };

// The geometry of a model as Loader::LoadFile would give it, for one selection of its meshes:
// the first mesh, or the meshes one after the other (vertices concatenated, each mesh's indices
// offset by the vertices before it). Also what the file held besides, so that what is not stored
// can be told.
struct ModelMesh {
  kesp::PodArray<Vertex> vertices;
  kesp::PodArray<unsigned> indices;
  uint64_t meshes = 0;        // meshes in the file
  uint64_t faces = 0;         // faces in the file
  uint64_t stored_faces = 0;  // faces whose vertices are stored
  bool runs_told = false;     // every vertex went to a follower's built_run
  rules::Unstored unstored;   // what the file held that no mesh stores
};

// Reads an OBJ file as LoadFile does and keeps the selected meshes: the same vertices and indices,
// the same errors for bad content anywhere in the file (kesp::Error naming the file and line),
// without the loader-wide lists or materials. Returns false with the reason when the file yields
// no mesh (what the file held that no mesh stores, which explains it, is named in the reason and
// kept in `mesh.unstored`).
//
// Files of at least twice `chunk_size` bytes are read by all threads, in chunks of about that
// size, and joined in file order (objl/chunk_join.h), so the result is the same. The reader's
// lists leave their pages to `reuse` when it is given, for the buffers that follow.
//
// `meter`, when given, advances by the bytes of the file read.
//
// `pieces`, when given, gets the hashes of the file's pieces when it is read by all threads.
//
// `seen`, when given, is handed the file's bytes as a file read in one pass is read, each once and
// in order; its `whole` is set when that reading went to the end of the file and gave the mesh (a
// caller can then hash the very bytes the mesh was made from without reading the file again).
struct SeenBytes {
  void (*see)(void* context, const char* data, std::size_t size);
  void* context;
  bool whole = false;
};

// The XXH3 hashes (64 bits, no seed) of a file's pieces of `piece` bytes, the last one in part,
// taken by the threads of a file read by all threads as they read it: its chunks then start after
// the piece boundaries nearest their shares, and each thread hashes the pieces its chunk covers
// (with the start of a piece's first line, which the chunk before reads, read once more). `whole`
// is set when every piece was hashed (then `hashes` holds one per piece, none for the empty piece
// after a file of whole pieces); the bytes hashed are those read when the file did not change
// meanwhile, which only the caller can tell.
struct PieceHashes {
  std::size_t piece = 0;
  std::vector<uint64_t> hashes;
  uint64_t size = 0;  // the file's size as it was read
  bool whole = false;
};

// Follows the building of a model's vertex array, for a caller that uses each part of it as soon
// as it is built (compresses it while the rest is built). Only a file read by all threads is built
// this way, in file order on the calling thread; when `start` is not called or says no, the array
// is built whole before LoadModelMesh returns, as without a follower.
class VertexFollower {
 public:
  virtual ~VertexFollower() = default;
  // The mesh's arrays have their final sizes and no vertex is built yet: true to have the vertices
  // built in order and told to `built` as they come.
  virtual bool start(ModelMesh& mesh) = 0;
  // The first `count` vertices are built and change no more, and none after them is written
  // yet: the follower may put pages of its own (whatever they hold) past them, and take pages away
  // from before them (those vertices are not read again). The last call gives them all.
  virtual void built(uint64_t count) = 0;
  // The building stopped before the end (the file is then read again in one pass, which builds
  // the mesh whole): no more vertices come, and the array is given up once this returns.
  virtual void stop() = 0;
  // Where `start` said no and the reader's threads build the array at once: each run of vertices
  // as a thread has built it, while it is still in that thread's cache, `count` of them at
  // `first` (every built vertex in exactly one run). A follower that does the work of a pass over
  // the array here spares the pass. By default nothing.
  virtual void built_run(Vertex* first, uint64_t count) {
    (void)first;
    (void)count;
  }
};

// What `unstored` counts, a text for each kind the file holds, as a reader tells of it after
// "<file> holds ": "2 corners of more than three '/'-separated parts ('1/2/3/4' on line 9): they
// name no vertex and are left out of their faces". None when it counts nothing.
std::vector<std::string> unstored_texts(const rules::Unstored& unstored);

bool LoadModelMesh(const std::string& path, MeshSelection which, ModelMesh& mesh,
                   std::string& reason, std::size_t chunk_size = std::size_t{1} << 20,
                   kesp::PageReuse* reuse = nullptr, kesp::Reporter::Meter* meter = nullptr,
                   SeenBytes* seen = nullptr, VertexFollower* follower = nullptr,
                   PieceHashes* pieces = nullptr);

}  // namespace objl
