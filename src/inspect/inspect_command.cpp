/*
 * Runs the kesp_inspect command line: it turns the options into one Mode and a few settings,
 * refuses combinations that do not fit, and hands the workspace to the action chosen. run() does
 * this in order: options, the names left over, the checks, then the action. The check takes the
 * bare path and returns before a workspace is opened; the exports work on an opened one and return
 * from inside their try block; the summaries fall through to the end. Listings and check results
 * go to standard output, complaints and notes to standard error, and the return value becomes the
 * exit status.
 */
#include "inspect/inspect_command.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "inspect/export_gltf.h"
#include "inspect/export_obj.h"
#include "inspect/scene.h"
#include "inspect/summary.h"
#include "inspect/verify.h"
#include "inspect/workspace_reader.h"
#include "preview/page.h"
#include "preview/simplify.h"
#include "preview/snapshot.h"
#include "text/escape.h"

using namespace kesp;

namespace {

// Stands alone on standard error after a wrong command line, and comes before the help text on
// standard output for --help.
const char usage[] =
    "usage: kesp_inspect [--long | --json | --verify] WORKSPACE\n"
    "       kesp_inspect --export-obj ID OUT.obj WORKSPACE\n"
    "       kesp_inspect --export-gltf OUT.glb WORKSPACE [ID...]\n"
    "       kesp_inspect --html OUT.html [--max-triangles N] WORKSPACE [ID...]\n"
    "       kesp_inspect --png OUT.png [--max-triangles N] [--size WxH] WORKSPACE [ID...]\n";

// Opens with an empty line because it is printed directly after the usage.
const char help[] =
    "\n"
    "Reads a workspace that kesp_proc wrote and says what it holds, or shows it. Options may "
    "stand\nanywhere; \"--\" ends them. \"-\" as OUT writes to standard output.\n"
    "\n"
    "  (no option)        one line per entry: kind, id, flags, colour or position, geometry\n"
    "      --long         also the components and slices of every series\n"
    "      --json         the summary as JSON\n"
    "      --verify       check everything a viewer relies on; exit status 0 only if all holds\n"
    "      --export-obj ID\n"
    "                     write the geometry of entry ID as the OBJ file OUT.obj, its faces "
    "winding\n"
    "                     as in the source, a model's colour in OUT.mtl beside it\n"
    "      --export-gltf OUT.glb\n"
    "                     write the workspace (or the entries named) as one binary glTF 2.0 "
    "file\n"
    "      --html OUT.html\n"
    "                     write a page that shows the workspace in 3D in any browser, offline\n"
    "      --png OUT.png  render that page's three-quarter view of the scene with headless "
    "Chromium\n"
    "      --max-triangles N\n"
    "                     the page's budget: larger meshes are simplified (default 2000000)\n"
    "      --size WxH     the size of the PNG in pixels (default 1600x1000)\n"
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

// One action per run. The two summaries and json have no case of their own in the switch near the
// end of run() and are printed after it.
enum class Mode { summary, long_summary, json, verify, export_obj, export_gltf, html, png };

// A whole positive number of at most `limit`, or 0.
uint64_t read_count(const char* text, uint64_t limit) {
  uint64_t value = 0;
  // Empty text has to be refused here: the loop would not run and no digit would have been seen. A
  // result of 0 means "refused" to the callers, so a plain "0" is refused with it.
  if (!*text) return 0;
  for (const char* p = text; *p; ++p) {
    // A sign, a space or a unit refuses the whole text, so "12k" gives 0 and not 12.
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + uint64_t(*p - '0');
    // Tested after each digit, so the value is at most `limit` before the next multiplication by
    // ten and cannot overflow with the limits used here. With 16384, "16385" passes 1638 and is
    // refused at its last digit.
    if (value > limit) return 0;
  }
  return value;
}

// What kesp_inspect says, on one line: names in it are the bytes the workspace holds, so control
// characters are written as escapes (a line end in an id would make a line of its own).
void say(const std::string& message) {
  std::fprintf(stderr, "kesp_inspect: %s\n", text::escaped(message).c_str());
}

// The same for an error that may run over several lines (a browser's own words after ours), each
// escaped: the names in such errors were escaped where they were put in.
void say_lines(const std::string& message) {
  std::string lines;
  std::size_t start = 0;
  // Each line is escaped without its line end, which is put back afterwards. For "a\nb" the loop
  // takes "a" and sets start to 2, and the "b" left without a line end is added after the loop.
  for (std::size_t end; (end = message.find('\n', start)) != std::string::npos; start = end + 1)
    lines += text::escaped(std::string_view(message).substr(start, end - start)) + "\n";
  lines += text::escaped(std::string_view(message).substr(start));
  std::fprintf(stderr, "kesp_inspect: %s\n", lines.c_str());
}

// Notes go to standard error, so they do not mix with an export that is written to standard
// output.
void print_notes(const std::vector<std::string>& notes) {
  for (const std::string& note : notes)
    say(note);
}

int run(int argc, char** argv) {
  // The numbers start above every character value, so a long option cannot be taken for 'h' or for
  // the '?' that getopt_long returns on an error.
  enum {
    long_option = 256,
    json_option,
    verify_option,
    export_option,
    gltf_option,
    html_option,
    png_option,
    budget_option,
    size_option,
    version_option
  };
  static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, version_option},
                                   {"long", no_argument, nullptr, long_option},
                                   {"json", no_argument, nullptr, json_option},
                                   {"verify", no_argument, nullptr, verify_option},
                                   {"export-obj", required_argument, nullptr, export_option},
                                   {"export-gltf", required_argument, nullptr, gltf_option},
                                   {"html", required_argument, nullptr, html_option},
                                   {"png", required_argument, nullptr, png_option},
                                   {"max-triangles", required_argument, nullptr, budget_option},
                                   {"size", required_argument, nullptr, size_option},
                                   {nullptr, 0, nullptr, 0}};
  // getopt_long names the program by argv[0] and permutes what it is given: it gets a copy.
  std::vector<char*> args(argv, argv + argc);
  // A writable array, as getopt_long takes char* arguments and not constant text. It fixes the
  // name in getopt_long's own messages, however the program was started.
  static char name[] = "kesp_inspect";
  args.at(0) = name;
  // Ends the list as argv is ended. It makes `args` one longer than argc, which is why the names
  // further down stop at argc and not at the end of the vector.
  args.push_back(nullptr);
  Mode mode = Mode::summary;
  int modes = 0;
  std::string id, out;
  uint64_t budget = 2000000;
  int width = 1600, height = 1000;
  bool budget_given = false, size_given = false;
  // getopt_long keeps its place in this global; setting it starts the scan at the first argument
  // after the program's name.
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
        // Only the ID is the option's argument. OUT.obj stays among the names, so this mode needs
        // two of them.
        id = optarg;
        break;
      case gltf_option:
        mode = Mode::export_gltf, ++modes, out = optarg;
        break;
      case html_option:
        mode = Mode::html, ++modes, out = optarg;
        break;
      case png_option:
        mode = Mode::png, ++modes, out = optarg;
        break;
      case budget_option:
        budget = read_count(optarg, uint64_t{1} << 40);
        if (budget == 0) {
          return fail_usage("--max-triangles needs a whole number of at least 1, not '" +
                            std::string(optarg) + "'");
        }
        budget_given = true;
        break;
      case size_option: {
        // "800x600" splits at the first 'x' into "800" and "600". Without an 'x' both numbers
        // become 0, and "800x600x2" leaves "600x2", which read_count refuses. The limit also keeps
        // both values well within an int.
        const char* x = std::strchr(optarg, 'x');
        const std::string w = x ? std::string(optarg, std::size_t(x - optarg)) : "";
        width = int(read_count(w.c_str(), 16384));
        height = x ? int(read_count(x + 1, 16384)) : 0;
        if (width == 0 || height == 0) {
          return fail_usage("--size needs WIDTHxHEIGHT in pixels (1 to 16384 each), not '" +
                            std::string(optarg) + "'");
        }
        size_given = true;
        break;
      }
      default:  // getopt_long has named what was wrong
        return fail_usage("");
    }
  }
  // Counts options, not different modes, so giving --json twice is refused too.
  if (modes > 1) {
    return fail_usage(
        "--long, --json, --verify, --export-obj, --export-gltf, --html and --png exclude each "
        "other");
  }
  // Checked after all options are read, so --max-triangles may stand before or after the --html or
  // --png it belongs to.
  if (budget_given && mode != Mode::html && mode != Mode::png) {
    return fail_usage("--max-triangles goes with --html or --png");
  }
  if (size_given && mode != Mode::png) return fail_usage("--size goes with --png");
  // The scan leaves optind at the first argument that is no option; everything from there up to
  // argc is a name.
  std::vector<std::string> names(args.begin() + optind, args.begin() + argc);
  const bool takes_ids = mode == Mode::export_gltf || mode == Mode::html || mode == Mode::png;
  // The smallest number of names: OUT.obj and WORKSPACE for --export-obj, WORKSPACE alone
  // otherwise. It is also the largest number, except where ids may follow.
  const std::size_t wanted = mode == Mode::export_obj ? 2 : 1;
  if (names.size() < wanted || (names.size() > wanted && !takes_ids)) {
    return fail_usage(names.size() < wanted
                          ? (wanted == 2 && names.size() == 1
                                 ? "--export-obj needs OUT.obj and WORKSPACE"
                                 : "no workspace named")
                          : "too many names: " + std::to_string(names.size()) + " given, " +
                                std::to_string(wanted) + " expected");
  }
  // The workspace comes first where ids may follow it, and last where OUT.obj stands before it.
  const std::string path = takes_ids ? names.front() : names.back();

  // Done before open_workspace, whose error would otherwise end the command ahead of the check's
  // own list of problems.
  if (mode == Mode::verify) {
    // Every problem names its file below the workspace path.
    std::vector<std::string> problems = verify_workspace(path);
    const std::string shown = text::escaped(path);
    for (const std::string& problem : problems)
      std::printf("%s/%s\n", shown.c_str(), text::escaped(problem).c_str());
    if (problems.empty()) std::printf("%s: everything holds\n", shown.c_str());
    return problems.empty() ? 0 : 1;
  }
  Workspace workspace;
  try {
    workspace = open_workspace(path);
  } catch (const Error& error) {
    say(path + "/" + error.what());
    return 1;
  }
  // Declared outside the try block so that notes export_obj gathered before it failed are still
  // printed by the handler. The notes of a Scene live inside the block and are printed only on
  // success.
  std::vector<std::string> notes;
  try {
    switch (mode) {
      case Mode::export_obj:
        export_obj(workspace, id, names[0], notes);
        print_notes(notes);
        return 0;
      case Mode::export_gltf:
      case Mode::html:
      case Mode::png: {
        // names[0] is the workspace and the rest are ids; with none given the list is empty, which
        // selects every entry.
        Scene scene =
            load_scene(workspace, std::vector<std::string>(names.begin() + 1, names.end()));
        // The glTF file gets the meshes as loaded; only the page and the picture made from it are
        // held to the triangle budget. The reason why nothing shows is added before preview_page
        // gets the scene, and it is a note, not a failure: the status stays 0.
        if (mode != Mode::export_gltf) {
          simplify_scene(scene, budget);
          if (std::string why = nothing_shown(scene); !why.empty()) scene.notes.push_back(why);
        }
        if (mode == Mode::export_gltf) {
          export_gltf(scene, out);
        } else if (mode == Mode::html) {
          write_output(out, preview_page(scene));
        } else {
          snapshot_png(preview_page(scene), out, width, height);
        }
        print_notes(scene.notes);
        return 0;
      }
      default:
        break;
    }
  } catch (const Error& error) {
    print_notes(notes);
    say_lines(error.what());
    return 1;
  }
  // The text is a temporary that lives until fputs returns, so its c_str() must not be kept beyond
  // this statement.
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
    // The same status as for a workspace that cannot be read. The message above is fixed text, so
    // reporting it builds no string when memory has run out.
    return 1;
  }
}
