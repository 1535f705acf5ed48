#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/report.h"
#include "workspace/index.h"
#include "workspace/manifest.h"

namespace kesp {

// What the entry processors need of the run: the open workspace and the writer of its index. The
// driver owns the one context of a run (the run state) and hands it down to every processor;
// nothing below the driver reaches for it otherwise.
struct RunContext {
  RunContext(std::string workspace_path, std::string workspace_title, Reporter& reporter)
      : workspace(std::move(workspace_path)),
        title(std::move(workspace_title)),
        index(workspace, reporter.options().check),
        report(reporter) {}

  // Points the context at another workspace (a second kesp_workspace call): a new path, title and
  // index writer, in the same object, so that whoever holds the context (a push under way, whose
  // script called kesp_workspace again) goes on with the new workspace.
  void reopen(std::string workspace_path, std::string workspace_title) {
    totals.add_index(index);
    workspace = std::move(workspace_path);
    title = std::move(workspace_title);
    index = IndexWriter(workspace, dry());
    geometry_writers.clear();
    manifest = Manifest();
  }

  // Reads what an earlier run wrote into the workspace (none with --rebuild), once the workspace
  // is open.
  void load_manifest() {
    if (!report.options().rebuild) manifest.load(workspace);
  }

  // Finishes the workspace, at the end of a run or before another is opened: the index header
  // gets its title and counts, and the manifest is written. A manifest that cannot be written is a
  // warning: the old one is removed, and the next run makes everything anew.
  void finish();

  // Writes the manifest of what this run has made so far (a run that fails keeps what it
  // finished for the next); quiet when it cannot.
  void save_manifest_quietly();

  // The path of a file of the workspace relative to it ("geo/x.kgeo"), as the manifest keys it.
  std::string relative(const std::string& path) const {
    const std::string prefix = workspace + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
  }

  // Whether this is a dry run (--check): every entry is checked completely, nothing is written.
  bool dry() const { return report.options().check; }

  // What a run writes (or, dry, would write), for the check's summary.
  struct Totals {
    uint64_t entries[3] = {0, 0, 0};  // by GroupKind
    uint64_t index_bytes = 0;
    uint64_t geometry_files = 0, vertices = 0, triangles = 0, geometry_bytes = 0;
    uint64_t copies = 0, copy_bytes = 0;
    uint64_t reused_geometry = 0, reused_copies = 0;

    void add_index(const IndexWriter& writer) {
      for (int k = 0; k < 3; ++k)
        entries[k] += writer.count(static_cast<GroupKind>(k));
      index_bytes += writer.bytes();
    }
  } totals;

  // Notes that the entry `id` of `kind` ("GEO", "SLI") writes geo/<id>.kgeo, and warns when an
  // earlier entry of this workspace wrote that file: its record now shows this entry's geometry.
  void claim_geometry(const std::string& id, const char* kind);

  std::string workspace;  // the path exactly as the script gave it
  std::string title;      // stored in the index header at the end of a successful run
  IndexWriter index;      // appends record groups and counts them by kind
  Reporter& report;       // progress lines, warnings
  // The kind of the entry that wrote each geometry file of this workspace, by id.
  std::unordered_map<std::string, const char*> geometry_writers;
  // What earlier runs made of this workspace, and what this run makes, for later runs to reuse.
  Manifest manifest;
  // When the run began (the first workspace was opened).
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

}  // namespace kesp
