#pragma once

#include <cstdint>

#include "workspace/format.h"
#include "workspace/run_context.h"

namespace kesp {

// Copies one file byte for byte. The destination is created or truncated even when the source
// cannot be opened (it is then left empty); a destination that cannot be created is skipped.
// Both are quiet. A destination that was opened but could not be fully written (a full disk), or a
// source that fails while being read, throws kesp::Error naming the file.
void copy_file(const char* source, const char* destination);

// Copies a normal-mode series into <workspace>/sli/<id>/: <component>/<slice> for every component
// and slice in the given order, then boundary/<slice>. Directories are made one level at a time.
void copy_slice_series(const RunContext& run, const char* path, const char* id,
                       const variable_info* components, uint32_t component_count,
                       const slice_info* slices, uint32_t slice_count);

}  // namespace kesp
