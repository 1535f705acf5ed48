/*
 * Turns each entry of a pushed table into one fixed-size record: its fields are read onto the Lua
 * stack, checked and copied, and the record is appended last, so that a throw from an earlier step
 * leaves no part of it in the index.
 */
#include "entries/poi.h"

#include <cstdio>

#include "entries/entry_fields.h"
#include "entries/lua_read.h"
#include "workspace/format.h"

using namespace kesp;

void process_poi(RunContext& run, lua_State* L, int index) {
  for_each_entry(L, index, [&run, L](int entry, const EntryLabel& label) {
    process_entry(run, [&] {
      std::vector<NearField> near = read_fields(L, entry, {"id", "visible", "x", "y", "z", "r"},
                                                {{"radius", "r"}, {"visibility", "visible"}});
      std::string id = required_text(L, entry + 1, "POI", label, "id");
      warn_near_fields(run.report, "POI", id, std::move(near));
      for (int k = 0; k < 4; ++k) {
        static const char* const numbers[4] = {"x", "y", "z", "r"};
        // The fields lie above the entry in the order they were named, so the numbers start at
        // entry + 3: k = 3 checks "r" at entry + 6.
        warn_not_number(run.report, L, entry + 3 + k, "POI", id, numbers[k]);
      }
      poi_record record{};
      set_fixed_text(record.id, id);
      record.visible = flag_value(L, entry + 2);
      record.x = finite_value(L, entry + 3, "POI", id, "x");
      record.y = finite_value(L, entry + 4, "POI", id, "y");
      record.z = finite_value(L, entry + 5, "POI", id, "z");
      record.r = finite_value(L, entry + 6, "POI", id, "r");

      run.report.progress("> Processing %s\n", id.c_str());
      run.index.append(GroupKind::poi, {{&record, sizeof record}});
      run.report.flush();
    });
  });
}
