#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace test {

// Real tools the suite checks outputs with: Node.js with the Khronos glTF-Validator (which
// ./dev.sh installs into .tools/), and headless Chromium. Each is "" when missing.
std::string node_program();
std::string gltf_validator_module();
std::string browser_program();

// Whether a missing tool fails the test (CI sets KESP_REQUIRE_TOOLS=1) or skips it.
inline bool tools_required() {
  const char* value = std::getenv("KESP_REQUIRE_TOOLS");
  return value && std::string(value) == "1";
}

}  // namespace test

// Skips the running test when `path` is empty, or fails it where tools are required.
#define REQUIRE_TOOL(path, what)                                                            \
  do {                                                                                      \
    if ((path).empty()) {                                                                   \
      if (test::tools_required()) FAIL() << (what) << " is missing (./dev.sh installs it)"; \
      GTEST_SKIP() << (what) << " is missing (./dev.sh installs it)";                       \
    }                                                                                       \
  } while (0)
