#pragma once

#include <cstddef>
#include <string>

namespace kesp {

// Capacity of every path and name buffer of the workspace. Formatted paths hold at most
// path_buffer_size - 1 bytes; longer results are cut there.
constexpr std::size_t path_buffer_size = 512;

// printf-style formatting into a 512-byte buffer: a result longer than 511 bytes keeps its first
// 511 bytes, as a bounded snprintf into that buffer would.
std::string bounded_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the formatted text would not fit in a 512-byte buffer, i.e. it would be cut.
bool format_would_cut(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Creates a directory with mode 0700 when nothing exists under that name yet (a stat fails).
// Only the last component is created; failures are not reported, later opens below it fail.
void make_directory(const char* path);

}  // namespace kesp
