#include "entries/slice_series.h"

void process_sli_data(const char*, const char*, uint32_t, uint32_t) {}
