#include "entries/geo.h"

#include <omp.h>
#include <sys/stat.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "base/team_spread.h"
#include "entries/entry_fields.h"
#include "entries/lua_read.h"
#include "memory/available.h"
#include "memory/give_back.h"
#include "memory/page_recycler.h"
#include "memory/page_reuse.h"
#include "memory/populate.h"
#include "objl/face.h"
#include "objl/model_mesh.h"
#include "text/escape.h"
#include "workspace/format.h"
#include "workspace/geometry_file.h"
#include "workspace/manifest.h"

using namespace kesp;

namespace kesp {

namespace {

// Below these sizes a pass runs on the script thread and OpenMP is not entered at all: waking the
// workers costs more than it saves, and a worker woken for a small model spins afterwards, taking
// the core from the script thread on a busy machine (bench/many_entries.sh, bench/run_model.sh).
constexpr uint32_t parallel_vertices = 1 << 16;
constexpr uint32_t parallel_indices = 1 << 18;

// `in` and `out` may be the same vertex. Field by field, with no copy of the whole vertex: a
// vertex stored whole and read back in parts (or the other way round) stalls the processor's
// store forwarding, which made this pass eight times slower.
inline void normalise_vertex(const objl::Vertex& in, objl::Vertex& out) {
  const objl::Vector3 n = in.normal;
  const float s = n.x * n.x + n.y * n.y + n.z * n.z;
  objl::Vector3 unit;
  if (s >= FLT_MIN && s <= FLT_MAX) {
    float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(s)));
    float f = ((r * s) * r - 3.0f) * (r * -0.5f);
    unit = {n.x * f, n.y * f, n.z * f};
  } else {
    // Squaring overflowed, or fell below float's normal range: the vector is scaled first.
    unit = objl::unit_vector(n);
  }
  out.position = in.position;
  out.texcoord = in.texcoord;
  out.normal = unit;
}

}  // namespace

void normalise_vertices(const objl::Vertex* in, objl::Vertex* out, uint32_t count) {
  if (count < parallel_vertices) {
    for (uint32_t i = 0; i < count; ++i)
      normalise_vertex(in[i], out[i]);
    return;
  }
  TeamSpread spread;
#pragma omp parallel
  {
    spread.place();
#pragma omp for
    for (int64_t i = 0; i < static_cast<int64_t>(count); ++i)
      normalise_vertex(in[i], out[i]);
  }
}

void reverse_indices(uint32_t* indices, uint32_t count) {
  if (count < parallel_indices) {
    std::reverse(indices, indices + count);
    return;
  }
  // Iteration i swaps elements i and count - 1 - i: no two iterations touch the same element.
  TeamSpread spread;
#pragma omp parallel
  {
    spread.place();
#pragma omp for
    for (int64_t i = 0; i < static_cast<int64_t>(count / 2); ++i)
      std::swap(indices[i], indices[count - 1 - i]);
  }
}

}  // namespace kesp

namespace {

// The "meshes" field: "first" (the default) or "all".
objl::MeshSelection mesh_selection(lua_State* L, int index, const EntryLabel& label) {
  if (lua_isnil(L, index)) return objl::MeshSelection::first;
  std::string text;
  if (lua_type(L, index) == LUA_TSTRING) {
    value_text(L, index, text);
    if (text == "first") return objl::MeshSelection::first;
    if (text == "all") return objl::MeshSelection::all;
    text = "'" + kesp::text::escaped(text) + "'";
  } else {
    text = std::string("a ") + luaL_typename(L, index);
  }
  throw Error("GEO " + label.text() + ": field 'meshes' must be \"first\" or \"all\", got " + text);
}

}  // namespace

namespace {

// A model's vertex block compressed while the reader builds the array, on a thread of its own:
// each part the reader has built is normalised here, on the reader's thread, and handed to the
// compressor, which follows it. The two overlap, and the array never needs to be in memory whole:
// the whole huge pages that the compressor is done with are moved to where the reader writes next
// (the array then reads as zeros behind the compressor), so that most of a large array is written
// on pages already taken rather than fresh ones, which the system must clear, and which on a
// virtual machine that has handed its free memory back to the host cost far more still. Pages not
// needed there go back to the system, and the reader keeps within follow_window of the compressor's
// reading. The array's last part, its tail, is kept whole and compressed by the reader's thread
// once it has built the array (tail_start), while the compressor is still behind.
class VertexCompression final : public objl::VertexFollower {
 public:
  // The block is written to the geometry file at `output` as it is compressed (FollowedBlock).
  VertexCompression(PageReuse* reuse, const std::string& output) : reuse_(reuse), output_(output) {}

