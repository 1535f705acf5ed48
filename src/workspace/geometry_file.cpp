#include "workspace/geometry_file.h"

#include <fcntl.h>
#include <lz4.h>
#include <omp.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/descriptor.h"
#include "base/error.h"
#include "base/format.h"
#include "base/positioned_write.h"
#include "base/team_spread.h"
#include "workspace/compressed_block.h"
#include "workspace/format.h"
#include "workspace/paths.h"
#include "workspace/write_ahead.h"

namespace kesp {

using namespace geometry_format;

namespace {

static_assert(lz4_max_input == LZ4_MAX_INPUT_SIZE);
static_assert(sizeof(objl::Vertex) == vertex_size && sizeof(uint32_t) == index_size);

// From this many threads on, a large block is compressed in segments by several at once.
constexpr int segmented_threads = 4;

// Writes every byte of the pieces, in order, to `fd` from file offset `offset` on; throws
// kesp::Error naming the geometry file when the file system takes no more (a full disk, a
// file-size limit).
void write_whole(int fd, std::span<iovec> pieces, uint64_t offset, const std::string& path) {
  if (!write_all_at(fd, pieces, offset))
    throw Error("cannot write geometry file '" + path + "': " + errno_text());
}

// The parts of `pieces` (the file's bytes in order) that hold its bytes from `from` on.
std::vector<iovec> pieces_from(std::span<const iovec> pieces, uint64_t from) {
  std::vector<iovec> out;
  uint64_t at = 0;
  for (const iovec& piece : pieces) {
    const uint64_t end = at + piece.iov_len;
    if (end > from) {
      const uint64_t skip = from > at ? from - at : 0;
      out.push_back({static_cast<char*>(piece.iov_base) + skip,
                     static_cast<std::size_t>(piece.iov_len - skip)});
    }
    at = end;
  }
  return out;
}

// The parts of `pieces` that hold the file's bytes [from, to).
std::vector<iovec> pieces_between(std::span<const iovec> pieces, uint64_t from, uint64_t to) {
  std::vector<iovec> out = pieces_from(pieces, from);
  uint64_t at = from;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (at + out[k].iov_len >= to) {
      out[k].iov_len = static_cast<std::size_t>(to > at ? to - at : 0);
      out.resize(out[k].iov_len > 0 ? k + 1 : k);
      break;
    }
    at += out[k].iov_len;
  }
  return out;
}

// Writes the file's bytes [from, to), held by `pieces`, but for those that a followed block
// drained into it already: [FollowedBlock::drain_piece, drained_end) when drained_end > 0.
void write_undrained(int fd, std::span<const iovec> pieces, uint64_t from, uint64_t to,
                     uint64_t drained_end, const std::string& path) {
  if (drained_end > 0) {
    const uint64_t piece = FollowedBlock::drain_piece;
    if (from < piece) {
      std::vector<iovec> first = pieces_between(pieces, from, std::min(piece, to));
      write_whole(fd, first, from, path);
    }
    from = std::max(from, drained_end);
  }
  if (from >= to) return;
  std::vector<iovec> rest = pieces_between(pieces, from, to);
  write_whole(fd, rest, from, path);
}

// The file's first bytes: the counts and the vertex block's size, written into the block's front,
// then the vertex block, in parts.
std::vector<iovec> vertex_block_pieces(const Block& block, const uint32_t (&counts)[2]) {
  std::memcpy(block.front(), counts, sizeof counts);
  std::memcpy(block.front() + sizeof counts, &block.size(), sizeof(int32_t));
  std::vector<iovec> pieces = block.parts();
  pieces.front().iov_base = block.front();
  pieces.front().iov_len += geometry_file_front;
  return pieces;
}

}  // namespace

