#include "entries/entry_fields.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "base/error.h"

#include "entries/lua_read.h"
#include "text/escape.h"
#include "text/near.h"
#include "workspace/format.h"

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

namespace {

// The narrowing runs with flush-to-zero set, so a value below float32's normal range is 0.
float narrowed(double number) {
  volatile double value = number;
  return static_cast<float>(value);
}

}  // namespace

float float_value(lua_State* L, int index) {
  return narrowed(lua_tonumberx(L, index, nullptr));
}

namespace {

// Stack: a light userdata, the names' vector. Returns the names as strings.
int push_names(lua_State* L) {
  const auto& names = *static_cast<const std::vector<std::string_view>*>(lua_touserdata(L, 1));
  luaL_checkstack(L, static_cast<int>(names.size()), nullptr);
  for (std::string_view name : names)
    lua_pushlstring(L, name.data(), name.size());
  return static_cast<int>(names.size());
}

}  // namespace

EntryFields::EntryFields(
    lua_State* L, std::initializer_list<std::string_view> names,
    std::initializer_list<std::pair<std::string_view, std::string_view>> other_words)
    : names_(names), other_words_(other_words) {
  lua_pushcfunction(L, push_names);
  lua_pushlightuserdata(L, &names_);
  if (lua_pcall(L, 1, count(), 0) != LUA_OK) throw LuaError{};
  // Names past the first `most` are found by their bytes.
  count_ = std::min(count(), most);
  const int first = lua_gettop(L) - count() + 1;
  for (int k = 0; k < count_; ++k)
    interned_[k] = lua_topointer(L, first + k);
}

int EntryFields::place_by_bytes(std::string_view written) const {
  for (int k = 0; k < count(); ++k)
    if (names_[static_cast<std::size_t>(k)] == written) return k;
  return -1;
}

namespace {

// Traverses the entry table at `entry` raw. A string key that is one of the names has its value
// copied to slot `first` + its place among them when `first` is given (0: no slot is filled); any
// other string key close to one of them is returned. A raw traversal calls no metamethod and
// meets only keys it gave itself, so it cannot raise; a string key is a string already, so
// reading it converts nothing.
std::vector<NearField> traverse_fields(lua_State* L, int entry, const EntryFields& fields,
                                       int first) {
  std::vector<NearField> near;
  lua_pushnil(L);
  while (lua_next(L, entry)) {
    int field = fields.place(lua_topointer(L, -2));
    if (field < 0 && lua_type(L, -2) == LUA_TSTRING) {
      std::size_t length = 0;
      const char* text = lua_tolstring(L, -2, &length);
      const std::string_view written(text, length);
      field = fields.place_by_bytes(written);
      if (field < 0) {
        if (const std::string_view meant =
                text::near_name(written, fields.names(), fields.other_words());
            !meant.empty()) {
          near.push_back({std::string(written), meant});
        }
      }
    }
    if (field >= 0 && first != 0) lua_copy(L, -1, first + field);
    lua_pop(L, 1);  // the value
  }
  return near;
}

}  // namespace

