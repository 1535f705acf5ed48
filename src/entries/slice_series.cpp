#include "entries/slice_series.h"

#include <sys/stat.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "entries/copy.h"
#include "entries/entry_fields.h"
#include "entries/lua_read.h"
#include "entries/slice_geometry.h"
#include "entries/slice_list.h"
#include "entries/slice_sort.h"
#include "memory/give_back.h"
#include "memory/lua_heap.h"
#include "text/escape.h"
#include "text/near.h"
#include "workspace/geometry_file.h"
#include "workspace/paths.h"

using namespace kesp;

namespace {

// Everything a descriptor yields, read and checked before anything of the entry is written.
struct SeriesDescription {
  bool realtime = false;
  SliceGeometry geometry;
  // Where the geometry text is, what it was before it was read, and the hash of what was read;
  // or, when an earlier run's geometry file is reused, the report lines of that file.
  std::string geometry_path;
  FileIdentity text_before;
  uint64_t text_hash = 0;
  bool geometry_reused = false;
  std::string reused_report;
  // What the geometry text held that its rules read in part (joined_notes of note_texts), as
  // read now or as the run that made a reused file told it.
  std::string text_notes;
  std::vector<variable_info> components;
  // Where the copy's plan can point at it: it stays in place as the description moves.
  std::unique_ptr<SliceList> slices = std::make_unique<SliceList>();
  SeriesCopy copy;  // normal mode only
};

// The descriptor's own interpreter: created like the script's, without the two script functions,
// and closed when the entry's lists have been read.
class DescriptorState {
 public:
  DescriptorState() : L_(new_lua_state(heap_)) {
    if (!L_) throw Error("cannot create a Lua interpreter: not enough memory");
    luaL_openlibs(L_);
    // os.exit would end the whole run from inside a descriptor, with no message and an unfinished
    // workspace: here it raises an error instead.
    lua_getglobal(L_, "os");
    if (lua_istable(L_, -1)) {
      lua_pushcfunction(L_, refuse_exit);
      lua_setfield(L_, -2, "exit");
    }
    lua_pop(L_, 1);
  }
  ~DescriptorState() { lua_close(L_); }
  DescriptorState(const DescriptorState&) = delete;
  DescriptorState& operator=(const DescriptorState&) = delete;
  lua_State* get() const { return L_; }

 private:
  // A Lua error raised from a frame that owns nothing with a destructor.
  static int refuse_exit(lua_State* L) {
    return luaL_error(L,
                      "os.exit is not allowed in a series descriptor (it would end the whole run)");
  }

