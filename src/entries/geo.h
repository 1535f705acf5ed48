#pragma once

#include <lua.hpp>

// Loads, post-processes and stores every model entry of the table at stack position `index` (a GEO
// push). A value that is not a table is ignored. The stack is left as found.
void process_geo(lua_State* L, int index);
