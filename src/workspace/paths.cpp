#include "workspace/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/error.h"

namespace kesp {

namespace {

// Whether the format's only conversions are %s (and %% for a percent sign), as every path's is.
bool only_strings(const char* format) {
  for (const char* at = std::strchr(format, '%'); at; at = std::strchr(at + 2, '%')) {
    if (at[1] != 's' && at[1] != '%') return false;
  }
  return true;
}

// Formats what only_strings accepts, as vsnprintf would, without its machinery: a path is made a
// few times for each model, and thousands of small models spent a twentieth of their run in
// vsnprintf. With `out` null only the length is found.
std::size_t format_strings(const char* format, va_list args, std::string* out) {
  std::size_t length = 0;
  auto put = [&](const char* text, std::size_t size) {
    if (out) out->append(text, size);
    length += size;
  };
  for (const char* at = format;;) {
    const char* percent = std::strchr(at, '%');
    if (!percent) {
      put(at, std::strlen(at));
      return length;
    }
    put(at, static_cast<std::size_t>(percent - at));
    if (percent[1] == '%') {
      put("%", 1);
    } else {
      const char* text = va_arg(args, const char*);
      if (!text) text = "(null)";  // as glibc prints it
      put(text, std::strlen(text));
    }
    at = percent + 2;
  }
}

}  // namespace

std::string bounded_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out;
  if (only_strings(format)) {
    format_strings(format, args, &out);
    if (out.size() >= path_buffer_size) out.resize(path_buffer_size - 1);
  } else {
    char buffer[path_buffer_size] = {};
    std::vsnprintf(buffer, sizeof buffer, format, args);
    out = buffer;
  }
  va_end(args);
  return out;
}

bool format_would_cut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int needed =
      only_strings(format)
          ? static_cast<int>(std::min<std::size_t>(format_strings(format, args, nullptr), INT_MAX))
          : std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  return needed < 0 || static_cast<std::size_t>(needed) >= path_buffer_size;
}

std::string formed_path(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out;
  if (only_strings(format)) {
    format_strings(format, args, &out);
  } else {
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    out.assign(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
  }
  va_end(args);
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