  bool start(objl::ModelMesh& mesh) override {
    const uint64_t bytes = vertex_bytes(mesh.vertices.size());
    // A small array is compressed after it is built: the thread would cost more than it saves.
    // With one thread to use, the reader and the compressor would take turns.
    // With threads enough to compress it in segments, the array is built whole, by all threads,
    // where the system has the memory for that (the array, its blocks and the reader's lists:
    // about twice the array; a model that would not fit is followed, which keeps the array's
    // memory to a window).
    if (bytes < follow_least || bytes > geometry_format::lz4_max_input ||
        omp_get_max_threads() < 2 ||
        (compresses_in_segments(bytes) && 2 * bytes <= available_memory())) {
      return false;
    }
    vertices_ = mesh.vertices.data();
    bytes_ = bytes;
    tail_ = tail_start(bytes);
    if (!block_.start(reinterpret_cast<const char*>(vertices_), bytes, reuse_, geometry_file_front,
                      &output_, tail_)) {
      return false;
    }
    following_ = true;
    return true;
  }

  void built(uint64_t count) override {
    for (uint64_t i = normalised_; i < count; ++i)
      normalise_vertex(vertices_[i], vertices_[i]);
    normalised_ = count;
    const uint64_t bytes = vertex_bytes(count);
    WrittenPrefix& prefix = block_.prefix();
    prefix.written(bytes);
    // The tail is kept as built until it is compressed: no page of it is taken away, and the
    // reader builds it without waiting for the compressor.
    const uint64_t kept_from = tail_ > 0 ? tail_ : bytes_;
    recycle_pages(bytes, std::min(prefix.unneeded(), kept_from));
    const uint64_t held = std::min(bytes, kept_from);
    if (held > follow_window) {
      const uint64_t least = held - follow_window;
      while (prefix.read() < least && pause_work_ && pause_work_()) {
      }
      prefix.wait_read(least);
    }
  }

  // Work for the reader's thread while it waits for the compressor: `work` does a piece of it and
  // returns false once there is none left.
  void set_pause_work(std::function<bool()> work) { pause_work_ = std::move(work); }

  // Built by all threads: normalised on each, as it is built.
  void built_run(objl::Vertex* first, uint64_t count) override {
    for (uint64_t i = 0; i < count; ++i)
      normalise_vertex(first[i], first[i]);
  }

  // The array goes right after: the compressor is stopped and waited for first.
  void stop() override {
    block_.stop();
    following_ = false;
  }

  // The vertex block, when it was compressed as the array was built (the array is then empty
  // behind the compressor).
  FollowedBlock* followed() { return following_ ? &block_ : nullptr; }

 private:
  // The least vertex bytes worth following. Below, the reader's threads build the array faster
  // than one thread would, and it is in memory too briefly for its pages to matter: a model of
  // 100,000 triangles (10 MB of vertices) took 0.044 s built first and 0.048 s followed.
  static constexpr uint64_t follow_least = uint64_t{32} << 20;
  // How far the reader may run ahead of the compressor's reading. Where the compressor is the
  // slower side, the reader's thread hashes the source while it waits (its pause work), so that
  // once the array is built only the index block is left to it, and then taking the file's pages
  // ahead of the compressor's output, which has about this much of the array left. A window of 96
  // MiB (the hash after the index block) held all of a 1M-triangle model's array and ran the join
  // ahead on fresh pages; 24 MiB with the hash in the pauses, in paired rounds: 1M first run -21
  // ms (7 of 10), again -22 ms (9 of 10); 3M first +8 ms (4 of 10), again -38 ms (9 of 10), peak
  // memory 269 -> 236 MiB. 8 MiB, the hash after: 3M first +106 ms.
  static constexpr uint64_t follow_window = uint64_t{24} << 20;

  // How far past the built vertices recycle_pages puts pages.
  static constexpr uint64_t recycle_lead = uint64_t{16} << 20;

  static uint64_t vertex_bytes(uint64_t count) { return count * sizeof(objl::Vertex); }

