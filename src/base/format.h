#pragma once

#include <string>

namespace kesp {

// printf-style formatting into a string of any length.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// A count with its noun: "1 mesh", "3 meshes".
std::string counted(unsigned long long count, const char* one, const char* many);

}  // namespace kesp
