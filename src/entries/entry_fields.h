#pragma once

// entries/: the processors of the three entry kinds, each reading its own fields: points (poi.h),
// models (geo.h) and slice series (slice_series.h, with the geometry text in slice_geometry.h, the
// list order in slice_sort.h and the file copies in copy.h). Script values are read through
// lua_read.h, which keeps Lua errors from unwinding through C++ frames.

#include <lua.hpp>

#include <string>

// Conversions of entry fields, as every entry processor reads them.

namespace kesp {

// A text field (lua_tolstring: a number gives its text form). A missing value, or one that is
// neither string nor number, throws kesp::Error naming the kind, the entry and the field.
std::string required_text(lua_State* L, int index, const char* kind, const std::string& entry,
                          const char* field);

// A flag: 0 for nil and false, 1 for any other value (so the number 0 is true).
inline uint32_t flag_value(lua_State* L, int index) {
  return lua_toboolean(L, index) ? 1u : 0u;
}

// A number (lua_tonumberx: numeric strings convert, anything else is 0) narrowed to float32.
float float_value(lua_State* L, int index);

// float_value for a number the viewer draws with (a position, a radius, a colour): one that is
// not finite as float32 (NaN, or beyond float's range) throws kesp::Error naming the kind, the
// entry's id and the field.
float finite_value(lua_State* L, int index, const char* kind, const std::string& id,
                   const char* field);

}  // namespace kesp
