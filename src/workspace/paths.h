#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesp {

// Capacity of every path and name buffer of the workspace. Formatted paths hold at most
// path_buffer_size - 1 bytes; longer results are cut there.
constexpr std::size_t path_buffer_size = 512;

// printf-style formatting into a 512-byte buffer: a result longer than 511 bytes keeps its first
// 511 bytes, as a bounded snprintf into that buffer would.
std::string bounded_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the formatted text would not fit in a 512-byte buffer, i.e. it would be cut.
bool format_would_cut(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style formatting of a path the system opens or creates. A path that does not fit in 511
// bytes throws kesp::Error naming it: it is never cut, since a cut path names another file (two
// models landing in one, copies of files that do not exist).
std::string formed_path(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether a name that becomes a path below the workspace has a ".." component, which would
// climb out of it.
bool climbs_out(std::string_view name);

// Creates a directory with mode 0700 when nothing exists under that name yet (a stat fails).
// Only the last component is created; failures are not reported, later opens below it fail.
void make_directory(const char* path);

}  // namespace kesp
