#include "workspace/index.h"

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
  OutputFile file(index_path(workspace), "ab", "index");
  for (const IndexBytes& part : parts)
    file.write(part.data, part.size);
  file.close();
}

void finalise_index(const std::string& workspace, const index_header& header) {
  OutputFile file(index_path(workspace), "rb+", "index");
  // "rb+" opens at offset 0, where the header goes; nothing after it is touched.
  file.write(&header, sizeof header);
  file.close();
}

}  // namespace kesp