  // Where the tail of an array of `bytes` starts, which the reader's thread compresses itself
  // once it has built the array (0 for none; write_geometry_file does it). The reader builds
  // vertices faster than one thread compresses them, and waited for the compressor much of the
  // time; with the array's last tenth to compress itself, the two end closer together (the
  // reader then also has the file's last write). The tail stays in memory whole until then,
  // where the system has the memory for it. Paired rounds on two cores, against none: 1M
  // triangles -20 ms (8 of 8), 3M -59 ms (7 of 8); on three, -34 ms (8 of 8) and -34 ms (6 of 8);
  // a tail of 13 or 7 per cent gained less (1M -18 and -5 ms, 3M -57 and -20 ms), one of two
  // fifths or more left the reader's thread the last to end, and with the index block on the
  // thread free first, 15 and 20 per cent were no better; 6-10 MB more peak memory.
  static uint64_t tail_start(uint64_t bytes) {
    const uint64_t start = bytes - bytes / 10;
    if (bytes - start < tail_least || 2 * (bytes - start) > available_memory()) return 0;
    return start;
  }
  // The least tail worth a compression of its own: past its first stretch, where the compressor
  // before it meets it, it should have megabytes to spare.
  static constexpr uint64_t tail_least = uint64_t{4} << 20;

  // The compressor reads the array's bytes before `unneeded` no more, and the first `built` are
  // written (nothing past them yet). The whole huge pages behind the compressor, from where the
  // last call left off, are moved past the built bytes, into the array's huge pages that the
  // reader writes next, as far as recycle_lead ahead; the others go back to the system.
  void recycle_pages(uint64_t built, uint64_t unneeded) {
    recycler_.recycle(reinterpret_cast<char*>(vertices_), static_cast<std::size_t>(bytes_), 0,
                      static_cast<std::size_t>(unneeded), static_cast<std::size_t>(built),
                      recycle_lead);
  }

  PageReuse* reuse_;
  const std::string& output_;
  std::function<bool()> pause_work_;
  FollowedBlock block_;
  objl::Vertex* vertices_ = nullptr;
  uint64_t bytes_ = 0;
  uint64_t tail_ = 0;
  uint64_t normalised_ = 0;
  PageRecycler recycler_;
  bool following_ = false;
};

void warn_meshes_not_stored(RunContext& run, const char* path, const char* id, uint64_t meshes,
                            uint64_t faces, uint64_t stored_faces) {
  run.report.warning("GEO entry '" + text::escaped(id) + "': '" + text::escaped(path) + "' holds " +
                     std::to_string(meshes) + " meshes and only the first is stored: the other " +
                     counted(meshes - 1, "mesh", "meshes") + " (" +
                     counted(faces - stored_faces, "face", "faces") + ") " +
                     (meshes == 2 ? "is" : "are") + " not (meshes = \"all\" stores every mesh)");
}

// Warns of what the model's source holds that no mesh stores: one warning for each text (as
// objl::unstored_texts gives them, or as a record of an earlier run keeps them, a line each).
void warn_unstored(RunContext& run, const char* path, const char* id, std::string_view texts) {
  warn_notes(run.report, "GEO entry '" + text::escaped(id) + "': '" + text::escaped(path) + "'",
             texts);
}

// While it lives, OpenMP's teams have a thread for each megabyte of a model's file, four at
// least, where that is fewer than the run may use; then as many as before again. A thread
// without work still starts, is woken at every pass and waits at its end.
class ModelThreads {
 public:
  explicit ModelThreads(uint64_t file_bytes) {
    const uint64_t wanted = std::max<uint64_t>(4, (file_bytes + (1 << 20) - 1) >> 20);
    const int all = omp_get_max_threads();
    if (file_bytes > 0 && wanted < static_cast<uint64_t>(all)) {
      restore_ = all;
      omp_set_num_threads(static_cast<int>(wanted));
    }
  }
  ModelThreads(const ModelThreads&) = delete;
  ModelThreads& operator=(const ModelThreads&) = delete;
  ~ModelThreads() {
    if (restore_ > 0) omp_set_num_threads(restore_);
  }

 private:
  int restore_ = 0;
};

}  // namespace

