#include "inspect/inspect_command.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "inspect/export_obj.h"
#include "inspect/summary.h"
#include "inspect/verify.h"
#include "inspect/workspace_reader.h"

using namespace kesp;

namespace {

const char usage[] =
    "usage: kesp_inspect [--long | --json | --verify] WORKSPACE\n"
    "       kesp_inspect --export-obj ID OUT.obj WORKSPACE\n"
    "\n"
    "  (no option)   one line per entry: kind, id, flags, colour or position, geometry\n"
    "  --long        also the components and slices of every series\n"
    "  --json        the summary as JSON\n"
    "  --verify      check everything a viewer relies on; exit status 0 only if all holds\n"
    "  --export-obj  write the stored geometry of entry ID as an OBJ file\n";

int fail_usage() {
  std::fputs(usage, stderr);
  return 2;
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(usage, stdout);
    return 0;
  }
  std::string mode = "summary", id, out;
  std::size_t at = 0;
  if (at < args.size() && args[at].rfind("--", 0) == 0) {
    mode = args[at++];
    if (mode == "--export-obj") {
      if (args.size() - at < 2) return fail_usage();
      id = args[at++];
      out = args[at++];
    } else if (mode != "--long" && mode != "--json" && mode != "--verify") {
      return fail_usage();
    }
  }
  if (args.size() - at != 1) return fail_usage();
  const std::string path = args[at];

  if (mode == "--verify") {
    std::vector<std::string> problems = verify_workspace(path);
    for (const std::string& problem : problems)
      std::printf("%s\n", problem.c_str());
    if (problems.empty()) std::printf("%s: everything holds\n", path.c_str());
    return problems.empty() ? 0 : 1;
  }
  Workspace workspace;
  try {
    workspace = open_workspace(path);
  } catch (const Error& error) {
    std::fprintf(stderr, "kesp_inspect: %s/%s\n", path.c_str(), error.what());
    return 1;
  }
  if (mode == "--export-obj") {
    try {
      export_obj(workspace, id, out);
    } catch (const Error& error) {
      std::fprintf(stderr, "kesp_inspect: %s\n", error.what());
      return 1;
    }
    return 0;
  }
  std::fputs(mode == "--json" ? summary_json(workspace).c_str()
                              : summary_text(workspace, mode == "--long").c_str(),
             stdout);
  return 0;
}

}  // namespace

int run_kesp_inspect(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    // Every size is checked against what the files can hold before anything is allocated; this
    // is the rest: a machine without the memory a sound workspace needs.
    std::fputs("kesp_inspect: not enough memory to read the workspace\n", stderr);
    return 1;
  }
}
