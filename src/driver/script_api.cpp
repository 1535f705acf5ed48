#include "driver/script_api.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/error.h"
#include "base/format.h"
#include "driver/run_state.h"
#include "entries/geo.h"
#include "entries/lua_read.h"
#include "entries/poi.h"
#include "entries/slice_series.h"
#include "text/escape.h"
#include "text/near.h"
#include "workspace/format.h"
#include "workspace/paths.h"

using namespace kesp;

namespace {

// A dry run makes no folder: it tells whether the workspace folder could be made and written.
void check_workspace_folder(RunContext& run, const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      run.report.error("kesp_workspace: '" + path + "' is not a folder");
    } else if (access(path.c_str(), W_OK | X_OK) != 0) {
      run.report.error("kesp_workspace: '" + path + "' cannot be written: " + errno_text());
    }
    return;
  }
  const std::size_t slash = path.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    run.report.error("kesp_workspace: '" + path + "' cannot be made in '" + parent +
                     "': " + errno_text());
  }
}

// Whether `a` and `b` name one folder: the same file when both exist, else the same text.
bool same_folder(const std::string& a, const std::string& b) {
  struct stat first, second;
  if (stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0)
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  return a == b;
}

// A workspace opened again while it is open starts its index again: what was pushed into it is no
// longer listed (the files it made stay), which the user hears of.
void warn_reopened(const RunContext& run, const std::string& path) {
  uint64_t pushed = 0;
  for (int k = 0; k < 3; ++k)
    pushed += run.index.count(static_cast<GroupKind>(k));
  if (pushed == 0 || !same_folder(run.workspace, path)) return;
  run.report.warning("kesp_workspace: '" + text::escaped(path) +
                     "' is the workspace already open: its index starts again, without the " +
                     counted(pushed, "entry", "entries") + " pushed into it so far (the files " +
                     (pushed == 1 ? "it" : "they") + " made stay)");
}

void workspace_body(lua_State* L) {
  if (lua_gettop(L) < 2) {
    throw Error("kesp_workspace needs two arguments, a path and a title");
  }
  std::string path, title;
  if (!value_text(L, -2, path)) {
    throw Error(std::string("kesp_workspace: the path must be a string or number, got ") +
                luaL_typename(L, -2));
  }
  if (!value_text(L, -1, title)) {
    throw Error(std::string("kesp_workspace: the title must be a string or number, got ") +
                luaL_typename(L, -1));
  }
  if (path.empty()) {
    throw Error(
        "kesp_workspace: the workspace path is empty (it would write index.kidx, geo/ and "
        "sli/ at the root of the file system)");
  }
  if (format_would_cut("%s/index.kidx", path.c_str())) {
    throw Error("kesp_workspace: the workspace path is too long: '" + path +
                "/index.kidx' does not fit in 511 bytes");
  }
  const std::string cut = fixed_text_cut(title);
  if (!cut.empty()) {
    global_report.warning("kesp_workspace: the title '" + text::escaped(title) + "' " + cut);
  }
  // A workspace opened before is finished first: its header takes its title and counts, as at
  // the end of a run. A new workspace starts a new index, so its header counts only its own
  // records.
  if (global_workspace) {
    warn_reopened(*global_workspace, path);
    global_workspace->finish();
    global_workspace->reopen(path, title);
  } else {
    global_workspace.emplace(path, title, global_report);
  }
  RunContext& run = *global_workspace;
  if (run.dry()) {
    run.index.start();
    check_workspace_folder(run, path);
    run.load_manifest();
    return;
  }
  make_directory(path.c_str());
  run.index.start();
  make_directory(bounded_format("%s/geo/", path.c_str()).c_str());
  make_directory(bounded_format("%s/sli/", path.c_str()).c_str());
  run.load_manifest();
}

// The number of entries of the table at `index` (0 for anything else), counted raw.
std::size_t entry_count(lua_State* L, int index) {
  if (!lua_istable(L, index)) return 0;
  index = lua_absindex(L, index);
  std::size_t count = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    lua_pop(L, 1);
    ++count;
  }
  return count;
}

// A kind that matches none of the three: the entries are ignored, as they always were; the user
// hears of it, with the kind meant where it is a slip ("geo" for "GEO").
void warn_unknown_kind(lua_State* L, Reporter& report) {
  std::string shown;
  std::string_view meant;
  if (value_text(L, -1, shown)) {
    meant = text::near_name(shown, {"GEO", "POI", "SLI"},
                            {{"model", "GEO"},
                             {"models", "GEO"},
                             {"point", "POI"},
                             {"points", "POI"},
                             {"series", "SLI"},
                             {"slice", "SLI"}});
    shown = "the kind '" + text::escaped(shown) + "' is not";
  } else {
    shown = std::string("the kind is a ") + luaL_typename(L, -1) + ", not";
  }
  const std::size_t count = entry_count(L, -2);
  report.warning("kesp_push: " + shown + " \"GEO\", \"POI\" or \"SLI\": its " +
                 std::to_string(count) + (count == 1 ? " entry is" : " entries are") + " ignored" +
                 (meant.empty() ? "" : " (did you mean \"" + std::string(meant) + "\"?)"));
}

