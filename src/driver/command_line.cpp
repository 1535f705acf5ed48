/*
 * Turns the argument vector into a CommandLine that tells the caller what to do, and holds the
 * help and version texts. It prints nothing itself; only getopt_long writes a message, for an
 * option it rejects. Parsing ends at the first --help, --version or bad option, so what follows is
 * not looked at. getopt_long keeps its position in globals, so two threads must not parse at once.
 */
#include "driver/command_line.h"

#include <getopt.h>
#include <lz4.h>
#include <lua.hpp>

#include <vector>

const char kesp_proc_help[] =
    "usage: kesp_proc [OPTIONS] SCRIPT\n"
    "\n"
    "Runs the Lua script SCRIPT, which opens a workspace with kesp_workspace(path, title) and\n"
    "pushes models (GEO), points (POI) and slice series (SLI) into it with\n"
    "kesp_push(entries, kind). Relative paths in the script are taken from the current folder.\n"
    "\n"
    "options:\n"
    "  -h, --help         this text\n"
    "      --version      the versions of kesp_proc, Lua and LZ4\n"
    "  -q, --quiet        no progress lines on standard output\n"
    "      --strict       every warning is an error: the run ends at the first one, before\n"
    "                     anything of that entry is written\n"
    "      --check        a dry run: check every entry completely, write nothing, and say what a\n"
    "                     run would write and every warning and error\n"
    "      --rebuild      make every geometry file and copy anew, reusing nothing an earlier\n"
    "                     run wrote\n"
    "      --progress     an updating line on standard error for long work (the default when\n"
    "                     standard error is a terminal)\n"
    "      --no-progress  no such line\n"
    "      --             the end of the options (for a script name that starts with '-')\n"
    "\n"
    "exit status: 0 success, 1 the run failed (or --check found it would), 2 a wrong command "
    "line\n";

std::string kesp_proc_version() {
  return std::string("kesp_proc ") + KESP_VERSION + "\n" + LUA_RELEASE + "\nLZ4 " +
         LZ4_versionString() + "\n";
}

CommandLine parse_command_line(int argc, char** argv) {
  // Options without a short letter count up from 256, past any character, so none can equal 'h',
  // 'q' or the '?' that getopt_long returns for a bad option.
  enum { version = 256, strict, check, progress, no_progress, rebuild };
  // With a null flag field, getopt_long returns the fourth field. It also takes unambiguous
  // abbreviations, so a new name can make a short form ambiguous: "--re" means --rebuild while no
  // other name starts so. The zero entry ends the table.
  static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, version},
                                   {"quiet", no_argument, nullptr, 'q'},
                                   {"strict", no_argument, nullptr, strict},
                                   {"check", no_argument, nullptr, check},
                                   {"progress", no_argument, nullptr, progress},
                                   {"no-progress", no_argument, nullptr, no_progress},
                                   {"rebuild", no_argument, nullptr, rebuild},
                                   {nullptr, 0, nullptr, 0}};
  CommandLine line;
  // getopt_long names the program in its messages by argv[0]; they say "kesp_proc:" however the
  // program was called. It permutes what it is given, so it gets a copy.
  std::vector<char*> args(argv, argv + argc);
  static char name[] = "kesp_proc";
  args.at(0) = name;
  args.push_back(nullptr);
  argv = args.data();
  // The scan position is a global that an earlier parse leaves at its end; 1 starts again after
  // the program name.
  optind = 1;
  for (int c; (c = getopt_long(argc, argv, "hq", options, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        line.action = CommandLine::Action::help;
        return line;
      case version:
        line.action = CommandLine::Action::version;
        return line;
      case 'q':
        line.quiet = true;
        break;
      case strict:
        line.strict = true;
        break;
      case check:
        line.check = true;
        break;
      case progress:
        // The last of --progress and --no-progress wins, since each overwrites the other.
        line.progress = 1;
        break;
      case no_progress:
        line.progress = 0;
        break;
      case rebuild:
        line.rebuild = true;
        break;
      default:  // getopt_long has named the option
        line.action = CommandLine::Action::usage_error;
        return line;
    }
  }
  // The permutation has moved the operands behind the options: for "kesp_proc s.lua -q", argc is 3
  // and optind 2, so one name is left.
  const int names = argc - optind;
  if (names != 1) {
    line.action = CommandLine::Action::usage_error;
    line.error = names == 0 ? "no script named"
                            : "one script at a time, " + std::to_string(names) + " given";
    return line;
  }
  // The string copies the text, so it outlives `args`.
  line.script = argv[optind];
  return line;
}
