#include "driver/run_state.h"

std::optional<std::string> global_workspace;
std::string global_title;
uint32_t global_geo_count = 0;
uint32_t global_poi_count = 0;
uint32_t global_sli_count = 0;

const std::string& workspace_path() {
  return global_workspace.value();
}

void reset_run_state() {
  global_workspace.reset();
  global_title.clear();
  global_geo_count = global_poi_count = global_sli_count = 0;
}
