#pragma once

#include <lua.hpp>

#include <cstdint>

#include "workspace/run_context.h"

// Processes one slice-series entry: evaluates <path>/slice.lua in an interpreter of its own,
// stores the series geometry as geo/<id>.kgeo, appends the record group and, in normal mode,
// copies the series files. Everything the descriptor yields is read and checked before anything
// of the entry is written; a descriptor error throws kesp::FatalError with the descriptor-error
// message.
void process_sli_data(kesp::RunContext& run, const char* path, const char* id, uint32_t visible,
                      uint32_t preload_series);

// Processes every slice-series entry of the table at stack position `index` (an SLI push): reads
// each entry's id, path, visible and preload_series fields, prints "> Processing <id>" and calls
// process_sli_data. A value that is not a table is ignored. The stack is left as found. Throws
// kesp::Error, kesp::FatalError or kesp::LuaError; entries before the failing one stay.
void process_sli(kesp::RunContext& run, lua_State* L, int index);
