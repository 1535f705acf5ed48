#include "inspect/workspace_reader.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/error.h"
#include "inspect/index_kinds.h"

namespace kesp {

std::string workspace_file(const Workspace& workspace, std::string_view relative) {
  return workspace.path + "/" + std::string(relative);
}

Workspace open_workspace(const std::string& path) {
  Workspace workspace;
  workspace.path = path;
  try {
    workspace.index_bytes = read_file_bytes(path + "/index.kidx");
  } catch (const Error&) {
    throw Error("index.kidx", "cannot be read: " + errno_text());
  }
  const std::string& bytes = workspace.index_bytes;
  workspace.finished = bytes.size() >= sizeof(index_header) &&
                       std::any_of(bytes.begin(), bytes.begin() + sizeof(index_header),
                                   [](char c) { return c != 0; });
  auto has_copy = [&](std::string_view id) {
    struct stat info;
    return stat((path + "/sli/" + std::string(id)).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  };
  try {
    workspace.kinds = infer_kinds(bytes, has_copy);
    workspace.contents = parse_index(bytes, workspace.kinds);
  } catch (const Error& error) {
    throw Error("index.kidx", error.what());
  }
  return workspace;
}

}  // namespace kesp
