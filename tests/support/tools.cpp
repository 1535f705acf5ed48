#include "support/tools.h"

#include <unistd.h>

#include <filesystem>

#include "preview/snapshot.h"

namespace test {

namespace {

std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  std::size_t begin = 0;
  while (begin <= folders.size()) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(begin, end - begin) + "/" + name;
    if (!folders.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return "";
}

}  // namespace

std::string node_program() {
  return on_path("node");
}

std::string gltf_validator_module() {
  const std::string module = KESP_SOURCE_DIR "/.tools/node_modules/gltf-validator";
  return std::filesystem::exists(module + "/index.js") ? module : "";
}

std::string browser_program() {
  return kesp::find_browser();
}

}  // namespace test
