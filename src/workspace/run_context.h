#pragma once

#include <string>
#include <utility>

#include "base/report.h"
#include "workspace/index.h"

namespace kesp {

// What the entry processors need of the run: the open workspace and the writer of its index. The
// driver owns the one context of a run (the run state) and hands it down to every processor;
// nothing below the driver reaches for it otherwise.
struct RunContext {
  RunContext(std::string workspace_path, std::string workspace_title, Reporter& reporter)
      : workspace(std::move(workspace_path)),
        title(std::move(workspace_title)),
        index(workspace),
        report(reporter) {}

  // Points the context at another workspace (a second kesp_workspace call): a new path, title and
  // index writer, in the same object, so that whoever holds the context (a push under way, whose
  // script called kesp_workspace again) goes on with the new workspace.
  void reopen(std::string workspace_path, std::string workspace_title) {
    workspace = std::move(workspace_path);
    title = std::move(workspace_title);
    index = IndexWriter(workspace);
  }

  std::string workspace;  // the path exactly as the script gave it
  std::string title;      // stored in the index header at the end of a successful run
  IndexWriter index;      // appends record groups and counts them by kind
  Reporter& report;       // progress lines
};

}  // namespace kesp
