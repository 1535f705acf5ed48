#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/worker.h"
#include "workspace/format.h"

namespace kesp {

// "%s/index.kidx" for a workspace path, cut to 511 bytes like every formatted path.
std::string index_path(const std::string& workspace);

// The kinds of record groups, as the header counts them.
enum class GroupKind { geo, poi, sli };

// One piece of a record group: bytes written as they are.
struct IndexBytes {
  const void* data;
  std::size_t size;
};

// Records of one size made as they are written rather than held whole: record k of `count` is
// made by fill(k, where), into `size` bytes that it must all set (it must not throw).
struct IndexRecords {
  std::size_t count = 0, size = 0;
  std::function<void(std::size_t, void*)> fill;
};

// The writer of one workspace's index.kidx. Appended groups are gathered in memory and written
// together, with one open and close, when they reach a batch's size and whenever flush() is called
// (at the end of every push, before an error leaves it, before the header is written): a push of
// a million points is a few thousand writes, not a million. A full batch is written by a thread of
// its own while the script goes on (a million points are half a gigabyte of index, and copying it
// into the page cache took a sixth of their push); a write that fails there is thrown by the next
// call that waits for it (the next full batch, a flush, a large group), so at the latest by the
// end of the push. It counts the groups that reached the file by kind, and those counts go into
// the header when the index is finalised, so the header always matches its file. Every failure
// throws kesp::Error naming the path and the system's reason.
class IndexWriter {
 public:
  // A dry writer (a --check run) writes nothing and only counts groups and bytes.
  explicit IndexWriter(std::string workspace, bool dry = false)
      : path_(index_path(workspace)), dry_(dry) {}

  // Starts a fresh index: creates or truncates it and writes a zero header (empty title, zero
  // counts); the counts start at 0. A zero header marks a run that has not finished.
  void start();

  // Appends one record group of `kind`, after the groups before it: `parts`, then `records`. It
  // reaches the file at the next flush, or at once when the gathered groups fill a batch; a group
  // of a batch's size or more is written at once, its parts from where they lie and its records a
  // few hundred kilobytes at a time.
  void append(GroupKind kind, std::initializer_list<IndexBytes> parts, const IndexRecords& records);
  void append(GroupKind kind, std::initializer_list<IndexBytes> parts) {
    append(kind, parts, no_records);
  }

  // Writes the gathered groups with one open and close ("ab"), after the batch being written, then
  // counts them. When a write fails part way, the file is cut back to its last whole group (the
  // groups that reached it whole are counted) and the rest are dropped, so the index holds whole
  // groups only.
  void flush();

  // Flushes, then overwrites the header at offset 0 ("rb+") with the title and the counts: the
  // records after it and the file length stay.
  void finalise(const std::string& title);

  uint32_t count(GroupKind kind) const { return counts_[static_cast<int>(kind)]; }
  const std::string& path() const { return path_; }
  // The size the index has (or, dry, would have), gathered groups included.
  uint64_t bytes() const { return bytes_; }

 private:
  static constexpr std::size_t batch_bytes = 256 * 1024;
  static inline const IndexRecords no_records{};

  // Where each gathered group ends in the gathered bytes, with its kind.
  struct PendingGroup {
    std::size_t end;
    GroupKind kind;
  };
  // A batch of groups on its way to the file, and what became of them.
  struct Batch {
    std::string bytes;
    std::vector<PendingGroup> groups;
    uint32_t written[3] = {0, 0, 0};  // groups that reached the file whole, by kind
    std::exception_ptr failure;
  };

  // Writes one group at once with its own open and close, cutting it off again on a failure.
  void write_group(GroupKind kind, std::initializer_list<IndexBytes> parts,
                   const IndexRecords& records);
  // Moves the gathered groups into a batch of their own.
  std::shared_ptr<Batch> take_batch();
  // Hands the gathered groups to the worker, after the batch before them.
  void write_in_background();
  // Waits for the batch the worker has in hand, counts it and throws its failure.
  void collect();
  // Keeps a written batch's buffer for the next batch, counts what reached the file and throws its
  // failure, if any (the groups gathered after it are then dropped: the run is ending).
  void account(Batch& batch);
  // Appends the batch to the file at `path`; a failure goes into it, the file cut back to its
  // last whole group.
  static void write_batch(const std::string& path, Batch& batch);

  std::string path_;
  bool dry_ = false;
  uint32_t counts_[3] = {0, 0, 0};
  uint64_t bytes_ = 0;
  // The gathered groups.
  std::string pending_;
  std::vector<PendingGroup> pending_groups_;
  // The worker that writes full batches, and the batch it has in hand (null when none).
  std::unique_ptr<Worker> worker_;
  std::shared_ptr<Batch> writing_;
  // The bytes buffer of the last batch written, kept for the next one.
  std::string spare_;
};

}  // namespace kesp
