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
  if (dry_) {
    ++counts_[static_cast<int>(kind)];
    bytes_ += size;
    return;
  }
  struct stat before;
  bool known_size = stat(path_.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  OutputFile file(path_, "ab", "index");
  try {
    for (const IndexBytes& part : parts)
      file.write(part.data, part.size);
    file.close();
  } catch (...) {
    // Cut a partly written group off again, so that the index holds whole groups only. If that
    // fails too, the error on its way already ends the run.
    if (known_size) (void)!truncate(path_.c_str(), before.st_size);
    throw;
  }
  ++counts_[static_cast<int>(kind)];
  bytes_ += size;
}

void IndexWriter::finalise(const std::string& title) {
  if (dry_) return;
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
