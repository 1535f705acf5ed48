#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The run state: process-wide values that the script functions, the entry processors and the
// driver share for the whole run. The state owns copies of the path and the title.

// Workspace path exactly as the script gave it; absent until kesp_workspace is called.
extern std::optional<std::string> global_workspace;
// Workspace title, stored in the index header when the script finishes without error.
extern std::string global_title;
// Record groups appended to the current index, by kind.
extern uint32_t global_geo_count;
extern uint32_t global_poi_count;
extern uint32_t global_sli_count;

// The open workspace's path. Entry processors run only inside kesp_push, which has checked that
// a workspace is open.
const std::string& workspace_path();

// Back to the start of a run: no workspace, empty title, zero counts.
void reset_run_state();
