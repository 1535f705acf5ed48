#pragma once

#include <string>
#include <string_view>

#include "inspect/index_reader.h"

namespace kesp {

// A workspace as its files hold it: the index decoded into record groups.
struct Workspace {
  std::string path;
  bool finished = false;  // the header was finalised (not all zeros)
  std::string kinds;      // one letter per group: 'G', 'P', 'S'
  IndexContents contents;
};

// Reads and decodes <path>/index.kidx. What is wrong with the index throws kesp::Error naming
// "index.kidx" (relative to the workspace); a zero header is no error here (`finished` is false).
Workspace open_workspace(const std::string& path);

// "<workspace>/<relative>".
std::string workspace_file(const Workspace& workspace, std::string_view relative);

}  // namespace kesp
