#pragma once

#include <string>

namespace kesp {

// printf-style formatting into a string of any length.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kesp
