#include "workspace/run_context.h"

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

}  // namespace kesp
