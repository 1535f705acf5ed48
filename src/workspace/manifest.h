#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/piece_hash.h"

struct stat;

// What a run wrote into a workspace and what it made it from, so that a later run can reuse a
// geometry file or a series copy whose sources have not changed instead of making it again.
//
// The manifest lives in the workspace as ".kesp_manifest": a text file, one record per output,
// written at the end of a run to a new file that is renamed into place, so it is either the old
// one or the whole new one. Nothing in it is trusted blindly: every reuse checks, at that moment,
// that the output is still what was written and that its sources are still what it was made from.
// A file is "the same" when its identity (device, inode, size, modification and change times) is
// unchanged and was taken long enough after the file's last change that a later change shows in
// its times (a change within the same tick of a coarse clock would not); otherwise, for the files
// whose content hash is kept (model sources, geometry texts, geometry files), the content decides.
namespace kesp {

// The identity of a file as stat gives it, and whether it can be trusted on its own.
struct FileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
  bool exists = false;
  bool settled = false;  // its times lie far enough before the moment it was taken

  bool operator==(const FileIdentity& other) const {
    return exists == other.exists && device == other.device && inode == other.inode &&
           size == other.size && modified == other.modified && changed == other.changed;
  }
};

// Stats `path` (following links) and judges, against the clock now, whether the identity is
// settled: its times are more than 30 ms old (2 s when they have no fraction of a second, as on
// file systems that keep whole seconds).
FileIdentity identify(const std::string& path);

// The identity of a file from what stat gave it, judged against the clock now.
FileIdentity identity_of(const struct stat& info);

// Whether the file at `path` is unchanged since `recorded`: its identity now equals the recorded
// one and the recorded one was settled. No content is read.
bool unchanged_by_identity(const FileIdentity& recorded, const FileIdentity& now);

// The content hash of the manifest: XXH3 (64 bits) of the XXH3 hashes of the content's pieces of
// 4 MiB in order, so that the pieces of a large file can be hashed side by side. The same bytes
// give the same hash whichever of these computes it.
class ContentHash {
 public:
  static constexpr std::size_t piece = std::size_t{4} << 20;
  void update(const void* data, std::size_t size);
  // Adds the hashes of whole pieces hashed elsewhere, the content's next pieces in order: only
  // where the content so far is of whole pieces.
  void add_pieces(const std::vector<uint64_t>& hashes);
  uint64_t digest();

 private:
  PieceHash current_;
  std::size_t in_piece_ = 0;
  std::vector<uint64_t> pieces_;
};

// The content hash of a file, its pieces read and hashed on the worker threads when it is large;
// false when it cannot be read whole.
bool hash_file(const std::string& path, uint64_t& hash);

// The content hash of a file (hash_file's) taken piece by piece by whichever threads have time:
// each of its pieces is hashed once, by hash(k), on any thread and in any order, and result()
// gives the hash once all are.
class PiecewiseFileHash {
 public:
  explicit PiecewiseFileHash(const std::string& path);
  ~PiecewiseFileHash();
  PiecewiseFileHash(const PiecewiseFileHash&) = delete;
  PiecewiseFileHash& operator=(const PiecewiseFileHash&) = delete;

  // How many pieces there are to hash (at least one), 0 when the file cannot be opened.
  int pieces() const { return static_cast<int>(hashes_.size()); }
  // Hashes piece k (of 4 MiB, the last one in part); false when it cannot be read whole. Never
  // throws.
  bool hash(int k);
  // The hash, once every piece was hashed; false when a piece could not be read whole.
  bool result(uint64_t& hash) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<uint64_t> hashes_;
  std::vector<char> ok_;
};

// The content hash of a file (hash_file's) taken a piece at a time on the calling thread, by a
// caller that has other work and hashes in its pauses.
class FileHashing {
 public:
  explicit FileHashing(const std::string& path) : file_(path) {}

  // Hashes the next piece (4 MiB); false when there is none left (or the file cannot be read).
  bool step();
  bool done() const { return failed_ || next_ >= file_.pieces(); }
  // Hashes what is left; false when the file cannot be read whole.
  bool result(uint64_t& hash);

