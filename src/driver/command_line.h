#pragma once

#include <string>

// The command line of kesp_proc: `kesp_proc [OPTIONS] SCRIPT`, parsed with getopt_long.
struct CommandLine {
  enum class Action { run, help, version, usage_error };

  Action action = Action::run;
  std::string script;
  std::string error;  // what was wrong, for usage_error ("" when getopt said it already)
  bool quiet = false;
  bool strict = false;
  bool check = false;
  bool rebuild = false;
  int progress = -1;  // 1 --progress, 0 --no-progress, -1 when standard error is a terminal
};

// Reads the options (in any position; "--" ends them) and the one script name.
CommandLine parse_command_line(int argc, char** argv);

// The usage and options, for --help.
extern const char kesp_proc_help[];

// The program, Lua and LZ4 versions, for --version.
std::string kesp_proc_version();