std::string compression_report(uint32_t vertex_count, uint32_t index_count,
                               uint32_t compressed_size) {
  // The sizes are scaled to MiB in single precision, as the viewer's users know these lines.
  const float mib = 9.5367431640625e-07f;
  uint64_t uncompressed = uncompressed_size(vertex_count, index_count);
  volatile float before = static_cast<float>(uncompressed) * mib;
  volatile float after = static_cast<float>(compressed_size) * mib;
  char text[160];
  std::snprintf(text, sizeof text,
                ">> [Compression Info: %g MB ==> %g MB]\n>> [Vertex Count: %u]\n",
                static_cast<double>(before), static_cast<double>(after), vertex_count);
  return text;
}

bool compresses_in_segments(uint64_t bytes) {
  return omp_get_max_threads() >= segmented_threads && SegmentedCompression::worth_cutting(bytes);
}

namespace {

// Whether a vertex block compressed after its array is built is cut into segments: on four
// threads and more as compresses_in_segments says, and also on two and three, where the threads
// otherwise compress the two blocks side by side and the vertex block, some ten times the index
// block, keeps one thread busy long after the other is done.
bool cuts_vertex_block(uint64_t bytes) {
  return omp_get_max_threads() >= 2 && SegmentedCompression::worth_cutting(bytes);
}

}  // namespace

std::string geometry_file_path(const RunContext& run, std::string_view id) {
  const std::string text(id);
  if (climbs_out(text)) {
    throw Error("the id '" + text + "' has a '..' component and would write outside the workspace");
  }
  if (format_would_cut("geo/%s.kgeo", text.c_str())) {
    throw Error("the id is too long: its geometry path 'geo/" + text + ".kgeo' does not fit in " +
                "the index's 511 bytes");
  }
  return formed_path("%s/geo/%s.kgeo", run.workspace.c_str(), text.c_str());
}

void WorkBeside::run_all() const {
  if (parts >= 4 && !omp_in_parallel()) {
    // No more threads than parts: one without a part would only be woken to wait at the end.
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::min(parts, omp_get_max_threads()))
    for (int k = 0; k < parts; ++k)
      part(k);
  } else {
    for (int k = 0; k < parts; ++k)
      part(k);
  }
}

