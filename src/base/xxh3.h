#pragma once

// XXH3, through the library's run-time choice of code where it has one (KESP_XXH3_DISPATCH, found
// by the build): on x86-64 the library is built for SSE2 and also holds AVX2 and AVX-512 code,
// chosen by the processor it runs on (60 GB/s here against 16 GB/s). The same hashes whichever
// code runs. Include this rather than <xxhash.h> wherever a hash is taken.
#include <xxhash.h>
#if defined(KESP_XXH3_DISPATCH)
#include <xxh_x86dispatch.h>
#endif
