/*
 * Defines the run's shared globals; a reset destroys the workspace but leaves the reporter
 * untouched.
 */
#include "driver/run_state.h"

std::optional<kesp::RunContext> global_workspace;
kesp::Reporter global_report;

void reset_run_state() {
  global_workspace.reset();
}