void write_geometry_file(RunContext& run, const char* id, const objl::Vertex* vertices,
                         uint32_t vertex_count, const uint32_t* indices, uint32_t index_count,
                         PageReuse* reuse, uint64_t* written_hash, const WorkBeside& beside,
                         FollowedBlock* followed, const std::function<void()>& compressed,
                         FileIdentity* written_identity) {
  const std::string path = geometry_file_path(run, id);
  // An array one LZ4 block cannot hold would be stored with size 0: refused before anything is
  // written.
  const uint64_t array_sizes[2] = {vertex_bytes(vertex_count), index_bytes(index_count)};
  const char* const what[2] = {"vertices", "indices"};
  const uint32_t counts_of[2] = {vertex_count, index_count};
  for (int b = 0; b < 2; ++b) {
    if (array_sizes[b] > lz4_max_input) {
      throw Error(path, std::to_string(counts_of[b]) + " " + what[b] + " take " +
                            std::to_string(array_sizes[b]) + " bytes, more than the " +
                            std::to_string(lz4_max_input) + " bytes one LZ4 block can hold");
    }
  }
  run.totals.geometry_files += 1;
  run.totals.vertices += vertex_count;
  run.totals.triangles += index_count / 3;
  run.totals.geometry_bytes += array_sizes[0] + array_sizes[1];
  if (run.dry()) {
    // A dry run compresses nothing: it says what the file would hold.
    run.report.progress(">> [Check: %s, %s, %s before compression]\n",
                        counted(vertex_count, "vertex", "vertices").c_str(),
                        counted(index_count / 3, "triangle", "triangles").c_str(),
                        counted(array_sizes[0] + array_sizes[1], "byte", "bytes").c_str());
    return;
  }

  // The two blocks are independent: the index block is compressed beside the vertex block, on the
  // worker threads of the passes before (a thread of its own would compete with them while they
  // wait for work), or on this thread while a followed vertex block is compressed on its own. The
  // thread with the index block also creates the file, or truncates it, which frees the pages of
  // an earlier one, then does the caller's work beside (work that need not wait in line), then
  // writes ahead of the vertex block.
  FileDescriptor file;
  const uint64_t sizes[2] = {vertex_bytes(vertex_count), index_bytes(index_count)};
  const void* arrays[2] = {vertices, indices};
  const bool segmented = !followed && cuts_vertex_block(sizes[0]);
  // The index block's room is mapped first, so that it gets the kept pages it needs: indices
  // compress little, while the vertex block mostly fills a fraction of its bound.
  Block blocks[2];
  blocks[1].map(sizes[1], reuse, 0, segmented);
  if (!followed) blocks[0].map(sizes[0], reuse, geometry_file_front, segmented);
  const Block& vertex_block = followed ? followed->block() : blocks[0];
  int open_error = 0;
  std::atomic<bool> vertices_compressed{false};
  const std::atomic<bool>& vertices_done = followed ? followed->ended() : vertices_compressed;
  uint64_t written_ahead = 0;
  const uint32_t counts[2] = {vertex_count, index_count};
  // A followed vertex block whose compression ends while this thread still compresses the index
  // block (or does the work beside) is written by the compressing thread at once, with the counts
  // before it: the file's first `early_end` bytes.
  uint64_t early_end = 0;
  int early_error = 0;
  // A followed block that drains into the file (FollowedBlock) has created it, and written most of
  // the vertex block to it by the time it is compressed.
  const bool drains = followed && followed->file() >= 0;
  auto write_vertex_part = [&](const Block& block) {
    const std::vector<iovec> part = vertex_block_pieces(block, counts);
    if (drains && followed->drain_error() != 0) {
      early_error = followed->drain_error();
      return;
    }
    try {
      const uint64_t end = geometry_file_front + static_cast<uint64_t>(block.size());
      write_undrained(drains ? followed->file() : file.get(), part, 0, end,
                      drains ? followed->drained_end() : 0, path);
      early_end = end;
    } catch (const Error&) {
      early_error = errno;
    }
  };
  auto create_file = [&] {
    file.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) open_error = errno;
  };
  // While the vertex block is still being compressed on another thread, this one takes the file's
  // pages in the page cache ahead of it (unless that thread is writing it already). (A smaller
  // block lies wholly within the lead: zeros would be written past what it needs, to be cut off
  // again.)
  auto take_pages_ahead = [&] {
    if (!drains && file.get() >= 0 && vertex_block.mapped() > 0 && sizes[0] >= write_ahead_lead) {
      written_ahead = write_ahead(file.get(), vertex_block.front(), vertex_block.mapped(),
                                  vertex_block.mapped(), vertices_done);
    }
  };
  auto compress = [&](int b, bool beside_the_vertices) {
    if (b == 1) create_file();
    blocks[b].compress(arrays[b], sizes[b]);
    if (b == 0) vertices_compressed.store(true, std::memory_order_release);
    if (b == 1) beside.run_all();
    if (b == 1 && beside_the_vertices) take_pages_ahead();
  };
  if (followed) {
    // This thread compresses the vertex block's tail, if it has one, and does the work beside;
    // the index block goes to whichever thread is free first: this one, or the compressing
    // thread once its part of the vertex block is done (work armed there, which then also writes
    // the vertex block to the file). On two cores the compressing thread was left idle while this
    // one compressed the index block and wrote the rest: paired rounds against this thread
    // compressing it, 1M triangles -7.5 and -5.0 ms (7 of 10, 7 of 12), 3M +6.4 and -21.5 ms (4 of
    // 10, 11 of 12), the quads -3.2 ms (6 of 10); on three cores -1.0 and -4.0 ms.
    std::atomic<bool> index_taken{false};
    auto compress_index = [&] {
      if (!index_taken.exchange(true, std::memory_order_acq_rel))
        blocks[1].compress(arrays[1], sizes[1]);
    };
    if (!drains) create_file();
    const bool armed = (drains || file.get() >= 0) && followed->arm([&](const Block& block) {
      compress_index();
      write_vertex_part(block);
    });
    followed->compress_tail();
    beside.run_all();
    compress_index();
    if (!(armed && followed->disarm())) take_pages_ahead();
    if (!followed->finish()) throw Error(path, "the vertex block was not compressed to its end");
    if (drains) {
      file.reset(followed->take_file());
      written_ahead = followed->zeros_end();
    }
  } else if (segmented) {
    // With threads to spare, each block is compressed by several at once, in segments
    // (SegmentedCompression), the two blocks sharing the threads by their sizes; the parts of the
    // work beside go to the threads that are done with their segments (segments end up to a
    // third apart: a 1M-triangle model's source hash took 6 ms on all threads before them).
    create_file();
    // From eight threads on, one of them takes the file's pages meanwhile (below); with fewer, a
    // compressor gives more (four threads: 1M +40 ms, 3M +137 ms with one for the pages).
    const int all_threads = omp_get_max_threads();
    const bool take_pages = all_threads >= 8;
    const int shared = take_pages ? all_threads - 1 : all_threads;
    // How many segments each block is wanted in. From four threads on, the blocks share the
    // threads by their sizes, a segment a thread. On two or three, both are cut into segments of
    // about one size, two for each thread in all, which the threads take as they become free: a
    // model's index block is a tenth of its vertex block, a slice text's three quarters.
    int wanted[2];
    if (all_threads >= segmented_threads) {
      wanted[1] =
          std::clamp(static_cast<int>(static_cast<double>(shared) * static_cast<double>(sizes[1]) /
                                      static_cast<double>(sizes[0] + sizes[1])),
                     1, shared - 1);
      wanted[0] = shared - wanted[1];
    } else {
      const double piece = static_cast<double>(sizes[0] + sizes[1]) / (2.0 * shared);
      for (int b = 0; b < 2; ++b)
        wanted[b] =
            std::max(1, static_cast<int>(std::lround(static_cast<double>(sizes[b]) / piece)));
    }
    const int counts_of_segments[2] = {blocks[0].plan_segments(arrays[0], sizes[0], wanted[0]),
                                       blocks[1].plan_segments(arrays[1], sizes[1], wanted[1])};
    // The task after the segments takes the file's pages in the page cache with zeros meanwhile,
    // up to the size such a file mostly has (0.35-0.46 of the arrays; what lies past the file's end
    // is cut off), until the segments are done: the final write then finds them taken (15
    // threads: 1M -22 ms, 6 of 8; 3M -55 ms, 7 of 8).
    const int segments = counts_of_segments[0] + counts_of_segments[1];
    std::atomic<int> segments_done{0};
    const uint64_t likely_size = (sizes[0] + sizes[1]) / 5 * 2;
    // The tasks in order: the segments, the pages' task, then the parts beside; the threads take
    // them as they become free.
    const int beside_from = take_pages ? segments + 1 : segments;
    const int tasks = beside_from + beside.parts;
    TeamSpread spread;
#pragma omp parallel for schedule(dynamic, 1)
    for (int task = 0; task < tasks; ++task) {
      spread.place();
      if (task < counts_of_segments[0]) {
        blocks[0].run_segment(task);
      } else if (task < segments) {
        blocks[1].run_segment(task - counts_of_segments[0]);
      } else if (task >= beside_from) {
        beside.part(task - beside_from);
        continue;
      } else {
        while (file.get() >= 0 && written_ahead < likely_size &&
               segments_done.load(std::memory_order_acquire) < segments) {
          const uint64_t put = write_zeros(file.get(), written_ahead, likely_size - written_ahead);
          if (put == 0) break;
          written_ahead += put;
        }
        continue;
      }
      segments_done.fetch_add(1, std::memory_order_acq_rel);
    }
    blocks[0].finish_segments();
    blocks[1].finish_segments();
  } else if (sizes[0] + sizes[1] < (uint64_t{1} << 20)) {
    // Small blocks are compressed on the script thread, without entering OpenMP: waking a worker
    // costs more than it saves.
    compress(1, false);
    compress(0, false);
  } else {
    // Two blocks, two threads: the team's other workers are not woken to wait at its end.
    TeamSpread spread;
#pragma omp parallel for schedule(static, 1) num_threads(2)
    for (int b = 0; b < 2; ++b) {
      spread.place();
      compress(b, omp_get_num_threads() > 1);
    }
  }
  if (compressed) compressed();
  if (open_error != 0) {
    errno = open_error;
    throw Error("cannot open geometry file '" + path + "': " + errno_text());
  }
  try {
    const Block& index_block = blocks[1];
    uint32_t compressed =
        static_cast<uint32_t>(vertex_block.size()) + static_cast<uint32_t>(index_block.size());
    if (run.report.shows_progress()) {
      run.report.progress("%s", compression_report(vertex_count, index_count, compressed).c_str());
    }

    // The blocks go to the file straight from the buffers they were compressed into, with the
    // counts and sizes around them, in one call (or as few as the kernel takes).
    std::vector<iovec> pieces = vertex_block_pieces(vertex_block, counts);
    const std::vector<iovec> index_parts = index_block.parts();
    pieces.push_back({const_cast<int32_t*>(&index_block.size()), sizeof(int32_t)});
    pieces.insert(pieces.end(), index_parts.begin(), index_parts.end());
    uint64_t file_size = 0;
    for (const iovec& piece : pieces)
      file_size += piece.iov_len;
    const uint64_t drained_end = drains ? followed->drained_end() : 0;
    if (early_error == 0 && drains) early_error = followed->drain_error();
    if (early_error != 0) {
      errno = early_error;
      throw Error("cannot write geometry file '" + path + "': " + errno_text());
    }
    auto write = [&] {
      write_undrained(file.get(), pieces, early_end, file_size, drained_end, path);
    };
    if (written_hash && drained_end > 0) {
      // The drained pieces were hashed as they were written.
      ContentHash hash;
      for (const iovec& piece : pieces_between(pieces, 0, FollowedBlock::drain_piece))
        hash.update(piece.iov_base, piece.iov_len);
      hash.add_pieces(followed->drained_hashes());
      for (const iovec& piece : pieces_between(pieces, drained_end, file_size))
        hash.update(piece.iov_base, piece.iov_len);
      *written_hash = hash.digest();
      write();
    } else if (written_hash) {
      // The bytes are hashed by the other threads while one writes them (one writer: the file
      // system holds the file for each write).
      std::vector<std::pair<const void*, std::size_t>> parts;
      for (const iovec& piece : pieces)
        parts.emplace_back(piece.iov_base, piece.iov_len);
      std::exception_ptr write_failure;
      *written_hash = hash_parts(parts, [&] {
        try {
          write();
        } catch (...) {
          write_failure = std::current_exception();
        }
      });
      if (write_failure) std::rethrow_exception(write_failure);
    } else {
      write();
    }
    // Zeros written ahead past the file's end are cut off.
    if (written_ahead > file_size && ftruncate(file.get(), static_cast<off_t>(file_size)) != 0)
      throw Error("cannot write geometry file '" + path + "': " + errno_text());
    if (written_identity) {
      struct stat info;
      *written_identity = fstat(file.get(), &info) == 0 ? identity_of(info) : FileIdentity();
    }
    if (!file.close()) throw Error("cannot write geometry file '" + path + "': " + errno_text());
    if (segmented) {
      // The blocks' pages go back side by side, before the blocks go (unmapped one after the
      // other on this thread they took 6 ms of a 1M-triangle model's run on 15 threads, 22 ms at
      // 3M).
      const int parts = blocks[0].page_parts() + blocks[1].page_parts();
#pragma omp parallel for schedule(static, 1)
      for (int k = 0; k < parts; ++k) {
        if (k < blocks[0].page_parts()) {
          blocks[0].drop_pages(k);
        } else {
          blocks[1].drop_pages(k - blocks[0].page_parts());
        }
      }
    }
  } catch (...) {
    // The file was created or truncated by this call: leave no partial geometry behind.
    file.reset();
    unlink(path.c_str());
    throw;
  }
}

