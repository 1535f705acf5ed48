#include "driver/run_state.h"

std::optional<kesp::RunContext> global_workspace;

void reset_run_state() {
  global_workspace.reset();
}
