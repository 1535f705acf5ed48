/*
 * Locates outside tools through the program's own lookups or, for the validator, in the source
 * tree.
 */
#include "support/tools.h"

#include <filesystem>

#include "preview/snapshot.h"

namespace test {

std::string node_program() {
  return kesp::find_on_path("node");
}

std::string gltf_validator_module() {
  const std::string module = KESP_SOURCE_DIR "/.tools/node_modules/gltf-validator";
  // A folder without index.js counts as missing.
  return std::filesystem::exists(module + "/index.js") ? module : "";
}

std::string browser_program() {
  return kesp::find_browser();
}

}  // namespace test
