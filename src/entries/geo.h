#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "objl/model_mesh.h"
#include "objl/types.h"
#include "workspace/run_context.h"

// Loads, post-processes and stores every model entry of the table at stack position `index` (a GEO
// push): for each, "> Processing <id> <path>", geo/<id>.kgeo and a geo_record. A value that is not
// a table is ignored. The stack is left as found. Throws kesp::Error or kesp::LuaError; entries
// before the failing one stay.
void process_geo(kesp::RunContext& run, lua_State* L, int index);

// The model step of one entry: loads the OBJ file, takes the selected meshes (the first one, or all
// of them as one) through the two parallel passes and writes geo/<id>.kgeo. A file that yields no
// mesh, or has bad content, throws kesp::Error naming the entry, the file and the reason; nothing
// is written then.
void process_obj(kesp::RunContext& run, const char* path, const char* id,
                 objl::MeshSelection meshes = objl::MeshSelection::first);

namespace kesp {

// Pass 1: copies the vertices (`in` may be `out`) and scales each normal to unit length with the
// processor's reciprocal-square-root estimate and one Newton step. A normal whose squared length
// overflows or falls below float's normal range is scaled before it is squared, so that it too
// comes out of unit length; only a true zero vector (or one without a direction, holding a NaN)
// is stored as (0, 0, 0).
void normalise_vertices(const objl::Vertex* in, objl::Vertex* out, uint32_t count);

// Pass 2: reverses the index list in place, which also flips every triangle's winding.
void reverse_indices(uint32_t* indices, uint32_t count);

}  // namespace kesp