void push_body(lua_State* L) {
  RunContext& run = *global_workspace;
  Reporter& report = run.report;
  // The kind is the last argument and the entries the one before it: with fewer than two, those
  // places are not arguments at all (the function itself, or the caller's values below it).
  if (lua_gettop(L) < 2) {
    throw Error(
        "kesp_push needs two arguments, the entries and their kind (\"GEO\", \"POI\" or "
        "\"SLI\")");
  }
  std::string kind;
  if (!value_text(L, -1, kind)) {
    warn_unknown_kind(L, report);
    return;
  }
  // strcmp semantics: the text ends at its first zero byte, as the C string it is.
  const char* kind_text = kind.c_str();
  void (*process)(RunContext&, lua_State*, int) = nullptr;
  if (std::strcmp(kind_text, "GEO") == 0) {
    report.progress("Processing GEO ENTRY\n\n");
    process = process_geo;
  } else if (std::strcmp(kind_text, "POI") == 0) {
    report.progress("Processing POI ENTRY\n\n");
    process = process_poi;
  } else if (std::strcmp(kind_text, "SLI") == 0) {
    report.progress("Processing SLI ENTRY\n\n");
    process = process_sli;
  } else {
    warn_unknown_kind(L, report);
    return;
  }
  // The entries finished before an error reach the index as they always have. A script can call
  // kesp_workspace from inside a push (a metamethod), so the context is looked up again.
  try {
    process(run, L, -2);
  } catch (...) {
    if (global_workspace) global_workspace->index.flush();
    throw;
  }
  global_workspace->index.flush();
  report.progress("\n");
  report.flush(Reporter::now);
}

enum class Outcome { ok, raise_value, raise_message, fatal };

// The message of a C++ error on its way to becoming a Lua error. It is kept outside any C++
// object so that the frame that raises owns nothing with a destructor.
char pending_message[4096];

// The message is the system's own, and may quote ids, paths and pieces of files as they are:
// their control characters are escaped, as in every warning, so that a name with a line end or a
// terminal's escape sequence shows as the text it is.
void keep_message(const char* message) {
  text::escape_into(message, pending_message, sizeof pending_message);
}

Outcome run_protected(lua_State* L, void (*body)(lua_State*)) noexcept {
  try {
    body(L);
    return Outcome::ok;
  } catch (const LuaError&) {
    return Outcome::raise_value;  // the error value is on top of the stack
  } catch (const FatalError& error) {
    std::fflush(stdout);
    std::fputs(error.what(), stderr);
    return Outcome::fatal;
  } catch (const std::bad_alloc&) {
    keep_message("not enough memory");
  } catch (const std::exception& error) {
    keep_message(error.what());
  }
  return Outcome::raise_message;
}

// Turns an outcome into the script function's result. This frame owns no C++ object, so the
// longjmp of lua_error skips nothing.
int finish(lua_State* L, Outcome outcome) {
  switch (outcome) {
    case Outcome::ok:
      return 0;
    case Outcome::raise_value:
      return lua_error(L);
    case Outcome::raise_message:
      luaL_where(L, 1);
      lua_pushstring(L, pending_message);
      lua_concat(L, 2);
      return lua_error(L);
    case Outcome::fatal:
      std::exit(1);
  }
  return 0;
}

}  // namespace

int kesp_api_workspace(lua_State* L) {
  return finish(L, run_protected(L, workspace_body));
}

int kesp_api_push(lua_State* L) {
  if (!global_workspace) {
    std::fputs(
        "[ERROR] KESP was not initialized. Please call workspace(\"workspace name\"), before "
        "calling the API\n",
        stdout);
    std::fflush(stdout);
    // The line above names a function that does not exist; this one names the one to call.
    std::fputs(
        "kesp_proc: kesp_push was called before any workspace was opened: call "
        "kesp_workspace(path, title) first\n",
        stderr);
    std::exit(1);
  }
  return finish(L, run_protected(L, push_body));
}

void register_script_api(lua_State* L) {
  lua_pushcfunction(L, kesp_api_workspace);
  lua_setglobal(L, "kesp_workspace");
  lua_pushcfunction(L, kesp_api_push);
  lua_setglobal(L, "kesp_push");
}
