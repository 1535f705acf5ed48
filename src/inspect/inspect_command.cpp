#include "inspect/inspect_command.h"

#include <getopt.h>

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
    "       kesp_inspect --export-obj ID OUT.obj WORKSPACE\n";

const char help[] =
    "\n"
    "Reads a workspace that kesp_proc wrote and says what it holds. Options may stand anywhere;\n"
    "\"--\" ends them.\n"
    "\n"
    "  (no option)        one line per entry: kind, id, flags, colour or position, geometry\n"
    "      --long         also the components and slices of every series\n"
    "      --json         the summary as JSON\n"
    "      --verify       check everything a viewer relies on; exit status 0 only if all holds\n"
    "      --export-obj ID\n"
    "                     write the stored geometry of entry ID as the OBJ file OUT.obj\n"
    "  -h, --help         this text\n"
    "      --version      the version of kesp_inspect\n"
    "\n"
    "exit status: 0 success, 1 the workspace cannot be read or does not verify, 2 a wrong command "
    "line\n";

// A wrong command line: the reason (unless getopt_long gave it), the usage, status 2.
int fail_usage(const std::string& reason) {
  if (!reason.empty()) std::fprintf(stderr, "kesp_inspect: %s\n", reason.c_str());
  std::fputs(usage, stderr);
  std::fputs("Try 'kesp_inspect --help' for the options.\n", stderr);
  return 2;
}

enum class Mode { summary, long_summary, json, verify, export_obj };

int run(int argc, char** argv) {
  enum { long_option = 256, json_option, verify_option, export_option, version_option };
  static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, version_option},
                                   {"long", no_argument, nullptr, long_option},
                                   {"json", no_argument, nullptr, json_option},
                                   {"verify", no_argument, nullptr, verify_option},
                                   {"export-obj", required_argument, nullptr, export_option},
                                   {nullptr, 0, nullptr, 0}};
  // getopt_long names the program by argv[0] and permutes what it is given: it gets a copy.
  std::vector<char*> args(argv, argv + argc);
  static char name[] = "kesp_inspect";
  args.at(0) = name;
  args.push_back(nullptr);
  Mode mode = Mode::summary;
  int modes = 0;
  std::string id;
  optind = 1;
  for (int c; (c = getopt_long(argc, args.data(), "h", options, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        std::fputs(usage, stdout);
        std::fputs(help, stdout);
        return 0;
      case version_option:
        std::printf("kesp_inspect %s\n", KESP_VERSION);
        return 0;
      case long_option:
        mode = Mode::long_summary, ++modes;
        break;
      case json_option:
        mode = Mode::json, ++modes;
        break;
      case verify_option:
        mode = Mode::verify, ++modes;
        break;
      case export_option:
        mode = Mode::export_obj, ++modes;
        id = optarg;
        break;
      default:  // getopt_long has named what was wrong
        return fail_usage("");
    }
  }
  if (modes > 1) return fail_usage("--long, --json, --verify and --export-obj exclude each other");
  std::vector<std::string> names(args.begin() + optind, args.begin() + argc);
  const std::size_t wanted = mode == Mode::export_obj ? 2 : 1;
  if (names.size() != wanted) {
    return fail_usage(names.size() < wanted
                          ? (wanted == 2 && names.size() == 1
                                 ? "--export-obj needs OUT.obj and WORKSPACE"
                                 : "no workspace named")
                          : "too many names: " + std::to_string(names.size()) + " given, " +
                                std::to_string(wanted) + " expected");
  }
  const std::string path = names.back();

  if (mode == Mode::verify) {
    // Every problem names its file below the workspace path.
    std::vector<std::string> problems = verify_workspace(path);
    for (const std::string& problem : problems)
      std::printf("%s/%s\n", path.c_str(), problem.c_str());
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
  if (mode == Mode::export_obj) {
    try {
      export_obj(workspace, id, names[0]);
    } catch (const Error& error) {
      std::fprintf(stderr, "kesp_inspect: %s\n", error.what());
      return 1;
    }
    return 0;
  }
  std::fputs(mode == Mode::json ? summary_json(workspace).c_str()
                                : summary_text(workspace, mode == Mode::long_summary).c_str(),
             stdout);
  return 0;
}

}  // namespace

int run_kesp_inspect(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Every size is checked against what the files can hold before anything is allocated; this
    // is the rest: a machine without the memory a sound workspace needs.
    std::fputs("kesp_inspect: not enough memory to read the workspace\n", stderr);
    return 1;
  }
}
