/*
 * Checks a workspace and collects every problem as a line of text instead of stopping at the
 * first. Only an index that cannot be opened ends the check early, since the later steps work from
 * its groups. Geometry files are read in full first, then the copies of each normal-mode series
 * are looked for.
 */
#include "inspect/verify.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>

#include "base/error.h"
#include "inspect/geometry_reader.h"
#include "inspect/workspace_reader.h"

namespace kesp {
std::vector<std::string> verify_workspace(const std::string& path) {
  std::vector<std::string> problems;
  Workspace workspace;
  try {
    workspace = open_workspace(path);
  } catch (const Error& error) {
    problems.push_back(error.what());
    return problems;
  }
  if (!workspace.finished) problems.push_back("index.kidx: header is all zeros: unfinished run");

  std::set<std::string> checked;
  for (const IndexGroup& group : workspace.contents.groups) {
    if (group.kind == 'P') continue;
    std::string relative = fixed_text(group.geometry_path());
    // Entries can share a geometry file; insert reports a path already seen, so its problems are
    // listed once.
    if (!checked.insert(relative).second) continue;
    Geometry geometry;
    try {
      geometry = read_geometry(workspace_file(workspace, relative), relative);
    } catch (const Error& error) {
      problems.push_back(error.what());
      continue;
    }
    for (const std::string& problem : geometry_problems(geometry)) {
      problems.push_back(relative + ": " + problem);
    }
  }

  for (const IndexGroup& group : workspace.contents.groups) {
    // Real-time series are not checked for copies.
    if (group.kind != 'S' || group.sli.realtime) continue;
    std::string copy = "sli/" + fixed_text(group.sli.id);
    std::vector<std::string> folders;
    for (const variable_info& c : group.components)
      folders.push_back(fixed_text(c.name));
    // The boundary folder comes on top of one per component, so 2 components and 3 slices call for
    // 9 files.
    folders.push_back("boundary");
    for (const std::string& folder : folders) {
      for (const slice_info& s : group.slices) {
        std::string relative = copy + "/" + folder + "/" + fixed_text(s.name);
        struct stat info;
        // A directory under the expected name does not count as a copy.
        if (stat(workspace_file(workspace, relative).c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode)) {
          problems.push_back(relative + ": copy of the series file is missing");
        }
      }
    }
  }
  return problems;
}

}  // namespace kesp
