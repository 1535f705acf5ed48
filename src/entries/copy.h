#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "workspace/format.h"
#include "workspace/manifest.h"
#include "workspace/run_context.h"

namespace kesp {

// Copies one file byte for byte. The destination is created or truncated even when the source
// is missing or cannot be opened (it is then left empty); a destination that cannot be created
// is skipped. Both are quiet. A failure for lack of resources (no descriptors, no memory, no
// space, an I/O error) in opening either file, a destination that was opened but could not be
// fully written (a full disk), or a source that fails while being read, throws kesp::Error naming
// the file; a destination written in part is removed. Returns the bytes copied. With `made`, the
// identity of the destination as written (taken from its descriptor, before it is closed) goes
// there.
uint64_t copy_file(const char* source, const char* destination, FileIdentity* made = nullptr);

// The copy of a normal-mode series, planned before anything of the entry is written: every
// directory to make and every file to copy, in the order of the copying.
struct SeriesCopy {
  struct File {
    std::string source, destination;
    FileIdentity source_identity;  // as planned; none for a source that is missing
  };
  std::vector<std::string> directories;  // <workspace>/sli/<id>, each component, boundary
  std::vector<File> files;               // <component>/<slice> for each pair, boundary/<slice>
  uint64_t bytes = 0;                    // the sources' sizes, as planned
};

// Plans the copy of a series into <workspace>/sli/<id>/: <component>/<slice> for every component
// and slice in the given order, then boundary/<slice>. Throws kesp::Error naming a path that does
// not fit in 511 bytes, and a source that exists but is not a regular file (after following
// links: a FIFO would block the run, a device such as /dev/zero would never end).
SeriesCopy plan_series_copy(RunContext& run, const char* path, const char* id,
                            const variable_info* components, uint32_t component_count,
                            const slice_info* slices, uint32_t slice_count);

// Makes the directories of a planned copy, one level at a time (one that cannot be made because
// something else stands at its path is passed over, and the copies into it are skipped), then
// copies its files with copy_file. With a run context, a copy that an earlier run made from the
// same unchanged source and that is still what it copied is reused (not with --rebuild), and every
// copy made is recorded in the run's manifest.
void copy_series(const SeriesCopy& copy, Reporter* report = nullptr, RunContext* run = nullptr);

// How many copies of a planned copy an earlier run made that copy_series would reuse (none with
// --rebuild), for a dry run to say.
std::size_t count_reusable_copies(const SeriesCopy& copy, const RunContext& run);

// Both steps: the copy of a normal-mode series into <workspace>/sli/<id>/.
void copy_slice_series(RunContext& run, const char* path, const char* id,
                       const variable_info* components, uint32_t component_count,
                       const slice_info* slices, uint32_t slice_count);

}  // namespace kesp
