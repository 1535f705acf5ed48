#pragma once

#include <lua.hpp>

#include "workspace/run_context.h"

// Appends one poi_record per entry of the table at stack position `index` (a POI push), in
// traversal order, printing "> Processing <id>" for each. A value that is not a table is ignored.
// The stack is left as found. Throws kesp::Error or kesp::LuaError; entries before the failing one
// stay appended.
void process_poi(kesp::RunContext& run, lua_State* L, int index);