  LuaHeap heap_;  // before the interpreter, which it outlives
  lua_State* L_;
};

std::string key_name(lua_State* L, const char* list) {
  std::string name;
  if (!value_text(L, -2, name)) {
    throw Error(std::string(list) + " has a " + luaL_typename(L, -2) +
                " key; names must be strings or numbers");
  }
  return name;
}

void check_name(std::string_view name, const char* list) {
  if (climbs_out(name)) {
    throw Error(std::string(list) + " name '" + std::string(name) +
                "' has a '..' component and would be copied outside the workspace");
  }
}

int32_t component_value(lua_State* L, int index) {
  double value = std::trunc(lua_tonumberx(L, index, nullptr));
  if (std::isnan(value)) return 0;
  if (value <= INT32_MIN) return INT32_MIN;
  if (value >= INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// Warnings about a descriptor's lists, named once the lists are read: sorted, as a table's
// traversal order changes from run to run; the first ten, then how many more (`more` completes
// "<count> more ...").
class ListNotes {
 public:
  explicit ListNotes(const char* more) : more_(more) {}
  void add(std::string note) { notes_.push_back(std::move(note)); }
  void report(Reporter& report, const std::string& entry) {
    std::sort(notes_.begin(), notes_.end());
    for (std::size_t k = 0; k < notes_.size() && k < shown; ++k)
      report.warning(entry + ": " + notes_[k]);
    if (notes_.size() > shown)
      report.warning(entry + ": " + std::to_string(notes_.size() - shown) + " more " + more_);
  }

 private:
  static constexpr std::size_t shown = 10;
  const char* more_;
  std::vector<std::string> notes_;
};

// The names and values of the lists that the index holds cut (set_fixed_text keeps a text up to a
// zero byte and at most 511 bytes of it).
class CutTexts : public ListNotes {
 public:
  CutTexts() : ListNotes("names or values of the lists are cut as well") {}
  // `text` is the `part` ("name", "value") of the `list`'s ("component", "slice") item `name`.
  void check(const char* list, const char* part, std::string_view name, std::string_view text) {
    std::string cut = fixed_text_cut(text);
    if (cut.empty()) return;
    add("the " + std::string(part) + " of " + list + " '" + text::escaped(name) + "' " + cut);
  }
};

// The values of the lists that are not what they are read as: a component's number that is no
// whole number in the 32-bit range (stored as the one it is made), a slice's number that does not
// read as one whole (ordered by what it reads as). The index keeps what it always has.
class ValueGuesses : public ListNotes {
 public:
  ValueGuesses() : ListNotes("values of the lists are not numbers as written") {}

  // The component value at `index` of component `name`, stored as `stored`.
  void component(lua_State* L, int index, std::string_view name, int32_t stored) {
    int is_number = 0;
    const double value = lua_tonumberx(L, index, &is_number);
    const char* reason = nullptr;
    if (!is_number) {
      reason = "is not a number";
    } else if (std::isnan(value) || value < INT32_MIN || value > INT32_MAX) {
      reason = "is beyond the range of 32-bit whole numbers";
    } else if (value != std::trunc(value)) {
      reason = "is not a whole number";
    } else {
      return;
    }
    std::string shown;
    shown = value_text(L, index, shown) ? "'" + text::escaped(shown) + "'"
                                        : std::string("a ") + luaL_typename(L, index);
    add("the value of component '" + text::escaped(name) + "', " + shown + ", " + reason +
        ": it is stored as " + std::to_string(stored));
  }

  // The value text of slice `name`, which the order reads as strtod reads its zero-terminated
  // start (a value cut at a zero byte is told as cut).
  void slice(std::string_view name, const std::string& value) {
    const char* start = value.c_str();
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    std::string reason;
    if (end == start) {
      reason = "does not read as a number: it is ordered as 0";
    } else if (std::isnan(number)) {
      reason = "reads as not-a-number: it is ordered after every number";
    } else {
      const char* rest = end;
      while (*rest == ' ' || (*rest >= '\t' && *rest <= '\r'))
        ++rest;
      if (*rest == '\0') return;
      reason = "goes on after its number: it is ordered as '" +
               text::escaped(std::string_view(start, static_cast<std::size_t>(end - start))) + "'";
    }
    add("the value of slice '" + text::escaped(name) + "', '" + text::escaped(value) + "', " +
        reason);
  }
};

// A list that the descriptor sets to something other than a table: it has no items, as always;
// the user hears of it.
void check_list_is_table(lua_State* L, const char* list, const char* items, ListNotes& notes) {
  if (lua_istable(L, -1) || lua_isnil(L, -1)) return;
  notes.add(std::string("'") + list + "' is a " + luaL_typename(L, -1) + ", not a table: the " +
            "series has no " + items);
}

std::vector<variable_info> read_components(lua_State* L, CutTexts& cuts, ValueGuesses& guesses) {
  std::vector<variable_info> components;
  push_global(L, "component_list");
  check_list_is_table(L, "component_list", "components", guesses);
  if (lua_istable(L, -1)) {
    int table = lua_gettop(L);
    lua_pushnil(L);
    while (next_entry(L, table)) {
      variable_info& component = components.emplace_back();
      const std::string name = key_name(L, "component_list");
      cuts.check("component", "name", name, name);
      set_fixed_text(component.name, name);
      check_name(fixed_text_view(component.name), "component");
      component.value = component_value(L, -1);
      guesses.component(L, -1, name, component.value);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return components;
}

SliceList read_slices(lua_State* L, CutTexts& cuts, ValueGuesses& guesses) {
  SliceList slices;
  push_global(L, "slice_list");
  check_list_is_table(L, "slice_list", "slices", guesses);
  if (lua_istable(L, -1)) {
    int table = lua_gettop(L);
    lua_pushnil(L);
    std::string name, value;
    while (next_entry(L, table)) {
      name = key_name(L, "slice_list");
      if (!value_text(L, -1, value)) {
        throw Error("slice_list value of '" + name + "' must be a string or number, got " +
                    luaL_typename(L, -1));
      }
      cuts.check("slice", "name", name, name);
      cuts.check("slice", "value", name, value);
      guesses.slice(name, value);
      slices.add(name, value);
      check_name(slices.name_view(slices.size() - 1), "slice");
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  return slices;
}

std::string global_text(lua_State* L, const char* name) {
  push_global(L, name);
  std::string text;
  if (!value_text(L, -1, text)) {
    throw Error(std::string("'") + name + "' must be a string or number, got " +
                luaL_typename(L, -1));
  }
  lua_pop(L, 1);
  return text;
}

// Warns about each global of the descriptor whose name is close to one of the four it is read for
// (text::near_name: "Mode", "geometery", "components"); it would be ignored.
void warn_near_globals(Reporter& report, lua_State* L, const std::string& entry) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  const int globals = lua_gettop(L);
  // A raw traversal calls no metamethod and meets only keys it gave itself, so it cannot raise.
  // The warnings are sorted by name: the traversal's order changes from run to run.
  std::vector<std::pair<std::string, std::string_view>> near;
  lua_pushnil(L);
  while (lua_next(L, globals)) {
    lua_pop(L, 1);
    if (lua_type(L, -1) != LUA_TSTRING) continue;
    lua_pushvalue(L, -1);
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string written(text, length);
    lua_pop(L, 1);
    const std::string_view meant =
        text::near_name(written, {"mode", "geometry", "component_list", "slice_list"},
                        {{"components", "component_list"},
                         {"component", "component_list"},
                         {"slices", "slice_list"},
                         {"slice", "slice_list"},
                         {"geom", "geometry"}});
    if (!meant.empty()) near.emplace_back(std::move(written), meant);
  }
  lua_settop(L, globals - 1);
  std::sort(near.begin(), near.end());
  for (const auto& [written, meant] : near) {
    report.warning(entry + ": the descriptor sets '" + text::escaped(written) +
                   "', which is not read (did you mean '" + std::string(meant) + "'?)");
  }
}

// A file the entry reads: it must be a regular file (after following links), or it could block the
// run (a FIFO) or never end (a device). A missing file is left to whoever opens it.
void expect_regular_file(const std::string& path, const char* role) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw Error(std::string(role) + " '" + path + "' is not a regular file");
  }
}

void describe(RunContext& run, lua_State* L, const char* path, const char* id,
              const std::string& descriptor, SeriesDescription& series) {
  formed_path("%s", descriptor.c_str());
  expect_regular_file(descriptor, "descriptor");
  if (luaL_loadfilex(L, descriptor.c_str(), nullptr) != LUA_OK ||
      lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
    throw LuaError{};
  }
  lua_settop(L, 0);
  const std::string entry = std::string("SLI entry '") + text::escaped(id) + "'";
  warn_near_globals(run.report, L, entry);
  const std::string mode = global_text(L, "mode");
  series.realtime = std::strcmp(mode.c_str(), "realtime") == 0;
  if (!series.realtime && std::strcmp(mode.c_str(), "normal") != 0) {
    run.report.warning(
        entry + ": mode '" + text::escaped(mode) +
        "' is neither \"normal\" nor \"realtime\"; the series is read in normal mode");
  }
  run.report.progress(">> real-time mode: %s\n", series.realtime ? "yes" : "no");

  std::string geometry = global_text(L, "geometry");
  series.geometry_path = formed_path("%s/%s", path, geometry.c_str());
  // The geometry file an earlier run made from this very text is reused; the text is not read.
  const std::string output = geometry_file_path(run, id);
  const GeometryRecord* reused = reusable_geometry(run, output, "SLI", series.geometry_path, "");
  const bool reusable = reused && reused_geometry_report(output, series.reused_report);
  if (reusable && !run.dry()) {
    series.geometry_reused = true;
    series.text_notes = reused->unstored;
  } else {
    if (reusable) {
      ++run.totals.reused_geometry;
      run.report.note(run.relative(output) + " would be reused: '" +
                      text::escaped(series.geometry_path) +
                      "' is unchanged since the run that made it");
    }
    series.text_before = identify(series.geometry_path);
    series.geometry = read_slice_geometry(series.geometry_path, &series.text_hash);
    series.text_notes = joined_notes(note_texts(series.geometry.notes));
  }
  warn_notes(run.report, entry + ": geometry text '" + text::escaped(series.geometry_path) + "'",
             series.text_notes);
  CutTexts cuts;
  ValueGuesses guesses;
  series.components = read_components(L, cuts, guesses);
  sort_components(series.components);
  *series.slices = read_slices(L, cuts, guesses);
  cuts.report(run.report, entry);
  guesses.report(run.report, entry);
  // Both modes list slices by number, equal numbers by name: the same input gives the same index,
  // whatever order the table's traversal takes.
  sort_slices(*series.slices);
  if (!series.realtime) {
    series.copy = plan_series_copy(run, path, id, series.components.data(),
                                   static_cast<uint32_t>(series.components.size()), *series.slices);
  }
}

// Runs the descriptor in its own interpreter and reads what it defines. Any failure ends the run
// with the descriptor error, before anything of the entry is written.
SeriesDescription describe_series(RunContext& run, const char* path, const char* id,
                                  const std::string& descriptor) {
  SeriesDescription series;
  std::string reason;
  try {
    DescriptorState state;
    try {
      describe(run, state.get(), path, id, descriptor, series);
      return series;
    } catch (const LuaError&) {
      reason = error_text(state.get(), -1);  // taken while the state is still open
    }
  } catch (const FatalError&) {
    throw;  // a warning made an error by --strict
  } catch (const Error& error) {
    reason = text::escaped(error.what());  // the system's own message, as a script error shows it
  }
  throw FatalError("[ERROR] Runtime error while processing slice file [" +
                   text::escaped(descriptor) + "]:\n" + reason + "\n");
}

}  // namespace

void process_sli_data(RunContext& run, const char* path, const char* id, uint32_t visible,
                      uint32_t preload_series) {
  // A descriptor path too long to form is reported as a descriptor error, under its whole name.
  std::string descriptor = std::string(path) + "/slice.lua";
  SeriesDescription series = describe_series(run, path, id, descriptor);

  run.claim_geometry(id, "SLI");
  const std::string output = geometry_file_path(run, id);
  if (series.geometry_reused) {
    ++run.totals.reused_geometry;
    run.report.progress("%s", series.reused_report.c_str());
    run.report.note(run.relative(output) + " reused: '" + text::escaped(series.geometry_path) +
                    "' is unchanged since the run that made it");
  } else {
    if (!run.dry()) run.manifest.forget(run.relative(output));
    SliceGeometry& geometry = series.geometry;
    uint64_t written_hash = 0;
    FileIdentity written_identity;
    write_geometry_file(
        run, id, geometry.vertices.data(), static_cast<uint32_t>(geometry.vertices.size()),
        geometry.indices.data(), static_cast<uint32_t>(geometry.indices.size()), nullptr,
        &written_hash, {}, nullptr,
        [&geometry] {
          // The arrays are done with once compressed: their pages go back side by
          // side, and the file's pages are then taken from them.
          give_back_side_by_side(
              {geometry.vertices.pages_to_give_back(), geometry.indices.pages_to_give_back()});
        },
        &written_identity);
    geometry = SliceGeometry{};
    if (!run.dry()) {
      GeometryRecord made;
      made.kind = "SLI";
      made.source = series.geometry_path;
      made.unstored = series.text_notes;
      record_geometry(run, output, std::move(made), series.text_before, written_hash,
                      &series.text_hash, SourceHash::of_bytes_read, &written_identity);
    }
  }

  sli_record record{};
  set_fixed_text(record.id, id);
  set_geometry_path(record.geometry_path, id);
  record.visible = visible;
  record.preload_series = preload_series;
  record.realtime = series.realtime ? 1 : 0;
  record.component_count = static_cast<uint32_t>(series.components.size());
  const SliceList& slices = *series.slices;
  record.slice_count = static_cast<uint32_t>(slices.size());
  run.index.append(GroupKind::sli,
                   {{&record, sizeof record},
                    {series.components.data(), series.components.size() * sizeof(variable_info)}},
                   {slices.size(), sizeof(slice_info), [&slices](std::size_t s, void* where) {
                      slices.record(s, *static_cast<slice_info*>(where));
                    }});

  if (series.realtime) return;
  run.totals.copies += series.copy.file_count();
  run.totals.copy_bytes += series.copy.bytes;
  if (run.dry()) {
    run.report.progress(">> [Check: %s to copy, %s]\n",
                        counted(series.copy.file_count(), "file", "files").c_str(),
                        counted(series.copy.bytes, "byte", "bytes").c_str());
    const std::size_t reusable = count_reusable_copies(series.copy, run);
    run.totals.reused_copies += reusable;
    if (reusable > 0) {
      run.report.note(std::to_string(reusable) + " of " + std::to_string(series.copy.file_count()) +
                      " series copies would be reused: their sources are unchanged");
    }
    return;
  }
  copy_series(series.copy, &run.report, &run);
}

void process_sli(RunContext& run, lua_State* L, int index) {
  index = lua_absindex(L, index);
  const EntryFields fields(L, {"id", "path", "visible", "preload_series"},
                           {{"preload", "preload_series"},
                            {"visibility", "visible"},
                            {"folder", "path"},
                            {"directory", "path"}});
  for_each_entry(L, index, [&run, L, &fields](int entry, const EntryLabel& label) {
    process_entry(run, [&] {
      std::vector<NearField> near = read_fields(L, entry, fields, "SLI", label);
      std::string id = required_text(L, entry + 1, "SLI", label, "id");
      std::string path = required_text(L, entry + 2, "SLI", label, "path");
      uint32_t visible = flag_field(run.report, L, entry + 3, "SLI", id, "visible");
      uint32_t preload_series = flag_field(run.report, L, entry + 4, "SLI", id, "preload_series");
      try {
        geometry_file_path(run, id);
      } catch (const Error& error) {
        throw Error("SLI entry '" + id + "': " + error.what());
      }
      warn_near_fields(run.report, "SLI", id, std::move(near));
      warn_slash_in_id(run.report, "SLI", id);
      warn_cut_id(run.report, "SLI", id);

      run.report.progress("> Processing %s\n", id.c_str());
      run.report.flush(Reporter::now);  // a series can take a while
      process_sli_data(run, path.c_str(), id.c_str(), visible, preload_series);
      run.report.flush();
    });
  });
  lua_pop(L, fields.count());
}
