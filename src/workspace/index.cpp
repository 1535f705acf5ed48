#include "workspace/index.h"

#include <sys/stat.h>
#include <unistd.h>

#include "workspace/output_file.h"
#include "workspace/paths.h"

namespace kesp {

std::string index_path(const std::string& workspace) {
  return bounded_format("%s/index.kidx", workspace.c_str());
}

void start_index(const std::string& workspace) {
  index_header header{};
  OutputFile file(index_path(workspace), "wb", "index");
  file.write(&header, sizeof header);
  file.close();
}

void append_index_group(const std::string& workspace, std::initializer_list<IndexBytes> parts) {
  std::string path = index_path(workspace);
  struct stat before;
  bool known_size = stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  OutputFile file(path, "ab", "index");
  try {
    for (const IndexBytes& part : parts)
      file.write(part.data, part.size);
    file.close();
  } catch (...) {
    // Cut a partly written group off again, so that the index holds whole groups only. If that
    // fails too, the error on its way already ends the run.
    if (known_size) (void)!truncate(path.c_str(), before.st_size);
    throw;
  }
}

void finalise_index(const std::string& workspace, const index_header& header) {
  OutputFile file(index_path(workspace), "rb+", "index");
  // "rb+" opens at offset 0, where the header goes; nothing after it is touched.
  file.write(&header, sizeof header);
  file.close();
}

}  // namespace kesp
