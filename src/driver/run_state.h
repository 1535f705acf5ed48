#pragma once

#include <optional>

#include "workspace/run_context.h"

// The run state: what the script functions and the driver share for the whole run. The open
// workspace (its path, title and index writer, whose counts of appended groups by kind the header
// takes at the end) is absent until kesp_workspace is called. Entry processors get it handed down,
// never from here.
extern std::optional<kesp::RunContext> global_workspace;

// Where the run's progress goes.
extern kesp::Reporter global_report;

// Back to the start of a run: no workspace.
void reset_run_state();

// For a process about to end: the workspace's records are let go of without being freed one by
// one (Manifest::abandon); everything else ends as usual.
void abandon_run_records();
