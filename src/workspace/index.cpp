#include "workspace/index.h"

#include <sys/stat.h>
#include <unistd.h>

#include "workspace/output_file.h"
#include "workspace/paths.h"

namespace kesp {

std::string index_path(const std::string& workspace) {
  return bounded_format("%s/index.kidx", workspace.c_str());
}

void IndexWriter::start() {
  counts_[0] = counts_[1] = counts_[2] = 0;
  bytes_ = sizeof(index_header);
  pending_.clear();
  pending_groups_.clear();
  if (dry_) return;
  index_header header{};
  OutputFile file(path_, "wb", "index");
  file.write(&header, sizeof header);
  file.close();
}

void IndexWriter::append(GroupKind kind, std::initializer_list<IndexBytes> parts) {
  uint64_t size = 0;
  for (const IndexBytes& part : parts)
    size += part.size;
  bytes_ += size;
  if (dry_) {
    ++counts_[static_cast<int>(kind)];
    return;
  }
  if (size >= batch_bytes) {
    // A large group (a series of many slices) is written from where it lies, after the ones
    // gathered before it.
    flush();
    write_group(kind, parts);
    return;
  }
  if (pending_.capacity() < batch_bytes) pending_.reserve(2 * batch_bytes);
  for (const IndexBytes& part : parts)
    pending_.append(static_cast<const char*>(part.data), part.size);
  pending_groups_.push_back({pending_.size(), kind});
  if (pending_.size() >= batch_bytes) flush();
}

void IndexWriter::write_group(GroupKind kind, std::initializer_list<IndexBytes> parts) {
  struct stat before;
  const bool known_size = stat(path_.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  OutputFile file(path_, "ab", "index");
  try {
    for (const IndexBytes& part : parts)
      file.write(part.data, part.size);
    file.close();
  } catch (...) {
    // Cut the group written in part off again: the index holds whole groups only.
    if (known_size) (void)!truncate(path_.c_str(), before.st_size);
    throw;
  }
  ++counts_[static_cast<int>(kind)];
}

void IndexWriter::flush() {
  if (pending_groups_.empty()) return;
  // The buffers keep their room for the next batch, whatever happens here.
  struct Clear {
    IndexWriter& writer;
    ~Clear() {
      writer.pending_.clear();
      writer.pending_groups_.clear();
    }
  } clear{*this};
  const std::string& bytes = pending_;
  const std::vector<PendingGroup>& groups = pending_groups_;
  struct stat before;
  const bool known_size = stat(path_.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  try {
    OutputFile file(path_, "ab", "index");
    file.write(bytes.data(), bytes.size());
    file.close();
  } catch (...) {
    // Keep the groups that reached the file whole and cut the rest off again. If even that
    // fails, the error on its way already ends the run.
    struct stat after;
    if (known_size && stat(path_.c_str(), &after) == 0 && after.st_size >= before.st_size) {
      const uint64_t written = static_cast<uint64_t>(after.st_size - before.st_size);
      std::size_t whole = 0;
      for (const PendingGroup& group : groups) {
        if (group.end > written) break;
        whole = group.end;
        ++counts_[static_cast<int>(group.kind)];
      }
      (void)!truncate(path_.c_str(), before.st_size + static_cast<off_t>(whole));
    }
    bytes_ = 0;  // no longer known; the run is ending
    throw;
  }
  for (const PendingGroup& group : groups)
    ++counts_[static_cast<int>(group.kind)];
}

void IndexWriter::finalise(const std::string& title) {
  if (dry_) return;
  flush();
  index_header header{};
  set_fixed_text(header.title, title);
  header.geo_count = count(GroupKind::geo);
  header.poi_count = count(GroupKind::poi);
  header.sli_count = count(GroupKind::sli);
  OutputFile file(path_, "rb+", "index");
  // "rb+" opens at offset 0, where the header goes; nothing after it is touched.
  file.write(&header, sizeof header);
  file.close();
}

}  // namespace kesp
