/*
 * Presents a decoded workspace in four ways: aligned text, JSON, a list of problems, and an OBJ
 * file. The summaries and the export work on a Workspace that open_workspace has already filled,
 * while verify_workspace opens the path itself. Geometry files are read from disk on demand
 * through workspace_file, so the index alone is not enough for complete output. A bad geometry
 * file is noted inside its entry by the summaries, becomes one more problem in the verification,
 * and ends the export.
 */
#include "workspace/report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "workspace/geometry_reader.h"

namespace kesp {
namespace {

std::string text(const FixedText& field) {
  return std::string(fixed_text_view(field));
}

// Cuts its result to 1023 bytes. One id or name of up to 511 bytes fits with the words around it,
// but a slice's name and value together may not (511 + 511 plus 20 bytes of layout), so callers
// join slices, titles and geometry paths with + instead.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, args);
  va_end(args);
  return buffer;
}

// The kind letter decides which record of the group is read; whatever is neither 'G' nor 'P'
// counts as a series. The result refers into the group and lives no longer than it.
const FixedText& group_id(const IndexGroup& group) {
  return group.kind == 'G' ? group.geo.id : group.kind == 'P' ? group.poi.id : group.sli.id;
}

// The stored path comes first in either case, followed by the problem in brackets or by the sizes,
// so one unreadable file does not stop the summary.
std::string geometry_text(const Workspace& workspace, const FixedText& path) {
  GeometryInfo info;
  std::string problem = read_geometry_info(workspace_file(workspace, fixed_text_view(path)), info);
  std::string line = text(path);
  if (!problem.empty()) return line + " (" + problem + ")";
  // A vertex takes 32 bytes (eight floats) and an index 4. The counts are widened before
  // multiplying, since a 32-bit product could wrap. 24 vertices and 36 indices give 768 + 144 =
  // 912, printed as 928 with the 16 added below.
  uint64_t uncompressed = uint64_t{info.vertex_count} * 32 + uint64_t{info.index_count} * 4;
  return line + format("  %u vertices  %u indices  %llu of %llu bytes", info.vertex_count,
                       info.index_count, static_cast<unsigned long long>(info.file_size),
                       static_cast<unsigned long long>(uncompressed + 16));
}

std::string flag(uint32_t value, const char* yes, const char* no) {
  return value ? yes : no;
}

}  // namespace

std::string summary_text(const Workspace& workspace, const bool long_form) {
  const IndexContents& contents = workspace.contents;
  // Counts from the kind letters, because an unfinished run has no counts in its header.
  auto count = [&](char kind) {
    return std::count(workspace.kinds.begin(), workspace.kinds.end(), kind);
  };
  std::string out = "workspace  " + workspace.path + "\n";
  if (workspace.finished) {
    out += "title      " + text(contents.header.title) + "\n";
    out += format("entries    %u GEO, %u POI, %u SLI\n", contents.header.geo_count,
                  contents.header.poi_count, contents.header.sli_count);
  } else {
    out += format("unfinished run: the header is all zeros; %ld GEO, %ld POI, %ld SLI found\n",
                  count('G'), count('P'), count('S'));
  }
  // The id column is as wide as the longest id, but between 4 and 32 bytes: ids of 3, 10 and 50
  // bytes give 32. The long one is still printed whole and only shifts the rest of its own line.
  int width = 4;
  for (const IndexGroup& group : contents.groups) {
    width =
        std::max(width, std::min(32, static_cast<int>(fixed_text_view(group_id(group)).size())));
  }
  if (!contents.groups.empty()) out += "\n";
  for (const IndexGroup& group : contents.groups) {
    std::string id = text(group_id(group));
    if (group.kind == 'G') {
      const geo_record& r = group.geo;
      // "hidden " carries a trailing space to match the seven letters of "visible", which keeps
      // the next column aligned; "normal   " does the same for "real-time" below.
      out += format("GEO  %-*s  %s  colour %g %g %g %g  ", width, id.c_str(),
                    flag(r.visible, "visible", "hidden ").c_str(), r.r, r.g, r.b, r.a) +
             geometry_text(workspace, r.geometry_path) + "\n";
    } else if (group.kind == 'P') {
      const poi_record& r = group.poi;
      out += format("POI  %-*s  %s  position %g %g %g  r %g\n", width, id.c_str(),
                    flag(r.visible, "visible", "hidden ").c_str(), r.x, r.y, r.z, r.r);
    } else {
      const sli_record& r = group.sli;
      out +=
          format("SLI  %-*s  %s  %s  %u component%s  %u slice%s  ", width, id.c_str(),
                 flag(r.visible, "visible", "hidden ").c_str(),
                 flag(r.realtime, "real-time", "normal   ").c_str(), r.component_count,
                 r.component_count == 1 ? "" : "s", r.slice_count, r.slice_count == 1 ? "" : "s") +
          geometry_text(workspace, r.geometry_path) + "\n";
      if (long_form) {
        out += "     preload_series " + flag(r.preload_series, "yes", "no") + "\n";
        for (const variable_info& c : group.components) {
          out += format("     component  %s = %d\n", text(c.name).c_str(), c.value);
        }
        for (const slice_info& s : group.slices) {
          out += "     slice      " + text(s.name) + " = " + text(s.value) + "\n";
        }
      }
    }
  }
  return out;
}

