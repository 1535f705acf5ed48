#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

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

// The writer of one workspace's index.kidx. Every operation opens the file, writes and closes it
// again; nothing is held open between calls. It counts the groups it appended by kind, and those
// counts go into the header when the index is finalised, so the header always matches its file.
// Every failure throws kesp::Error naming the path and the system's reason.
class IndexWriter {
 public:
  // A dry writer (a --check run) writes nothing and only counts groups and bytes.
  explicit IndexWriter(std::string workspace, bool dry = false)
      : path_(index_path(workspace)), dry_(dry) {}

  // Starts a fresh index: creates or truncates it and writes a zero header (empty title, zero
  // counts); the counts start at 0. A zero header marks a run that has not finished.
  void start();

  // Appends one record group of `kind` in order, with one open and close ("ab"), then counts it.
  // A group written only in part is cut off again, so the index holds whole groups only.
  void append(GroupKind kind, std::initializer_list<IndexBytes> parts);

  // Overwrites the header at offset 0 ("rb+") with the title and the counts: the records after it
  // and the file length stay.
  void finalise(const std::string& title);

  uint32_t count(GroupKind kind) const { return counts_[static_cast<int>(kind)]; }
  const std::string& path() const { return path_; }
  // The size the index has (or, dry, would have).
  uint64_t bytes() const { return bytes_; }

 private:
  std::string path_;
  bool dry_ = false;
  uint32_t counts_[3] = {0, 0, 0};
  uint64_t bytes_ = 0;
};

}  // namespace kesp
