#include "base/report.h"

#include <cstdarg>

namespace kesp {

void Reporter::progress(const char* format, ...) {
  if (!writable()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
}

void Reporter::flush() {
  if (writable()) std::fflush(out_);
}

}  // namespace kesp
