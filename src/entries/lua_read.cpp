#include "entries/lua_read.h"

namespace kesp {
namespace {

// Stack: table, name 1, ..., name k. Returns table[name 1] ... table[name k].
int get_fields(lua_State* L) {
  // The height is taken before any result is pushed above the names: with two names top is 3, and
  // the results land at 4 and 5.
  int top = lua_gettop(L);
  for (int i = 2; i <= top; ++i)
    lua_getfield(L, 1, lua_tostring(L, i));
  return top - 1;
}

// Stack: table, key. Returns the next key and value, or nothing.
int next_pair(lua_State* L) {
  lua_settop(L, 2);
  return lua_next(L, 1) ? 2 : 0;
}

int get_global(lua_State* L) {
  lua_getglobal(L, lua_tostring(L, 1));
  return 1;
}

}  // namespace

void push_fields(lua_State* L, int index, std::span<const std::string_view> names) {
  index = lua_absindex(L, index);
  lua_pushcfunction(L, get_fields);
  lua_pushvalue(L, index);
  for (std::string_view name : names)
    lua_pushlstring(L, name.data(), name.size());
  int count = static_cast<int>(names.size());
  if (lua_pcall(L, count + 1, count, 0) != LUA_OK) throw LuaError{};
}

void push_global(lua_State* L, const char* name) {
  lua_pushcfunction(L, get_global);
  lua_pushstring(L, name);
  if (lua_pcall(L, 1, 1, 0) != LUA_OK) throw LuaError{};
}

bool next_entry(lua_State* L, int table) {
  table = lua_absindex(L, table);
  lua_pushcfunction(L, next_pair);
  lua_pushvalue(L, table);
  lua_pushvalue(L, -3);
  if (lua_pcall(L, 2, 2, 0) != LUA_OK) throw LuaError{};
  lua_remove(L, -3);  // the old key
  // When next_pair returns nothing, lua_pcall pads its results to two nils; no table holds a nil
  // key, so one here marks the end.
  if (lua_isnil(L, -2)) {
    lua_pop(L, 2);
    return false;
  }
  return true;
}

bool value_text(lua_State* L, int index, std::string& out) {
  int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
  size_t length = 0;
  if (type == LUA_TSTRING) {
    // A string is read where it lies: nothing is converted.
    const char* text = lua_tolstring(L, index, &length);
    out.assign(text, length);
    return true;
  }
  lua_pushvalue(L, index);
  const char* text = lua_tolstring(L, -1, &length);
  out.assign(text, length);
  lua_pop(L, 1);
  return true;
}

namespace {

// Stack: a value. Returns its __tostring text (which may raise).
int to_string(lua_State* L) {
  luaL_tolstring(L, 1, nullptr);
  return 1;
}

}  // namespace

std::string error_text(lua_State* L, int index) {
  std::string text;
  if (value_text(L, index, text)) return text;
  index = lua_absindex(L, index);
  if (luaL_getmetafield(L, index, "__tostring") != LUA_TNIL) {
    lua_pop(L, 1);
    lua_pushcfunction(L, to_string);
    lua_pushvalue(L, index);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING) {
      value_text(L, -1, text);
      lua_pop(L, 1);
      return text;
    }
    // Drops what the call left, an error value or a result that is not a string.
    lua_pop(L, 1);
  }
  return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

namespace detail {

int visit_entries(lua_State* L) {
  const EntryVisit& visit = *static_cast<const EntryVisit*>(lua_touserdata(L, 2));
  lua_settop(L, 2);
  // Each visit has the room a C function is given, past the key and the value.
  luaL_checkstack(L, 2 + LUA_MINSTACK, nullptr);
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    const int outcome = visit.call(visit.context, L, lua_gettop(L));
    if (outcome == 0) {
      lua_settop(L, 3);  // the key, for the traversal
      continue;
    }
    if (outcome == 2) lua_pushnil(L);
    lua_pushinteger(L, outcome);
    lua_insert(L, -2);
    return 2;  // the outcome, and the error value (nil for a C++ failure)
  }
  lua_pushinteger(L, 0);
  return 1;
}

}  // namespace detail

std::string entry_label(lua_State* L, int key_index) {
  // Only integer keys go unquoted: key 3 gives "entry 3", the string key "3" gives "entry '3'".
  if (lua_isinteger(L, key_index)) return "entry " + std::to_string(lua_tointeger(L, key_index));
  std::string text;
  if (value_text(L, key_index, text)) return "entry '" + text + "'";
  return std::string("entry with a ") + luaL_typename(L, key_index) + " key";
}

}  // namespace kesp
