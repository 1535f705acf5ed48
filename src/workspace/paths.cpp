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
  return needed < 0 || static_cast<std::size_t>(needed) >= path_buffer_size;
}

void make_directory(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) mkdir(path, 0700);
}

}  // namespace kesp