namespace {

// Whether the file at `path` is the one recorded with `identity` and `hash`: by its identity when
// that settled, or else by its content. Its identity now goes to `now`.
bool still_the_same(const std::string& path, const FileIdentity& identity, uint64_t hash,
                    FileIdentity& now) {
  now = identify(path);
  if (!now.exists) return false;
  if (unchanged_by_identity(identity, now)) return true;
  uint64_t content = 0;
  return hash_file(path, content) && content == hash;
}

}  // namespace

const GeometryRecord* reusable_geometry(RunContext& run, const std::string& output,
                                        const char* kind, const std::string& source,
                                        const std::string& selection) {
  if (run.report.options().rebuild) return nullptr;
  const std::string key = run.relative(output);
  const GeometryRecord* record = run.manifest.geometry(key);
  if (!record || record->kind != kind || record->source != source ||
      record->selection != selection) {
    return nullptr;
  }
  // The source, then the output (still what was written): each by its identity, or else by its
  // content.
  GeometryRecord updated = *record;
  if (!still_the_same(source, record->source_identity, record->source_hash,
                      updated.source_identity) ||
      !still_the_same(output, record->output_identity, record->output_hash,
                      updated.output_identity)) {
    return nullptr;
  }
  run.manifest.set(key, std::move(updated));
  return run.manifest.geometry(key);
}

