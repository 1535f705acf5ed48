#include "entries/poi.h"

#include <cstdio>

#include "driver/run_state.h"
#include "entries/entry_fields.h"
#include "entries/lua_read.h"
#include "workspace/index.h"
#include "workspace/records.h"

using namespace kesp;

void process_poi(lua_State* L, int index) {
  if (!lua_istable(L, index)) return;
  int top = lua_gettop(L);
  int entries = lua_absindex(L, index);
  lua_pushnil(L);
  while (next_entry(L, entries)) {
    int entry = lua_gettop(L);
    push_fields(L, entry, {"id", "visible", "x", "y", "z", "r"});
    std::string id = required_text(L, entry + 1, "POI", entry_label(L, entry - 1), "id");
    poi_record record{};
    set_fixed_text(record.id, id);
    record.visible = flag_value(L, entry + 2);
    record.x = float_value(L, entry + 3);
    record.y = float_value(L, entry + 4);
    record.z = float_value(L, entry + 5);
    record.r = float_value(L, entry + 6);
    lua_settop(L, entry - 1);  // keep the key for the traversal

    std::printf("> Processing %s\n", id.c_str());
    append_index_group(workspace_path(), {{&record, sizeof record}});
    ++global_poi_count;
  }
  lua_settop(L, top);
}
