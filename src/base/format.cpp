/*
 * Builds strings from printf patterns by measuring first and writing second, and puts counts
 * before their nouns.
 */
#include "base/format.h"

#include <cstdarg>
#include <cstdio>

namespace kesp {

std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  // The measuring pass uses up `args`, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, pattern, args);
  va_end(args);
  std::string out(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(out.data(), out.size() + 1, pattern, again);
  va_end(again);
  return out;
}

std::string counted(unsigned long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace kesp