bool reused_geometry_report(const std::string& output, std::string& lines) {
  const int fd = open(output.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint32_t counts[2];
  struct stat info;
  const bool ok = fstat(fd, &info) == 0 && info.st_size >= static_cast<off_t>(frame_size) &&
                  pread(fd, counts, sizeof counts, 0) == static_cast<ssize_t>(sizeof counts);
  close(fd);
  if (!ok) return false;
  // The blocks are the file less its frame: the counts and the two block sizes.
  const uint64_t compressed = static_cast<uint64_t>(info.st_size) - frame_size;
  lines = compression_report(counts[0], counts[1], static_cast<uint32_t>(compressed));
  return true;
}

void record_geometry(RunContext& run, const std::string& output, GeometryRecord record,
                     const FileIdentity& source_before, uint64_t output_hash,
                     const uint64_t* source_hash, SourceHash kind,
                     const FileIdentity* output_identity) {
  const std::string key = run.relative(output);
  uint64_t hash = 0;
  if (source_hash && kind == SourceHash::of_bytes_read) {
    hash = *source_hash;
  } else {
    // A hash of the file after it was read stands for what the output was made from only if the
    // file did not change in between, which its identity shows when its last change lay well
    // before it was first read (settled); otherwise nothing is recorded.
    if (!source_before.settled) return;
    if (source_hash) {
      hash = *source_hash;
    } else if (!hash_file(record.source, hash)) {
      return;
    }
    if (!(identify(record.source) == source_before)) return;
  }
  record.source_identity = source_before;
  record.source_hash = hash;
  record.output_identity =
      output_identity && output_identity->exists ? *output_identity : identify(output);
  record.output_hash = output_hash;
  run.manifest.set(key, std::move(record));
}

std::string joined_notes(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts)
    joined += (joined.empty() ? "" : "\n") + text;
  return joined;
}

void warn_notes(Reporter& report, const std::string& subject, std::string_view notes) {
  while (!notes.empty()) {
    const std::size_t end = std::min(notes.find('\n'), notes.size());
    report.warning(subject + " holds " + std::string(notes.substr(0, end)));
    notes.remove_prefix(std::min(end + 1, notes.size()));
  }
}

}  // namespace kesp
