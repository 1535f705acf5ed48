#pragma once

#include <cstdint>

namespace kesp {

// The memory the system could give this process now without swapping, in bytes (Linux's
// MemAvailable: free memory and the caches it can take back); UINT64_MAX where it cannot be told.
uint64_t available_memory();

}  // namespace kesp