 private:
  PiecewiseFileHash file_;
  int next_ = 0;
  bool failed_ = false;
};

// The content hash of bytes in memory.
uint64_t hash_bytes(const void* data, std::size_t size);

// The content hash of bytes in memory held in parts, in order (hash_bytes of their concatenation),
// its pieces hashed on the worker threads when they are many.
// `alongside`, when given, runs once meanwhile, on one of the threads (it must not throw): work
// the hashing need not wait for, such as writing the same bytes out.
uint64_t hash_parts(std::span<const std::pair<const void*, std::size_t>> parts,
                    const std::function<void()>& alongside = {});

// The content hash of `length` bytes from the hashes of its pieces in order: every whole piece and
// the last one in part. (For content of whole pieces, the empty piece after them is added here.)
uint64_t hash_of_pieces(std::vector<uint64_t> pieces, uint64_t length);

// A geometry file and what it was made from.
struct GeometryRecord {
  std::string kind;       // "GEO" or "SLI"
  std::string source;     // the OBJ path or the geometry text path, exactly as the run formed it
  std::string selection;  // what else shapes the file: "first"/"all" for models, "" for series
  FileIdentity source_identity;
  uint64_t source_hash = 0;
  FileIdentity output_identity;
  uint64_t output_hash = 0;
  // What the entry reports without reading its source: the meshes of a model file and its faces,
  // and how many of those faces are stored.
  uint64_t meshes = 0, faces = 0, stored_faces = 0;
  // What a model file holds that no mesh stores, as the run told it: a text a line (none: empty).
  std::string unstored;
};

// A copied series file and its source.
struct CopyRecord {
  std::string source;
  FileIdentity source_identity;
  FileIdentity output_identity;
};

class Manifest {
 public:
  // The manifest's file in a workspace.
  static std::string path_in(const std::string& workspace);

  // Reads the workspace's manifest. A missing, damaged or truncated manifest, or one written by
  // another version or build of the program, gives an empty manifest: everything is made anew.
  void load(const std::string& workspace);

  // Writes the records to "<workspace>/.kesp_manifest" through a new file renamed into place.
  // Throws kesp::Error naming the file when it cannot; the old manifest is then removed, so that
  // none is left that the outputs have moved on from.
  void save(const std::string& workspace) const;

  // The records by output path relative to the workspace ("geo/x.kgeo", "sli/x/c/s1").
  const GeometryRecord* geometry(const std::string& output) const;
  const CopyRecord* copy(const std::string& output) const;
  void set(const std::string& output, GeometryRecord record);
  void set(std::string output, CopyRecord record);
  // set() for each of `count` copies of a series, in their order: take(k, output, record) gives
  // the k-th, or false where there is none. Each goes in right after the one before when that is
  // its place (a series' copies mostly come in the order of their paths), which takes the map no
  // search; the records go in as they are made, with no list of them all in between.
  void set_copies(std::size_t count,
                  const std::function<bool(std::size_t, std::string&, CopyRecord&)>& take);
  // Forgets what is known of an output (about to be made again, or made in part).
  void forget(const std::string& output);

  // Takes the identity of every output again whose recorded identity was not settled (a file
  // written moments before), after waiting up to `longest_wait` nanoseconds for the last of them
  // to settle: where nothing changed since, the later identity may be settled now, so that the
  // next run can trust it without reading the file. An output that changed since it was written
  // is forgotten; one still not settled stays so (the next run reads it to trust it).
  void settle(const std::string& workspace, int64_t longest_wait);

  std::size_t size() const { return geometry_.size() + copies_.size(); }

  // Lets go of the records without freeing them, for a process about to end: freeing a series'
  // hundreds of thousands of records one by one was 60 ms of a run again of 150,000 files, at
  // its very end. The manifest is empty after it; the records stay reachable until the exit.
  void abandon();

 private:
  std::map<std::string, GeometryRecord> geometry_;
  std::map<std::string, CopyRecord> copies_;
};

// The tag that ties a manifest to the program that wrote it: its version and the identity of its
// executable, so that a rebuilt program never reuses what an older one made.
std::string manifest_program_tag();

}  // namespace kesp
