/*
 * Opens a workspace in a fixed order: read the index bytes, infer the kind of each group, then
 * parse the groups by those kinds. The first failure returns its message and leaves `contents`
 * empty.
 */
#include "workspace/workspace_reader.h"

#include <sys/stat.h>

#include <algorithm>

#include "workspace/error.h"
#include "workspace/index_kinds.h"

namespace kesp {

std::string workspace_file(const Workspace& workspace, std::string_view relative) {
  return workspace.path + "/" + std::string(relative);
}

std::string open_workspace(const std::string& path, Workspace& workspace) {
  workspace = Workspace();
  workspace.path = path;
  try {
    workspace.index_bytes = read_file_bytes(path + "/index.kidx");
  } catch (const Error&) {
    return "index.kidx: cannot be read: " + errno_text();
  }
  const std::string& bytes = workspace.index_bytes;
  // An index shorter than its header counts as unfinished; otherwise one non-zero byte in the
  // header is enough.
  workspace.finished = bytes.size() >= sizeof(index_header) &&
                       std::any_of(bytes.begin(), bytes.begin() + sizeof(index_header),
                                   [](char c) { return c != 0; });
  // Lets the inference ask the disk whether sli/<id> is a directory.
  auto has_copy = [&](std::string_view id) {
    struct stat info;
    return stat((path + "/sli/" + std::string(id)).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  };
  std::string problem = infer_kinds(bytes, has_copy, workspace.kinds);
  if (!problem.empty()) return "index.kidx: " + problem;
  workspace.contents = parse_index(bytes, workspace.kinds);
  return "";
}

}  // namespace kesp
