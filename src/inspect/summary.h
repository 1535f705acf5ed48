#pragma once

#include <string>

#include "inspect/workspace_reader.h"

namespace kesp {

// A readable summary: title and counts, then one line per record group in index order. The long
// form adds, under each series, its components and slices.
std::string summary_text(const Workspace& workspace, bool long_form);

// The same summary as a JSON document.
std::string summary_json(const Workspace& workspace);

}  // namespace kesp