void process_obj(RunContext& run, const char* path, const char* id, objl::MeshSelection meshes) {
  const std::string output = geometry_file_path(run, id);
  const std::string selection = meshes == objl::MeshSelection::all ? "all" : "first";
  // A geometry file an earlier run made from this very source is reused: the run says what
  // writing it would say, and reads nothing but the file's header.
  std::string lines;
  const GeometryRecord* reused = reusable_geometry(run, output, "GEO", path, selection);
  if (reused && reused_geometry_report(output, lines)) {
    ++run.totals.reused_geometry;
    if (run.dry()) {
      run.report.note(run.relative(output) + " would be reused: '" + text::escaped(path) +
                      "' is unchanged since the run that made it");
    } else {
      if (meshes == objl::MeshSelection::first && reused->meshes > 1) {
        warn_meshes_not_stored(run, path, id, reused->meshes, reused->faces, reused->stored_faces);
      }
      warn_unstored(run, path, id, reused->unstored);
      run.claim_geometry(id, "GEO");
      run.report.progress("%s", lines.c_str());
      run.report.note(run.relative(output) + " reused: '" + text::escaped(path) +
                      "' is unchanged since the run that made it");
      return;
    }
  }
  if (!run.dry()) run.manifest.forget(run.relative(output));
  const FileIdentity source_before = run.dry() ? FileIdentity() : identify(path);
  const ModelThreads threads(source_before.size);

  // Only the stored meshes are built, and in place: the passes normalise their vertices and
  // reverse their indices where they lie. The pages of the reader's lists, done with once the mesh
  // is built, become the compressed blocks' buffers.
  PageReuse reuse;
  objl::ModelMesh mesh;
  // After the mesh: its compressing thread is stopped before the array goes.
  VertexCompression compression(&reuse, output);
  std::string reason;
  bool loaded = false;
  Reporter::Meter meter(run.report, std::string("reading ") + path, source_before.size, "bytes");
  // A file read in one pass (a small one) is hashed for the manifest as it is read: the hash is
  // then of the very bytes the geometry is made from, and the file is not opened again.
  std::optional<ContentHash> read_hash;
  if (!run.dry()) read_hash.emplace();
  objl::SeenBytes seen{[](void* hash, const char* data, std::size_t size) {
                         static_cast<ContentHash*>(hash)->update(data, size);
                       },
                       read_hash ? &*read_hash : nullptr};
  // A file read by all threads is hashed by them as they read it, a piece of the content hash
  // each, where it is large enough for that (objl::PieceHashes); otherwise again after its
  // reading: a piece at a time while the reader's thread waits for the vertex block's compressor,
  // the rest beside the compression (write_geometry_file). Such a hash counts only if the source
  // provably did not change between its identity before the reading and its record, which
  // record_geometry checks; a source that changed lately is not hashed at all.
  objl::PieceHashes pieces;
  pieces.piece = ContentHash::piece;
  std::optional<FileHashing> source_hashing;
  if (!run.dry() && source_before.settled) {
    compression.set_pause_work([&] {
      if (pieces.whole) return false;
      try {
        if (!source_hashing) source_hashing.emplace(path);
        return source_hashing->step();
      } catch (...) {
        return false;  // the hashing is tried again beside the compression
      }
    });
  }
  try {
    loaded = objl::LoadModelMesh(path, meshes, mesh, reason, std::size_t{1} << 20, &reuse, &meter,
                                 read_hash ? &seen : nullptr, run.dry() ? nullptr : &compression,
                                 !run.dry() && source_before.settled ? &pieces : nullptr);
  } catch (const Error& error) {
    throw Error(std::string("GEO entry '") + id + "': " + error.what());
  } catch (const std::bad_alloc&) {
    throw Error(std::string("GEO entry '") + id + "': not enough memory to read '" + path + "'");
  }
  if (!loaded) {
    throw Error(std::string("GEO entry '") + id + "': '" + path + "' yields no mesh: " + reason);
  }
  if (meshes == objl::MeshSelection::first && mesh.meshes > 1) {
    warn_meshes_not_stored(run, path, id, mesh.meshes, mesh.faces, mesh.stored_faces);
  }
  std::string unstored = joined_notes(objl::unstored_texts(mesh.unstored));
  warn_unstored(run, path, id, unstored);
  // The geometry file counts in 32 bits: a model past that would be stored with wrapped counts.
  if (mesh.vertices.size() > UINT32_MAX || mesh.indices.size() > UINT32_MAX) {
    throw Error(std::string("GEO entry '") + id + "': '" + path + "' gives " +
                std::to_string(mesh.vertices.size()) + " vertices and " +
                std::to_string(mesh.indices.size()) +
                " indices; a geometry file holds at most 4294967295 of each");
  }
  const uint32_t vertex_count = static_cast<uint32_t>(mesh.vertices.size());
  const uint32_t index_count = static_cast<uint32_t>(mesh.indices.size());
  run.claim_geometry(id, "GEO");
  FollowedBlock* followed = compression.followed();
  // (A followed array is normalised as it is built, and one built by all threads as they built it.)
  if (!followed && !mesh.runs_told) {
    normalise_vertices(mesh.vertices.data(), mesh.vertices.data(), vertex_count);
  }
  reverse_indices(mesh.indices.data(), index_count);
  uint64_t written_hash = 0;
  FileIdentity written_identity;
  uint64_t source_hash = 0;
  bool source_hashed = false;
  const SourceHash hash_kind = seen.whole ? SourceHash::of_bytes_read : SourceHash::after_reading;
  if (seen.whole) {
    source_hash = read_hash->digest(), source_hashed = true;
  } else if (pieces.whole) {
    source_hash = hash_of_pieces(std::move(pieces.hashes), pieces.size), source_hashed = true;
  }
  // The source's hash beside the compression: in pieces, by whichever threads have time, or, begun
  // in the reader's pauses or to keep up with a compressor of the reader's own, as one part.
  std::optional<PiecewiseFileHash> source_in_pieces;
  WorkBeside beside;
  if (!source_hashed && source_before.settled) {
    if (!source_hashing && !followed) {
      // (A file that cannot be opened has no pieces: it is hashed again when it is recorded.)
      source_in_pieces.emplace(path);
      beside.parts = source_in_pieces->pieces();
      beside.part = [&source_in_pieces](int k) { source_in_pieces->hash(k); };
    } else {
      beside.parts = 1;
      beside.part = [&](int) {
        try {
          if (!source_hashing) source_hashing.emplace(path);
          source_hashed = source_hashing->result(source_hash);
        } catch (...) {
          source_hashed = false;  // hashed again when it is recorded
        }
      };
    }
  }
  try {
    write_geometry_file(
        run, id, mesh.vertices.data(), vertex_count, mesh.indices.data(), index_count, &reuse,
        &written_hash, beside, followed,
        [&mesh] {
          // The pages go back side by side before the arrays go (unmapping them is then quick).
          give_back_side_by_side(
              {mesh.vertices.pages_to_give_back(), mesh.indices.pages_to_give_back()});
          mesh.vertices = PodArray<objl::Vertex>();
          mesh.indices = PodArray<unsigned>();
        },
        &written_identity);
  } catch (const std::bad_alloc&) {
    throw Error(std::string("GEO entry '") + id +
                "': not enough memory to compress the geometry of '" + path + "'");
  }
  if (run.dry()) return;
  if (source_in_pieces) source_hashed = source_in_pieces->result(source_hash);
  GeometryRecord record;
  record.kind = "GEO";
  record.source = path;
  record.selection = selection;
  record.meshes = mesh.meshes;
  record.faces = mesh.faces;
  record.stored_faces = mesh.stored_faces;
  record.unstored = std::move(unstored);
  record_geometry(run, output, std::move(record), source_before, written_hash,
                  source_hashed ? &source_hash : nullptr, hash_kind, &written_identity);
}

