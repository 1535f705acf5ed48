#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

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

// The writer of one workspace's index.kidx. Appended groups are gathered in memory and written
// together, with one open and close, when they reach a batch's size and whenever flush() is called
// (at the end of every push, before an error leaves it, before the header is written): a push of
// a million points is a few hundred writes, not a million. It counts the groups that reached the
// file by kind, and those counts go into the header when the index is finalised, so the header
// always matches its file. Every failure throws kesp::Error naming the path and the system's
// reason.
class IndexWriter {
 public:
  // A dry writer (a --check run) writes nothing and only counts groups and bytes.
  explicit IndexWriter(std::string workspace, bool dry = false)
      : path_(index_path(workspace)), dry_(dry) {}

  // Starts a fresh index: creates or truncates it and writes a zero header (empty title, zero
  // counts); the counts start at 0. A zero header marks a run that has not finished.
  void start();

  // Appends one record group of `kind`, after the groups before it. It reaches the file at the
  // next flush, or at once when the gathered groups fill a batch; a group of a batch's size or
  // more is written at once, from where it lies.
  void append(GroupKind kind, std::initializer_list<IndexBytes> parts);

  // Writes the gathered groups with one open and close ("ab"), then counts them. When the write
  // fails part way, the file is cut back to its last whole group (the groups that reached it
  // whole are counted) and the rest are dropped, so the index holds whole groups only.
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

  // Writes one group at once with its own open and close, cutting it off again on a failure.
  void write_group(GroupKind kind, std::initializer_list<IndexBytes> parts);

  std::string path_;
  bool dry_ = false;
  uint32_t counts_[3] = {0, 0, 0};
  uint64_t bytes_ = 0;
  // The gathered groups: their bytes, and where each ends in them with its kind.
  std::string pending_;
  struct PendingGroup {
    std::size_t end;
    GroupKind kind;
  };
  std::vector<PendingGroup> pending_groups_;
};

}  // namespace kesp
