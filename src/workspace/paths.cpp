/*
 * Forms path text from printf formats and checks names and directories: bounded_format cuts text
 * that does not fit path_buffer_size, format_would_cut tells whether that would happen, and
 * formed_path throws instead.
 */
#include "workspace/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/error.h"

namespace kesp {

std::string bounded_format(const char* format, ...) {
  char buffer[path_buffer_size] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

bool format_would_cut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // The count from vsnprintf leaves out the terminating null, so a length equal to
  // path_buffer_size is already too long.
  return needed < 0 || static_cast<std::size_t>(needed) >= path_buffer_size;
}

std::string formed_path(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The extra byte lets vsnprintf put its terminator on the string's own null.
  if (length > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  if (out.size() >= path_buffer_size) {
    throw Error("path '" + out + "' is " + std::to_string(out.size()) +
                " bytes long; paths are at most " + std::to_string(path_buffer_size - 1) +
                " bytes");
  }
  return out;
}

bool climbs_out(std::string_view name) {
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // Only a whole component counts: "a/../b" gives true, "a..b/c" gives false.
    if (part == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

void make_directory(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) mkdir(path, 0700);
}

}  // namespace kesp
