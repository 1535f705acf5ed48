/*
 * Holds the workspace and reporter that one run shares.
 */
#include "driver/run_state.h"

std::optional<kesp::RunContext> global_workspace;
kesp::Reporter global_report;

void reset_run_state() {
  global_workspace.reset();
}

void abandon_run_records() {
  // The workspace itself stays; its destructor still runs at exit.
  if (global_workspace) global_workspace->manifest.abandon();
}
