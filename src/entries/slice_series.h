#pragma once

#include <cstdint>

// Processes one slice-series entry: evaluates <path>/slice.lua, stores the series geometry as
// geo/<id>.kgeo, appends the record group and, in normal mode, copies the series files.
void process_sli_data(const char* path, const char* id, uint32_t visible, uint32_t preload_series);
