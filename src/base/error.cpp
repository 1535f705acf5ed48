#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace kesp {

std::string errno_text() {
  // strerror_r (GNU form), not strerror: series files are copied by several threads at once.
  char buffer[256];
  return strerror_r(errno, buffer, sizeof buffer);
}

}  // namespace kesp
