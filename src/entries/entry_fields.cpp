#include "entries/entry_fields.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "base/error.h"

#include "entries/lua_read.h"
#include "text/escape.h"
#include "text/near.h"

namespace kesp {

std::string required_text(lua_State* L, int index, const char* kind, const EntryLabel& entry,
                          const char* field) {
  std::string text;
  if (!value_text(L, index, text)) {
    throw Error(std::string(kind) + " " + entry.text() + ": field '" + field +
                "' must be a string or " + "number, got " + luaL_typename(L, index));
  }
  return text;
}

float float_value(lua_State* L, int index) {
  // The narrowing runs with flush-to-zero set, so a value below float32's normal range is 0.
  volatile double value = lua_tonumberx(L, index, nullptr);
  return static_cast<float>(value);
}

namespace {

// Traverses the entry table at `entry` raw. A string key that is one of `names` has its value
// copied to slot `first` + its place among them when `first` is given (0: no slot is filled); any
// other string key close to one of them is returned. A raw traversal calls no metamethod and
// meets only keys it gave itself, so it cannot raise; a string key is a string already, so
// reading it converts nothing.
std::vector<NearField> traverse_fields(
    lua_State* L, int entry, std::initializer_list<std::string_view> names,
    std::initializer_list<std::pair<std::string_view, std::string_view>> other_words, int first) {
  std::vector<NearField> near;
  lua_pushnil(L);
  while (lua_next(L, entry)) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      std::size_t length = 0;
      const char* text = lua_tolstring(L, -2, &length);
      const std::string_view written(text, length);
      int field = 0;
      for (std::string_view name : names) {
        if (name == written) break;
        ++field;
      }
      if (field < static_cast<int>(names.size())) {
        if (first != 0) lua_copy(L, -1, first + field);
      } else if (const std::string_view meant = text::near_name(written, names, other_words);
                 !meant.empty()) {
        near.push_back({std::string(written), meant});
      }
    }
    lua_pop(L, 1);  // the value
  }
  return near;
}

}  // namespace

std::vector<NearField> read_fields(
    lua_State* L, int entry, std::initializer_list<std::string_view> names,
    std::initializer_list<std::pair<std::string_view, std::string_view>> other_words) {
  entry = lua_absindex(L, entry);
  const int count = static_cast<int>(names.size());
  const bool table = lua_type(L, entry) == LUA_TTABLE;
  bool plain = table;
  if (plain && lua_getmetatable(L, entry)) {
    lua_pop(L, 1);
    plain = false;
  }
  if (!plain || !lua_checkstack(L, count + 3)) {
    push_fields(L, entry, names);
    if (!table) return {};
    return traverse_fields(L, entry, names, other_words, 0);
  }
  // Each field's slot starts as nil; the traversal fills those the table has.
  const int first = lua_gettop(L) + 1;
  for (int k = 0; k < count; ++k)
    lua_pushnil(L);
  return traverse_fields(L, entry, names, other_words, first);
}

void warn_near_fields(Reporter& report, const char* kind, const std::string& id,
                      std::vector<NearField> near) {
  std::sort(near.begin(), near.end(), [](const NearField& a, const NearField& b) {
    return std::tie(a.written, a.meant) < std::tie(b.written, b.meant);
  });
  for (const NearField& field : near) {
    report.warning(std::string(kind) + " entry '" + text::escaped(id) + "': field '" +
                   text::escaped(field.written) + "' is not read by " + kind +
                   " entries (did you mean '" + std::string(field.meant) + "'?)");
  }
}

void warn_slash_in_id(Reporter& report, const char* kind, const std::string& id) {
  if (id.find('/') == std::string::npos) return;
  report.warning(std::string(kind) + " entry '" + text::escaped(id) +
                 "': the id holds '/', so its " +
                 "files go into folders below geo/ and sli/ that kesp_proc does not make");
}

void warn_not_number(Reporter& report, lua_State* L, int index, const char* kind,
                     const std::string& id, const char* field) {
  if (lua_isnil(L, index)) return;
  int is_number = 0;
  lua_tonumberx(L, index, &is_number);
  if (is_number) return;
  std::string shown;
  if (lua_type(L, index) == LUA_TSTRING && value_text(L, index, shown)) {
    shown = "'" + text::escaped(shown) + "'";
  } else {
    shown = std::string("a ") + luaL_typename(L, index);
  }
  report.warning(std::string(kind) + " entry '" + text::escaped(id) + "': field '" + field +
                 "' is " + shown + ", which is not a number: it is read as 0");
}

float finite_value(lua_State* L, int index, const char* kind, const std::string& id,
                   const char* field) {
  const float value = float_value(L, index);
  if (std::isfinite(value)) return value;
  std::string shown;
  if (!value_text(L, index, shown)) shown = luaL_typename(L, index);
  throw Error(std::string(kind) + " entry '" + text::escaped(id) + "': field '" + field + "' is " +
              shown + ", which is not a finite single-precision number");
}

}  // namespace kesp
