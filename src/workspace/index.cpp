#include "workspace/index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "workspace/output_file.h"
#include "workspace/paths.h"

namespace kesp {

std::string index_path(const std::string& workspace) {
  return bounded_format("%s/index.kidx", workspace.c_str());
}

void IndexWriter::start() {
  collect();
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

void IndexWriter::append(GroupKind kind, std::initializer_list<IndexBytes> parts,
                         const IndexRecords& records) {
  uint64_t size = uint64_t{records.count} * records.size;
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
    write_group(kind, parts, records);
    return;
  }
  if (pending_.capacity() < batch_bytes) pending_.reserve(2 * batch_bytes);
  for (const IndexBytes& part : parts)
    pending_.append(static_cast<const char*>(part.data), part.size);
  if (records.count > 0 && records.size > 0) {
    const std::size_t at = pending_.size();
    pending_.resize(at + records.count * records.size);
    for (std::size_t k = 0; k < records.count; ++k)
      records.fill(k, pending_.data() + at + k * records.size);
  }
  pending_groups_.push_back({pending_.size(), kind});
  if (pending_.size() >= batch_bytes) write_in_background();
}

void IndexWriter::write_group(GroupKind kind, std::initializer_list<IndexBytes> parts,
                              const IndexRecords& records) {
  struct stat before;
  const bool known_size = stat(path_.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  OutputFile file(path_, "ab", "index");
  try {
    for (const IndexBytes& part : parts)
      file.write(part.data, part.size);
    if (records.count > 0 && records.size > 0) {
      // The records are made into a buffer that stays in the processor's cache, and written from
      // it a batch's worth at a time.
      const std::size_t each = std::max<std::size_t>(1, batch_bytes / records.size);
      std::vector<char> buffer(std::min(each, records.count) * records.size);
      for (std::size_t first = 0; first < records.count; first += each) {
        const std::size_t count = std::min(each, records.count - first);
        for (std::size_t k = 0; k < count; ++k)
          records.fill(first + k, buffer.data() + k * records.size);
        file.write(buffer.data(), count * records.size);
      }
    }
    file.close();
  } catch (...) {
    // Cut the group written in part off again: the index holds whole groups only.
    if (known_size) (void)!truncate(path_.c_str(), before.st_size);
    throw;
  }
  ++counts_[static_cast<int>(kind)];
}

std::shared_ptr<IndexWriter::Batch> IndexWriter::take_batch() {
  auto batch = std::make_shared<Batch>();
  batch->bytes.swap(pending_);
  batch->groups.swap(pending_groups_);
  // The next groups gather in the buffer of the batch written before, which keeps its room.
  pending_.swap(spare_);
  pending_.clear();
  return batch;
}

void IndexWriter::write_in_background() {
  collect();
  if (!worker_) worker_ = std::make_unique<Worker>();
  std::shared_ptr<Batch> batch = take_batch();
  worker_->run([path = path_, batch] { write_batch(path, *batch); });
  writing_ = std::move(batch);
}

void IndexWriter::collect() {
  if (!writing_) return;
  worker_->wait();
  std::shared_ptr<Batch> batch = std::move(writing_);
  account(*batch);
}

void IndexWriter::account(Batch& batch) {
  spare_.swap(batch.bytes);
  for (int k = 0; k < 3; ++k)
    counts_[k] += batch.written[k];
  if (batch.failure) {
    pending_.clear();
    pending_groups_.clear();
    bytes_ = 0;  // no longer known; the run is ending
    std::rethrow_exception(batch.failure);
  }
}

void IndexWriter::flush() {
  collect();
  if (pending_groups_.empty()) return;
  std::shared_ptr<Batch> batch = take_batch();
  write_batch(path_, *batch);
  account(*batch);
}

void IndexWriter::write_batch(const std::string& path, Batch& batch) {
  struct stat before;
  const bool known_size = stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  try {
    OutputFile file(path, "ab", "index");
    file.write(batch.bytes.data(), batch.bytes.size());
    file.close();
  } catch (...) {
    batch.failure = std::current_exception();
    // Keep the groups that reached the file whole and cut the rest off again. If even that
    // fails, the error on its way already ends the run.
    struct stat after;
    if (known_size && stat(path.c_str(), &after) == 0 && after.st_size >= before.st_size) {
      const uint64_t written = static_cast<uint64_t>(after.st_size - before.st_size);
      std::size_t whole = 0;
      for (const PendingGroup& group : batch.groups) {
        if (group.end > written) break;
        whole = group.end;
        ++batch.written[static_cast<int>(group.kind)];
      }
      (void)!truncate(path.c_str(), before.st_size + static_cast<off_t>(whole));
    }
    return;
  }
  for (const PendingGroup& group : batch.groups)
    ++batch.written[static_cast<int>(group.kind)];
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