void process_geo(RunContext& run, lua_State* L, int index) {
  index = lua_absindex(L, index);
  const EntryFields fields(L, {"id", "visible", "path", "r", "g", "b", "a", "meshes"},
                           {{"red", "r"},
                            {"green", "g"},
                            {"blue", "b"},
                            {"alpha", "a"},
                            {"color", "r, g, b, a"},
                            {"colour", "r, g, b, a"},
                            {"visibility", "visible"},
                            {"file", "path"},
                            {"filename", "path"},
                            {"mesh", "meshes"}});
  for_each_entry(L, index, [&run, L, &fields](int entry, const EntryLabel& label) {
    process_entry(run, [&] {
      std::vector<NearField> near = read_fields(L, entry, fields, "GEO", label);
      std::string id = required_text(L, entry + 1, "GEO", label, "id");
      std::string path = required_text(L, entry + 3, "GEO", label, "path");
      geo_record record{};
      set_fixed_text(record.id, id);
      set_geometry_path(record.geometry_path, id);
      record.visible = flag_field(run.report, L, entry + 2, "GEO", id, "visible");
      record.r = finite_value(L, entry + 4, "GEO", id, "r");
      record.g = finite_value(L, entry + 5, "GEO", id, "g");
      record.b = finite_value(L, entry + 6, "GEO", id, "b");
      record.a = finite_value(L, entry + 7, "GEO", id, "a");
      const objl::MeshSelection meshes = mesh_selection(L, entry + 8, label);
      try {
        geometry_file_path(run, id);
      } catch (const Error& error) {
        throw Error("GEO entry '" + id + "': " + error.what());
      }
      warn_near_fields(run.report, "GEO", id, std::move(near));
      for (int k = 0; k < 4; ++k) {
        static const char* const colour[4] = {"r", "g", "b", "a"};
        warn_not_number(run.report, L, entry + 4 + k, "GEO", id, colour[k]);
      }
      warn_slash_in_id(run.report, "GEO", id);
      warn_cut_id(run.report, "GEO", id);

      run.report.progress("> Processing %-25s %s\n", id.c_str(), path.c_str());
      run.report.flush(Reporter::now);  // a model can take a while
      process_obj(run, path.c_str(), id.c_str(), meshes);
      run.index.append(GroupKind::geo, {{&record, sizeof record}});
      run.report.flush();
    });
  });
  lua_pop(L, fields.count());
}
