#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

#include "workspace/records.h"

namespace kesp {

// "%s/index.kidx" for a workspace path, cut to 511 bytes like every formatted path.
std::string index_path(const std::string& workspace);

// Starts a fresh index: creates or truncates it and writes a zero header (empty title, zero
// counts). Throws kesp::Error naming the path when the file cannot be created or written.
void start_index(const std::string& workspace);

// One piece of a record group: bytes written as they are.
struct IndexBytes {
  const void* data;
  std::size_t size;
};

// Appends one record group in order, with one open and close of the index ("ab").
// Throws kesp::Error naming the path when it cannot be opened or fully written.
void append_index_group(const std::string& workspace, std::initializer_list<IndexBytes> parts);

// Overwrites the header at offset 0 ("rb+"): the records after it and the file length stay.
void finalise_index(const std::string& workspace, const index_header& header);

}  // namespace kesp
