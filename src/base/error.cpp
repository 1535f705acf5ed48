#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace kesp {

std::string errno_text() {
  return std::strerror(errno);
}

}  // namespace kesp
