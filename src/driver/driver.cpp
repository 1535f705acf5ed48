#include "driver/driver.h"

#include <xmmintrin.h>
#include <lua.hpp>

#include <csignal>
#include <cstdio>

#include "base/error.h"
#include "driver/run_state.h"
#include "driver/script_api.h"
#include "entries/lua_read.h"

using namespace kesp;

namespace {

// The interpreter lives until the process ends and is never closed, so finalizers of script
// objects do not run at exit. Kept here so that it stays reachable.
lua_State* volatile script_state = nullptr;

int fail_run(const std::string& text) {
  std::fflush(stdout);
  std::fprintf(stderr, "[ERROR] Runtime Error:\n%s\n", text.c_str());
  return 1;
}

}  // namespace

void set_flush_to_zero() {
  _mm_setcsr(_mm_getcsr() | 0x8040);
}

int run_kesp(int argc, char** argv) {
  if (argc != 2) {
    std::puts("syntax: kesp_proc [LUA file]\n\n");
    return 0;
  }
  set_flush_to_zero();
  // A write past a file-size limit fails with EFBIG and takes the checked-write path (message,
  // status 1, partial file removed) instead of killing the run. A reader that closes standard
  // output early (`kesp_proc study.lua | head -1`) stops the progress, not the work.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  lua_State* L = luaL_newstate();
  if (!L) return fail_run("cannot create the Lua interpreter: not enough memory");
  script_state = L;
  luaL_openlibs(L);
  register_script_api(L);

  if (luaL_loadfilex(L, argv[1], nullptr) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
    return fail_run(error_text(L, -1));
  }

  if (global_workspace) {
    try {
      global_workspace->index.finalise(global_workspace->title);
    } catch (const Error& error) {
      return fail_run(error.what());
    }
  }
  global_report.progress("Done!\n");
  global_report.flush();
  return 0;
}
