#include "workspace/run_context.h"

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

void RunContext::finish() {
  index.finalise(title);
  if (dry()) return;
  try {
    manifest.settle(workspace);
    manifest.save(workspace);
  } catch (const Error& error) {
    report.warning(std::string(error.what()) + "; the next run makes everything anew");
  }
}

void RunContext::save_manifest_quietly() {
  if (dry()) return;
  try {
    manifest.settle(workspace);
    manifest.save(workspace);
  } catch (const Error&) {
    // The run is failing already; save() has removed any manifest that could mislead.
  }
}

}  // namespace kesp
