#pragma once

#include <lua.hpp>

#include <exception>
#include <initializer_list>
#include <span>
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
void push_fields(lua_State* L, int index, std::span<const std::string_view> names);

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

namespace detail {

// One entry's visit, called from the traversal's protected frame: returns 0 to go on, 1 when it
// failed with a Lua error whose value it left on top, 2 when it failed otherwise (its context
// keeps the exception). Never throws.
struct EntryVisit {
  int (*call)(void* context, lua_State* L, int entry);
  void* context;
};

// The traversal of for_each_entry, a C function run in protected mode. Stack: the table, a light
// userdata of the EntryVisit. Returns the outcome of the visit that stopped it (0 when none did)
// and, for a Lua error, its value.
int visit_entries(lua_State* L);

}  // namespace detail

// Visits the values of the table at `index` in traversal order (a list in list order): each is
// read with lua_next, and visit(entry, label) gets its stack position and an EntryLabel for it
// before the next is read. The whole traversal is one call in protected mode (a protected call
// per entry cost a tenth of a point's push), with the visits inside it: they run in that call's
// stack frame, and their C++ and Lua failures are carried out of it and thrown again here. The
// stack is left as found, but on a LuaError.
template <typename Visit>
void for_each_entry(lua_State* L, int index, Visit&& visit) {
  if (!lua_istable(L, index)) return;
  const int top = lua_gettop(L);
  struct Context {
    Visit& visit;
    std::exception_ptr failure;
  } context{visit, nullptr};
  detail::EntryVisit call{[](void* data, lua_State* state, int entry) noexcept -> int {
                            Context& context = *static_cast<Context*>(data);
                            try {
                              context.visit(entry, EntryLabel(state, entry - 1));
                              return 0;
                            } catch (const LuaError&) {
                              return 1;
                            } catch (...) {
                              context.failure = std::current_exception();
                              return 2;
                            }
                          },
                          &context};
  const int entries = lua_absindex(L, index);
  lua_pushcfunction(L, detail::visit_entries);
  lua_pushvalue(L, entries);
  lua_pushlightuserdata(L, &call);
  if (lua_pcall(L, 2, 2, 0) != LUA_OK) throw LuaError{};
  if (lua_tointeger(L, -2) == 1) throw LuaError{};  // its value on top
  lua_settop(L, top);
  if (context.failure) std::rethrow_exception(context.failure);
}

// Text of a value the way the interpreter's lua_tolstring gives it (a number as its text form),
// or nothing for any other type. Converts a copy, so keys in a traversal stay intact.
bool value_text(lua_State* L, int index, std::string& out);

// An error value as the messages show it, as the standalone interpreter does: a string unchanged,
// a number as its text form, a value with a __tostring metamethod as what that gives, any other
// value as "(error object is a table value)".
std::string error_text(lua_State* L, int index);

}  // namespace kesp
