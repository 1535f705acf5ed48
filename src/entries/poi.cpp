#include "entries/poi.h"

#include <cstdio>

#include "entries/entry_fields.h"
#include "entries/lua_read.h"
#include "workspace/format.h"

using namespace kesp;

// A point's record is made without clearing it first (a million points: -89 ms of about 0.9 s in
// paired rounds): every byte of it is set, which needs a record without padding.
static_assert(sizeof(poi_record) == fixed_text_size + 5 * sizeof(uint32_t));

void process_poi(RunContext& run, lua_State* L, int index) {
  index = lua_absindex(L, index);
  const EntryFields fields(L, {"id", "visible", "x", "y", "z", "r"},
                           {{"radius", "r"}, {"visibility", "visible"}});
  for_each_entry(L, index, [&run, L, &fields](int entry, const EntryLabel& label) {
    process_entry(run, [&] {
      std::vector<NearField> near = read_fields(L, entry, fields, "POI", label);
      std::string id = required_text(L, entry + 1, "POI", label, "id");
      warn_near_fields(run.report, "POI", id, std::move(near));
      warn_cut_id(run.report, "POI", id);
      float numbers[4];
      finite_values(run.report, L, entry + 3, "POI", id, {"x", "y", "z", "r"}, numbers);
      poi_record record;  // every byte is set below
      set_fixed_text(record.id, id);
      record.visible = flag_field(run.report, L, entry + 2, "POI", id, "visible");
      record.x = numbers[0];
      record.y = numbers[1];
      record.z = numbers[2];
      record.r = numbers[3];

      run.report.progress_text("> Processing ", id.c_str(), "\n");
      run.index.append(GroupKind::poi, {{&record, sizeof record}});
      run.report.flush();
    });
  });
  lua_pop(L, fields.count());
}
