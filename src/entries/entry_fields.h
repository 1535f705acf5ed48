#pragma once

// entries/: the processors of the three entry kinds, each reading its own fields: points (poi.h),
// models (geo.h) and slice series (slice_series.h, with the geometry text in slice_geometry.h, the
// list order in slice_sort.h and the file copies in copy.h). Script values are read through
// lua_read.h, which keeps Lua errors from unwinding through C++ frames.

#include <lua.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/report.h"
#include "entries/lua_read.h"
#include "text/escape.h"
#include "workspace/run_context.h"

// Conversions of entry fields, as every entry processor reads them.

namespace kesp {

// A text field (lua_tolstring: a number gives its text form). A missing value, or one that is
// neither string nor number, throws kesp::Error naming the kind, the entry and the field.
std::string required_text(lua_State* L, int index, const char* kind, const EntryLabel& entry,
                          const char* field);

// A flag: 0 for nil and false, 1 for any other value (so the number 0 is true).
inline uint32_t flag_value(lua_State* L, int index) {
  return lua_toboolean(L, index) ? 1u : 0u;
}

// flag_value of the field `field` of the `kind` entry `id`, with a warning for a value that counts
// as true but reads as "no" to a person: the number 0, and the texts "false", "0", "no", "off" and
// "" (in any case, with blanks around).
uint32_t flag_field(Reporter& report, lua_State* L, int index, const char* kind,
                    const std::string& id, const char* field);

// A number (lua_tonumberx: numeric strings convert, anything else is 0) narrowed to float32.
float float_value(lua_State* L, int index);

// float_value for a number the viewer draws with (a position, a radius, a colour): one that is
// not finite as float32 (NaN, or beyond float's range) throws kesp::Error naming the kind, the
// entry's id and the field.
float finite_value(lua_State* L, int index, const char* kind, const std::string& id,
                   const char* field);

// A key of an entry table that its kind does not read but whose name is close to one it reads
// (text::near_name: "visibel", "X", "red"), and that name.
struct NearField {
  std::string written;
  std::string_view meant;
};

// The fields an entry kind reads, and the other words users write for them (text::near_name), as
// a push reads them from each of its entries. The names are made strings of the script's state
// once for the whole push: the state keeps one copy of each short string, so a key of an entry is
// told by the object it is (lua_topointer, which gives different objects different pointers),
// and only a key that is none of them is looked at as text.
class EntryFields {
 public:
  // Pushes the names onto the stack as strings, where they must stay while this is used (the
  // caller's relative stack indices move by that many). Throws LuaError.
  EntryFields(
      lua_State* L, std::initializer_list<std::string_view> names,
      std::initializer_list<std::pair<std::string_view, std::string_view>> other_words = {});

  int count() const { return static_cast<int>(names_.size()); }
  const std::vector<std::string_view>& names() const { return names_; }
  const std::vector<std::pair<std::string_view, std::string_view>>& other_words() const {
    return other_words_;
  }
  // The place among the names of the key that lua_topointer gave as `key`: -1 when it is none of
  // the names' objects (it may still be one of them by its bytes: place_by_bytes).
  int place(const void* key) const {
    for (int k = 0; k < count_; ++k)
      if (interned_[k] == key) return k;
    return -1;
  }
  // The place among the names of a string key's text, or -1: for a key that is not the state's own
  // copy of a name (a long string).
  int place_by_bytes(std::string_view written) const;

 private:
  static constexpr int most = 8;

  std::vector<std::string_view> names_;
  std::vector<std::pair<std::string_view, std::string_view>> other_words_;
  int count_ = 0;
  const void* interned_[most] = {};  // the state's copies of the names, in their order
};

// Pushes the entry's fields in the order of their names, as push_fields does, and returns its keys
// that are close to one of them (NearField; fields far from every name, a user's own "note", are
// not returned). The keys are read raw. A table without a metatable, whose fields are what a raw
// read gives, takes one raw traversal for both, which can neither raise nor call anything; any
// other value is read with push_fields, then traversed. Throws LuaError; throws kesp::Error naming
// the kind and the entry for a value that cannot be indexed at all (a number, a boolean, a
// function: a value of a type without a metatable), which the interpreter's own error would name
// neither of.
std::vector<NearField> read_fields(lua_State* L, int entry, const EntryFields& fields,
                                   const char* kind, const EntryLabel& label);

// Warns about every near field read_fields found: it would be ignored. The warnings are sorted by
// name, so that a run says the same every time (a table's traversal order follows its hashes,
// which change from run to run).
void warn_near_fields(Reporter& report, const char* kind, const std::string& id,
                      std::vector<NearField> near);

// Warns when the id of a model or series holds a '/': its files would go into folders below geo/
// and sli/ that are not made.
void warn_slash_in_id(Reporter& report, const char* kind, const std::string& id);

// Warns that the id's record in the index holds less than the id (a zero byte in it, or more than
// 511 bytes), as set_fixed_text keeps it.
void warn_cut_id(Reporter& report, const char* kind, const std::string& id);

// Warns when the value at `index` of a number field is there but is no number (a string without
// one, a boolean, a table): it is read as 0.
void warn_not_number(Reporter& report, lua_State* L, int index, const char* kind,
                     const std::string& id, const char* field);

// The number fields at `index`, `index` + 1, ..., named `fields`, into `out` in that order, each
// value read once: first warn_not_number for every one of them, then finite_value.
void finite_values(Reporter& report, lua_State* L, int index, const char* kind,
                   const std::string& id, std::initializer_list<const char*> fields, float* out);

// Runs the processing of one entry. In a dry run (--check) an entry that fails is reported on
// standard error and the run goes on with the next, so that every error is found; otherwise the
// failure goes on its way as always. Lua errors (from a metamethod) end the push in both.
template <typename Body>
void process_entry(RunContext& run, Body&& body) {
  if (!run.dry()) {
    body();
    return;
  }
  try {
    body();
  } catch (const FatalError& error) {
    // A message made for the end of a run ("[ERROR] ...", lines of its own) becomes one line.
    std::string text = error.what();
    if (text.rfind("[ERROR] ", 0) == 0) text.erase(0, 8);
    while (!text.empty() && text.back() == '\n')
      text.pop_back();
    for (char& c : text)
      if (c == '\n') c = ' ';
    run.report.error(text);
  } catch (const Error& error) {
    run.report.error(text::escaped(error.what()));  // as the run would raise it
  }
}

}  // namespace kesp