// Components and slices are always included here, as there is no short form. The counts come
// straight from the header, so with an all-zero header they are 0 even though the entries are
// listed.
std::string summary_json(const Workspace& workspace) {
  using nlohmann::json;
  const IndexContents& contents = workspace.contents;
  // Yields the path with either a "problem" key or the four size keys, never both, so a consumer
  // can test for "problem" first.
  auto geometry = [&](const FixedText& path) {
    json out = {{"path", text(path)}};
    GeometryInfo info;
    std::string problem =
        read_geometry_info(workspace_file(workspace, fixed_text_view(path)), info);
    if (!problem.empty()) {
      out["problem"] = problem;
    } else {
      out["vertices"] = info.vertex_count;
      out["indices"] = info.index_count;
      out["compressed_bytes"] = info.file_size;
      out["uncompressed_bytes"] =
          uint64_t{info.vertex_count} * 32 + uint64_t{info.index_count} * 4 + 16;
    }
    return out;
  };
  // Starts as an explicit array: a default json value is null, and an index without groups would
  // print null instead of []. The same holds for components and slices below.
  json entries = json::array();
  for (const IndexGroup& group : contents.groups) {
    json entry = {{"id", text(group_id(group))}};
    if (group.kind == 'G') {
      const geo_record& r = group.geo;
      entry["kind"] = "GEO";
      entry["visible"] = r.visible != 0;
      // A braced list of plain numbers becomes a JSON array, whereas a list of pairs that start
      // with a string, as for the components below, becomes an object.
      entry["colour"] = {r.r, r.g, r.b, r.a};
      entry["geometry"] = geometry(r.geometry_path);
    } else if (group.kind == 'P') {
      const poi_record& r = group.poi;
      entry["kind"] = "POI";
      entry["visible"] = r.visible != 0;
      entry["position"] = {r.x, r.y, r.z};
      entry["r"] = r.r;
    } else {
      const sli_record& r = group.sli;
      entry["kind"] = "SLI";
      entry["visible"] = r.visible != 0;
      entry["preload_series"] = r.preload_series != 0;
      entry["mode"] = r.realtime ? "realtime" : "normal";
      entry["geometry"] = geometry(r.geometry_path);
      json components = json::array(), slices = json::array();
      for (const variable_info& c : group.components) {
        components.push_back({{"name", text(c.name)}, {"value", c.value}});
      }
      for (const slice_info& s : group.slices) {
        slices.push_back({{"name", text(s.name)}, {"value", text(s.value)}});
      }
      entry["components"] = components;
      entry["slices"] = slices;
    }
    entries.push_back(entry);
  }
  json out = {{"workspace", workspace.path},
              {"finished", workspace.finished},
              {"title", text(contents.header.title)},
              {"counts",
               {{"geo", contents.header.geo_count},
                {"poi", contents.header.poi_count},
                {"sli", contents.header.sli_count}}},
              {"entries", entries}};
  // Names are stored as the bytes the script gave; bytes that are no UTF-8 print as U+FFFD.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Works in two passes over the groups, first the geometry files and then the series copies. Only
// an index that cannot be opened ends the check early, since there are no groups to go through
// then; other problems are collected and the check goes on.
std::vector<std::string> verify_workspace(const std::string& path) {
  std::vector<std::string> problems;
  Workspace workspace;
  std::string problem = open_workspace(path, workspace);
  if (!problem.empty()) {
    problems.push_back(problem);
    return problems;
  }
  if (!workspace.finished) problems.push_back("index.kidx: header is all zeros: unfinished run");

  std::set<std::string> checked;
  for (const IndexGroup& group : workspace.contents.groups) {
    if (group.kind == 'P') continue;
    const FixedText& geometry_path =
        group.kind == 'G' ? group.geo.geometry_path : group.sli.geometry_path;
    std::string relative = text(geometry_path);
    // Entries that share an id share a geometry path; the file is read and reported once, at its
    // first entry.
    if (!checked.insert(relative).second) continue;
    GeometryInfo info;
    std::vector<objl::Vertex> vertices;
    std::vector<uint32_t> indices;
    problem = read_geometry(workspace_file(workspace, relative), info, vertices, indices);
    if (!problem.empty()) {
      problems.push_back(relative + ": " + problem);
      continue;
    }
    if (indices.size() % 3 != 0) {
      problems.push_back(relative + format(": %zu indices, not whole triangles", indices.size()));
    }
    // Stops at the first bad index, so a damaged file adds one line here and not thousands. With
    // 24 vertices the valid indices are 0 to 23.
    for (std::size_t i = 0; i < indices.size(); ++i) {
      if (indices[i] >= vertices.size()) {
        problems.push_back(relative + format(": index %zu is %u, past the %zu vertices", i,
                                             indices[i], vertices.size()));
        break;
      }
    }
    for (std::size_t v = 0; v < vertices.size(); ++v) {
      // Reads the vertex as eight floats in a row starting at position.x, so the 8 has to follow
      // any change to the layout of objl::Vertex.
      const float* numbers = &vertices[v].position.x;
      if (!std::all_of(numbers, numbers + 8, [](float f) { return std::isfinite(f); })) {
        problems.push_back(relative + format(": vertex %zu holds a number that is not finite", v));
        break;
      }
    }
  }

  for (const IndexGroup& group : workspace.contents.groups) {
    // Real-time series are skipped: copies are expected of normal-mode series only.
    if (group.kind != 'S' || group.sli.realtime) continue;
    std::string copy = "sli/" + text(group.sli.id);
    std::vector<std::string> folders;
    for (const variable_info& c : group.components)
      folders.push_back(text(c.name));
    // The boundary folder is checked in addition to one folder per component, each for a file per
    // slice: 3 components and 10 slices mean 4 * 10 = 40 files.
    folders.push_back("boundary");
    for (const std::string& folder : folders) {
      for (const slice_info& s : group.slices) {
        std::string relative = copy + "/" + folder + "/" + text(s.name);
        struct stat info;
        // A directory or other non-regular file under that name counts as missing too.
        if (stat(workspace_file(workspace, relative).c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode)) {
          problems.push_back(relative + ": copy of the series file is missing");
        }
      }
    }
  }
  return problems;
}

// All checks of the geometry come before the output is opened, so a bad entry leaves an existing
// file at `out` untouched.
std::string export_obj(const Workspace& workspace, const std::string& id, const std::string& out) {
  // Later entries with the same id wrote the geometry file last.
  const IndexGroup* found = nullptr;
  for (const IndexGroup& group : workspace.contents.groups) {
    // Goes on after a match, so the last one wins. Points are passed over because they have no
    // geometry, even when they share the id.
    if (group.kind != 'P' && fixed_text_view(group_id(group)) == id) found = &group;
  }
  if (!found) return "no model or series entry has the id '" + id + "'";
  std::string relative =
      text(found->kind == 'G' ? found->geo.geometry_path : found->sli.geometry_path);
  GeometryInfo info;
  std::vector<objl::Vertex> vertices;
  std::vector<uint32_t> indices;
  std::string problem = read_geometry(workspace_file(workspace, relative), info, vertices, indices);
  if (!problem.empty()) return relative + ": " + problem;
  if (indices.size() % 3 != 0) return relative + ": the indices are not whole triangles";
  for (uint32_t index : indices) {
    if (index >= vertices.size()) return relative + ": an index is past the vertices";
  }
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (!file) return "cannot create '" + out + "': " + std::strerror(errno);
  std::fprintf(file, "# %s of workspace %s, written by kesp_inspect\no %s\n", relative.c_str(),
               workspace.path.c_str(), id.c_str());
  // Nine significant digits are enough to read back the same float. Each vertex writes one v, one
  // vt and one vn, so a single number refers to all three in the faces.
  for (const objl::Vertex& v : vertices) {
    std::fprintf(file, "v %.9g %.9g %.9g\nvt %.9g %.9g\nvn %.9g %.9g %.9g\n", v.position.x,
                 v.position.y, v.position.z, v.texcoord.x, v.texcoord.y, v.normal.x, v.normal.y,
                 v.normal.z);
  }
  // OBJ numbers its vertices from 1, so indices 0, 1, 2 become "f 1/1/1 2/2/2 3/3/3". Reading t +
  // 2 relies on the check above for whole triangles.
  for (std::size_t t = 0; t < indices.size(); t += 3) {
    unsigned a = indices[t] + 1, b = indices[t + 1] + 1, c = indices[t + 2] + 1;
    std::fprintf(file, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
  }
  if (std::ferror(file) | (std::fclose(file) != 0)) {
    return "cannot write '" + out + "': " + std::strerror(errno);
  }
  return "";
}

}  // namespace kesp
