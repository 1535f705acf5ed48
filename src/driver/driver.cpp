#include "driver/driver.h"

#include <xmmintrin.h>
#include <lua.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/error.h"
#include "base/format.h"
#include "driver/command_line.h"
#include "driver/run_state.h"
#include "driver/script_api.h"
#include "entries/lua_read.h"
#include "memory/lua_heap.h"
#include "memory/page_choice.h"
#include "text/escape.h"

using namespace kesp;

namespace {

// The interpreter lives until the process ends and is never closed, so finalizers of script
// objects do not run at exit. Kept here so that it stays reachable; so is its heap, which must
// outlive it (a static heap would unmap its regions among the exit's destructors).
lua_State* volatile script_state = nullptr;
LuaHeap* volatile script_heap = nullptr;

int fail_run(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "[ERROR] Runtime Error:\n%s\n", text.c_str());
  return 1;
}

// The end of a dry run: what a run would write, and whether it would succeed.
int finish_check(uint64_t script_errors) {
  Reporter& report = global_report;
  RunContext::Totals totals;
  if (global_workspace) {
    totals = global_workspace->totals;
    totals.add_index(global_workspace->index);
  }
  const auto count = [](uint64_t n) { return static_cast<unsigned long long>(n); };
  report.result(
      "Check: %llu GEO, %llu POI and %llu SLI entries; %s (%s, %s, %s before compression); %s to "
      "copy (%s); an index of %s\n",
      count(totals.entries[0]), count(totals.entries[1]), count(totals.entries[2]),
      counted(totals.geometry_files, "geometry file", "geometry files").c_str(),
      counted(totals.vertices, "vertex", "vertices").c_str(),
      counted(totals.triangles, "triangle", "triangles").c_str(),
      counted(totals.geometry_bytes, "byte", "bytes").c_str(),
      counted(totals.copies, "file", "files").c_str(),
      counted(totals.copy_bytes, "byte", "bytes").c_str(),
      counted(totals.index_bytes, "byte", "bytes").c_str());
  if (totals.reused_geometry + totals.reused_copies > 0) {
    report.result("Check: %s and %s would be reused from the last run\n",
                  counted(totals.reused_geometry, "geometry file", "geometry files").c_str(),
                  counted(totals.reused_copies, "copy", "copies").c_str());
  }
  const uint64_t errors = report.error_count() + script_errors, warnings = report.warning_count();
  const bool passed = errors == 0 && !(report.options().strict && warnings > 0);
  report.result("Check %s: %s, %s; nothing was written\n", passed ? "passed" : "failed",
                counted(errors, "error", "errors").c_str(),
                counted(warnings, "warning", "warnings").c_str());
  report.flush(Reporter::now);
  return passed ? 0 : 1;
}

// A KESP_HUGE_PAGES that names no setting is told and read as "auto". False when --strict ends
// the run for it (the message is out).
bool check_page_setting() {
  const char* value = std::getenv("KESP_HUGE_PAGES");
  if (page_setting(value)) return true;
  try {
    global_report.warning("KESP_HUGE_PAGES is '" + text::escaped(value) +
                          "', which is not 'on', 'off' or 'auto': it is read as 'auto'");
  } catch (const FatalError& error) {
    std::fflush(stdout);
    std::fputs(error.what(), stderr);
    return false;
  }
  return true;
}

}  // namespace

void set_flush_to_zero() {
  _mm_setcsr(_mm_getcsr() | 0x8040);
}

int run_kesp(int argc, char** argv) {
  const CommandLine line = parse_command_line(argc, argv);
  switch (line.action) {
    case CommandLine::Action::help:
      std::fputs(kesp_proc_help, stdout);
      return 0;
    case CommandLine::Action::version:
      std::fputs(kesp_proc_version().c_str(), stdout);
      return 0;
    case CommandLine::Action::usage_error:
      // A wrong command line is no run: it must not pass for one (`kesp_proc -x s.lua && viewer`).
      if (!line.error.empty()) std::fprintf(stderr, "kesp_proc: %s\n", line.error.c_str());
      std::fputs("usage: kesp_proc [OPTIONS] SCRIPT\nTry 'kesp_proc --help' for the options.\n",
                 stderr);
      return 2;
    case CommandLine::Action::run:
      break;
  }
  Reporter::Options options;
  options.quiet = line.quiet;
  options.strict = line.strict;
  options.check = line.check;
  options.rebuild = line.rebuild;
  options.meter = line.progress == 1 || (line.progress == -1 && isatty(2));
  global_report.set_options(options);
  set_flush_to_zero();
  // A write past a file-size limit fails with EFBIG and takes the checked-write path (message,
  // status 1, partial file removed) instead of killing the run. A reader that closes standard
  // output early (`kesp_proc study.lua | head -1`) stops the progress, not the work.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  if (!check_page_setting()) return 1;

  script_heap = new (std::nothrow) LuaHeap;
  lua_State* L = script_heap ? new_lua_state(*script_heap) : nullptr;
  if (!L) return fail_run("cannot create the Lua interpreter: not enough memory");
  script_state = L;
  luaL_openlibs(L);
  register_script_api(L);

  if (luaL_loadfilex(L, line.script.c_str(), nullptr) != LUA_OK ||
      lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
    // What the run finished stays reusable for the next one.
    if (global_workspace) global_workspace->save_manifest_quietly();
    const int status = fail_run(error_text(L, -1));
    // A dry run still says what it found up to the error.
    return line.check ? finish_check(1) : status;
  }

  if (line.check) return finish_check(0);
  if (global_workspace) {
    try {
      global_workspace->finish();
    } catch (const Error& error) {
      return fail_run(text::escaped(error.what()));
    }
  }
  global_report.progress("Done!\n");
  global_report.flush(Reporter::now);
  return 0;
}
