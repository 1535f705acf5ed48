#pragma once

#include <lua.hpp>

// kesp_workspace(path, title): records the path and title in the run state, creates the workspace
// directory with geo/ and sli/ and starts a fresh index. Reads its last two arguments.
int kesp_api_workspace(lua_State* L);

// kesp_push(entries, kind): hands the entries table to the processor of the kind ("GEO", "POI",
// "SLI", exact) between a heading and an empty line. Other kinds are ignored. Before any
// workspace it prints the not-initialized error and ends the process with status 1.
int kesp_api_push(lua_State* L);

// Registers both functions as globals of the state.
void register_script_api(lua_State* L);
