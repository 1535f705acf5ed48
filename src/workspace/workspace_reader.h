#pragma once

#include <string>

#include "workspace/index_reader.h"

namespace kesp {

// A workspace as its files hold it: the index decoded into record groups.
struct Workspace {
  std::string path;
  std::string index_bytes;
  bool finished = false;  // the header was finalised (not all zeros)
  std::string kinds;      // one letter per group: 'G', 'P', 'S'
  IndexContents contents;
};

// Reads and decodes <path>/index.kidx. Returns "" or what is wrong with the index (named
// "index.kidx: ..."); a zero header is no error here (`finished` is false).
std::string open_workspace(const std::string& path, Workspace& workspace);

// "<workspace>/<relative>".
std::string workspace_file(const Workspace& workspace, std::string_view relative);

}  // namespace kesp
