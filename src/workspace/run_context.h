#pragma once

#include <string>
#include <utility>

#include "workspace/index.h"

namespace kesp {

// What the entry processors need of the run: the open workspace and the writer of its index. The
// driver owns the one context of a run (the run state) and hands it down to every processor;
// nothing below the driver reaches for it otherwise.
struct RunContext {
  RunContext(std::string workspace_path, std::string workspace_title)
      : workspace(std::move(workspace_path)), title(std::move(workspace_title)), index(workspace) {}

  std::string workspace;  // the path exactly as the script gave it
  std::string title;      // stored in the index header at the end of a successful run
  IndexWriter index;      // appends record groups and counts them by kind
};

}  // namespace kesp
