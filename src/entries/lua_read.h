#pragma once

#include <lua.hpp>

#include <initializer_list>
#include <string>
#include <string_view>

// Reading script values without letting a Lua error unwind through C++ frames.
//
// The interpreter is built as C, so a Lua error longjmps and would skip C++ destructors. Every
// access that can raise (a field read runs __index metamethods; a traversal can meet an invalid
// key) runs here in protected mode. A failure throws LuaError with the error value left on top of
// the Lua stack; the script function's boundary re-raises that value unchanged.

namespace kesp {

struct LuaError {};

// Pushes table[name] for each name, in order, reading the value at `index` as `t.name` does
// (metamethods included). Throws LuaError.
void push_fields(lua_State* L, int index, std::initializer_list<std::string_view> names);

// Pushes the global `name` of the state (metamethods of the global table included).
// Throws LuaError.
void push_global(lua_State* L, const char* name);

// lua_next in protected mode: pops the key on top and pushes the next key and value, or pushes
// nothing and returns false at the end. Throws LuaError.
bool next_entry(lua_State* L, int table);

// How a traversal key names an entry in messages: "entry 3", "entry 'name'".
std::string entry_label(lua_State* L, int key_index);

// How messages name the entry whose key is at `key_index` ("entry 3"), made only when a message
// needs it: a push of many entries makes no text for the ones that pass.
class EntryLabel {
 public:
  EntryLabel(lua_State* L, int key_index) : L_(L), key_index_(key_index) {}
  std::string text() const { return entry_label(L_, key_index_); }

 private:
  lua_State* L_;
  int key_index_;
};

// Visits the values of the table at `index` in traversal order (a list in list order), each read
// in protected mode: visit(entry, label) gets the value's stack position and an EntryLabel for
// it. A value that is not a table is ignored. The stack is left as found.
template <typename Visit>
void for_each_entry(lua_State* L, int index, Visit&& visit) {
  if (!lua_istable(L, index)) return;
  const int top = lua_gettop(L);
  const int entries = lua_absindex(L, index);
  lua_pushnil(L);
  while (next_entry(L, entries)) {
    const int entry = lua_gettop(L);
    visit(entry, EntryLabel(L, entry - 1));
    lua_settop(L, entry - 1);  // keep the key for the traversal
  }
  lua_settop(L, top);
}

// Text of a value the way the interpreter's lua_tolstring gives it (a number as its text form),
// or nothing for any other type. Converts a copy, so keys in a traversal stay intact.
bool value_text(lua_State* L, int index, std::string& out);

// An error value as the messages show it, as the standalone interpreter does: a string unchanged,
// a number as its text form, a value with a __tostring metamethod as what that gives, any other
// value as "(error object is a table value)".
std::string error_text(lua_State* L, int index);

}  // namespace kesp