std::vector<NearField> read_fields(lua_State* L, int entry, const EntryFields& fields,
                                   const char* kind, const EntryLabel& label) {
  entry = lua_absindex(L, entry);
  const int count = fields.count();
  const bool table = lua_type(L, entry) == LUA_TTABLE;
  if (!table) {
    // Only a metatable's __index makes such a value readable (a string's makes its fields nil).
    // Without one, the read would fail with "attempt to index a number value", which says
    // neither where nor which entry; looking for one neither raises nor allocates.
    if (!lua_getmetatable(L, entry)) {
      throw Error(std::string(kind) + " " + label.text() + " is a " + luaL_typename(L, entry) +
                  ", not a table of fields");
    }
    lua_pop(L, 1);
  }
  bool plain = table;
  if (plain && lua_getmetatable(L, entry)) {
    lua_pop(L, 1);
    plain = false;
  }
  if (!plain || !lua_checkstack(L, count + 3)) {
    push_fields(L, entry, fields.names());
    if (!table) return {};
    return traverse_fields(L, entry, fields, 0);
  }
  // Each field's slot starts as nil; the traversal fills those the table has.
  const int first = lua_gettop(L) + 1;
  for (int k = 0; k < count; ++k)
    lua_pushnil(L);
  return traverse_fields(L, entry, fields, first);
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

void warn_cut_id(Reporter& report, const char* kind, const std::string& id) {
  const std::string cut = fixed_text_cut(id);
  if (cut.empty()) return;
  report.warning(std::string(kind) + " entry '" + text::escaped(id) + "': the id " + cut);
}

namespace {

// Whether a text reads as "no": "false", "0", "no", "off" or nothing, in any case, blanks around.
bool reads_as_no(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  const auto is = [text](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if ((text[k] >= 'A' && text[k] <= 'Z' ? text[k] - 'A' + 'a' : text[k]) != word[k])
        return false;
    return true;
  };
  return text.empty() || is("false") || is("0") || is("no") || is("off");
}

}  // namespace

uint32_t flag_field(Reporter& report, lua_State* L, int index, const char* kind,
                    const std::string& id, const char* field) {
  // Only a number or a text can read as "no"; anything else passes as it is. The value's text is
  // made only for the warning: a million points' flags are read here.
  const int type = lua_type(L, index);
  bool no = false;
  if (type == LUA_TNUMBER) {
    no = lua_tonumber(L, index) == 0;
  } else if (type == LUA_TSTRING) {
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);  // a string: nothing is converted
    no = reads_as_no(std::string_view(text, length));
  }
  if (no) {
    std::string shown;
    value_text(L, index, shown);
    if (type == LUA_TSTRING) shown = "'" + text::escaped(shown) + "'";
    report.warning(std::string(kind) + " entry '" + text::escaped(id) + "': field '" + field +
                   "' is " + shown +
                   ", which counts as true (only nil and false are false): it is read as true");
  }
  return flag_value(L, index);
}

namespace {

// The warning of warn_not_number, for a value at `index` that is there and is no number.
void warn_no_number(Reporter& report, lua_State* L, int index, const char* kind,
                    const std::string& id, const char* field) {
  std::string shown;
  if (lua_type(L, index) == LUA_TSTRING && value_text(L, index, shown)) {
    shown = "'" + text::escaped(shown) + "'";
  } else {
    shown = std::string("a ") + luaL_typename(L, index);
  }
  report.warning(std::string(kind) + " entry '" + text::escaped(id) + "': field '" + field +
                 "' is " + shown + ", which is not a number: it is read as 0");
}

// `value`, the number at `index` narrowed, unless it is not finite: then the error of finite_value.
float checked_finite(lua_State* L, int index, float value, const char* kind, const std::string& id,
                     const char* field) {
  if (std::isfinite(value)) return value;
  std::string shown;
  if (!value_text(L, index, shown)) shown = luaL_typename(L, index);
  throw Error(std::string(kind) + " entry '" + text::escaped(id) + "': field '" + field + "' is " +
              shown + ", which is not a finite single-precision number");
}

}  // namespace

void warn_not_number(Reporter& report, lua_State* L, int index, const char* kind,
                     const std::string& id, const char* field) {
  if (lua_isnil(L, index)) return;
  int is_number = 0;
  lua_tonumberx(L, index, &is_number);
  if (!is_number) warn_no_number(report, L, index, kind, id, field);
}

float finite_value(lua_State* L, int index, const char* kind, const std::string& id,
                   const char* field) {
  return checked_finite(L, index, float_value(L, index), kind, id, field);
}

void finite_values(Reporter& report, lua_State* L, int index, const char* kind,
                   const std::string& id, std::initializer_list<const char*> fields, float* out) {
  int k = 0;
  for (const char* field : fields) {
    int is_number = 0;
    out[k] = narrowed(lua_tonumberx(L, index + k, &is_number));
    if (!is_number && !lua_isnil(L, index + k))
      warn_no_number(report, L, index + k, kind, id, field);
    ++k;
  }
  k = 0;
  for (const char* field : fields) {
    checked_finite(L, index + k, out[k], kind, id, field);
    ++k;
  }
}

}  // namespace kesp
