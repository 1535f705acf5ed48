#include "entries/entry_fields.h"

#include <cmath>
#include "base/error.h"

#include "entries/lua_read.h"
#include "text/escape.h"

namespace kesp {

std::string required_text(lua_State* L, int index, const char* kind, const std::string& entry,
                          const char* field) {
  std::string text;
  if (!value_text(L, index, text)) {
    throw Error(std::string(kind) + " " + entry + ": field '" + field + "' must be a string or " +
                "number, got " + luaL_typename(L, index));
  }
  return text;
}

float float_value(lua_State* L, int index) {
  // The narrowing runs with flush-to-zero set, so a value below float32's normal range is 0.
  volatile double value = lua_tonumberx(L, index, nullptr);
  return static_cast<float>(value);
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
