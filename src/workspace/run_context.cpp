#include "workspace/run_context.h"

#include <algorithm>
#include <chrono>

#include "base/error.h"
#include "text/escape.h"

namespace kesp {

void RunContext::claim_geometry(const std::string& id, const char* kind) {
  auto [found, first] = geometry_writers.emplace(id, kind);
  if (first) return;
  report.warning(std::string(kind) + " entry '" + text::escaped(id) + "': its geometry file geo/" +
                 text::escaped(id) + ".kgeo replaces the one " + found->second + " entry '" +
                 text::escaped(id) + "' wrote earlier in this run, whose record now shows this " +
                 "geometry");
  found->second = kind;
}

namespace {

// How long the end of a run may wait for its last outputs to settle: a twentieth of the run so
// far, at most 50 ms. A short run rather leaves its last outputs for the next run to read.
int64_t settle_budget(std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  return std::min<int64_t>(elapsed / 20, 50000000);
}

}  // namespace

void RunContext::finish() {
  index.finalise(title);
  if (dry()) return;
  try {
    manifest.settle(workspace, settle_budget(started));
    manifest.save(workspace);
  } catch (const Error& error) {
    report.warning(std::string(error.what()) + "; the next run makes everything anew");
  }
}

void RunContext::save_manifest_quietly() {
  if (dry()) return;
  try {
    manifest.settle(workspace, 0);
    manifest.save(workspace);
  } catch (const Error&) {
    // The run is failing already; save() has removed any manifest that could mislead.
  }
}

}  // namespace kesp
