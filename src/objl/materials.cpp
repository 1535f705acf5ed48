/*
 * Parses an MTL library line by line into materials. A "newmtl" line starts a material, and the
 * statements after it fill that one in until the next. Finished materials gather in a local list
 * and join loaded_materials only after the whole file is read, so a read error part way adds
 * nothing.
 */
#include "objl/line_reader.h"
#include "objl/loader.h"

namespace objl {
namespace {

using algorithm::Conversion;

// Stores a colour of exactly three fields split at single spaces; any other line is ignored.
void read_colour(std::string_view values, Vector3& colour) {
  float xyz[3];
  std::size_t count = 0;
  bool ok = true;
  algorithm::for_each_field(values, ' ', [&](std::string_view field) {
    // Further fields are counted but not stored, which keeps xyz in bounds and makes "1 1 1 1"
    // fail the count check below.
    if (count < 3) ok &= algorithm::to_float(field, xyz[count]) == Conversion::ok;
    ++count;
  });
  if (count == 3 && ok) colour = {xyz[0], xyz[1], xyz[2]};
}

// Converts into a temporary, so a bad value leaves the field's earlier or default value.
void read_number(std::string_view value, float& field) {
  float number;
  if (algorithm::to_float(value, number) == Conversion::ok) field = number;
}

}  // namespace

bool Loader::LoadMaterials(std::string path) {
  if (!algorithm::ends_with(path, ".mtl")) return false;
  LineReader reader;
  if (!reader.open(path)) return false;
  std::vector<Material> materials;
  Material current;
  bool started = false;
  std::string_view line;
  while (reader.next(line)) {
    std::string_view token = algorithm::first_token(line);
    std::string_view rest = algorithm::tail_of(line);
    if (token == "newmtl") {
      // The first "newmtl" has no finished material before it; values read ahead of it stay in the
      // one it names.
      if (started) {
        materials.push_back(std::move(current));
        current = Material();
      }
      started = true;
      // "newmtl" has 6 characters, so a line of 7 or fewer holds at most a separator after it and
      // no name.
      current.name = line.size() <= 7 ? "none" : std::string(rest);
    } else if (token == "Ka") {
      read_colour(rest, current.Ka);
    } else if (token == "Kd") {
      read_colour(rest, current.Kd);
    } else if (token == "Ks") {
      read_colour(rest, current.Ks);
    } else if (token == "Ns") {
      read_number(rest, current.Ns);
    } else if (token == "Ni") {
      read_number(rest, current.Ni);
    } else if (token == "d") {
      read_number(rest, current.d);
    } else if (token == "illum") {
      int32_t illum;
      if (algorithm::to_int(rest, illum) == Conversion::ok) current.illum = illum;
    } else if (token == "map_Ka") {
      current.map_Ka = rest;
    } else if (token == "map_Kd") {
      current.map_Kd = rest;
    } else if (token == "map_Ks") {
      current.map_Ks = rest;
    } else if (token == "map_Ns") {
      current.map_Ns = rest;
    } else if (token == "map_d") {
      current.map_d = rest;
    } else if (token == "map_Bump" || token == "map_bump" || token == "bump") {
      current.map_bump = rest;
    }
  }
  // next() returns false at the end of the file and on a read error alike; only error() tells them
  // apart.
  if (!reader.error().empty()) return false;
  // No "newmtl" follows the last material to push it.
  materials.push_back(std::move(current));
  for (Material& material : materials)
    loaded_materials.push_back(std::move(material));
  return true;
}

}  // namespace objl
