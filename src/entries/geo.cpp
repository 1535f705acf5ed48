#include "entries/geo.h"

void process_geo(lua_State*, int) {}
