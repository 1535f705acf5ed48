/*
 * Renders an opened workspace as a listing for people or as a JSON document, each returned as one
 * string. Both walk the groups in index order and, for models and series, read the sizes from the
 * geometry file as they go. A geometry file that cannot be read does not end the summary: its
 * reason is put into the entry instead. The listing escapes names itself, while the JSON side
 * hands the stored bytes to the library, which does the quoting.
 */
#include "inspect/summary.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/format.h"
#include "inspect/geometry_reader.h"
#include "text/escape.h"
#include "workspace/format.h"

namespace kesp {
namespace {

// The geometry path of a record and what its file's frame says, or what is wrong with it.
std::string geometry_text(const Workspace& workspace, const FixedText& path) {
  // The raw name opens the file; the escaped one is for showing only. Swapping them would miss
  // files whose names hold control characters.
  const std::string file = fixed_text(path);
  const std::string line = text::escaped(file);
  GeometryInfo info;
  try {
    info = read_geometry_info(workspace_file(workspace, file), line);
  } catch (const Error& error) {
    // Only the reason is added, since the line already begins with the file's name.
    return line + " (" + error.reason() + ")";
  }
  // What the file would take uncompressed, its frame included, so that it compares with the size
  // on disk.
  uint64_t whole = geometry_format::uncompressed_size(info.vertex_count, info.index_count) +
                   geometry_format::frame_size;
  return line + format("  %u vertices  %u indices  %llu of %llu bytes", info.vertex_count,
                       info.index_count, static_cast<unsigned long long>(info.file_size),
                       static_cast<unsigned long long>(whole));
}

// Callers pad the shorter word ("hidden " to "visible", "normal   " to "real-time") to keep the
// columns in line.
std::string flag(uint32_t value, const char* yes, const char* no) {
  return value ? yes : no;
}

}  // namespace

// Names are the bytes the script gave: control characters in them are written as escapes, so that
// a line end in an id cannot make a line of the listing that is no entry's.
std::string summary_text(const Workspace& workspace, const bool long_form) {
  const IndexContents& contents = workspace.contents;
  auto name = [](const FixedText& field) { return text::escaped(fixed_text_view(field)); };
  // Counts the groups by their worked-out kinds, for an unfinished run whose header has no counts
  // to show.
  auto count = [&](char kind) {
    return std::count(workspace.kinds.begin(), workspace.kinds.end(), kind);
  };
  std::string out = "workspace  " + text::escaped(workspace.path) + "\n";
  if (workspace.finished) {
    out += "title      " + name(contents.header.title) + "\n";
    out += format("entries    %u GEO, %u POI, %u SLI\n", contents.header.geo_count,
                  contents.header.poi_count, contents.header.sli_count);
  } else {
    out += format("unfinished run: the header is all zeros; %ld GEO, %ld POI, %ld SLI found\n",
                  count('G'), count('P'), count('S'));
  }
  // The id column is 4 to 32 wide, measured in bytes after escaping. An id of 40 bytes widens it
  // to 32 only; that id is still printed whole and pushes just its own line to the right.
  int width = 4;
  for (const IndexGroup& group : contents.groups) {
    width = std::max(width, std::min(32, static_cast<int>(name(group.id()).size())));
  }
  if (!contents.groups.empty()) out += "\n";
  for (const IndexGroup& group : contents.groups) {
    const std::string id = name(group.id());
    if (group.kind == 'G') {
      const geo_record& r = group.geo;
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
      // Only series have more to tell, so the long form adds nothing to the lines of models and
      // points.
      if (long_form) {
        out += "     preload_series " + flag(r.preload_series, "yes", "no") + "\n";
        for (const variable_info& c : group.components) {
          out += format("     component  %s = %d\n", name(c.name).c_str(), c.value);
        }
        for (const slice_info& s : group.slices) {
          out += "     slice      " + name(s.name) + " = " + name(s.value) + "\n";
        }
      }
    }
  }
  return out;
}

std::string summary_json(const Workspace& workspace) {
  using nlohmann::json;
  const IndexContents& contents = workspace.contents;
  // The path is set first and stays when the read fails. read_geometry_info throws before any size
  // is set, so an entry holds either the four sizes or "problem".
  auto geometry = [&](const FixedText& path) {
    json out = {{"path", fixed_text(path)}};
    try {
      const std::string name = fixed_text(path);
      GeometryInfo info = read_geometry_info(workspace_file(workspace, name), name);
      out["vertices"] = info.vertex_count;
      out["indices"] = info.index_count;
      out["compressed_bytes"] = info.file_size;
      out["uncompressed_bytes"] =
          geometry_format::uncompressed_size(info.vertex_count, info.index_count) +
          geometry_format::frame_size;
    } catch (const Error& error) {
      out["problem"] = error.reason();
    }
    return out;
  };
  // Names are stored as the bytes the script gave; bytes that are no UTF-8 print as U+FFFD.
  auto written = [](const json& value) {
    // Two spaces of indent, and characters beyond ASCII are kept as they are. With the library's
    // default handler, a name that is not valid UTF-8 would throw instead of printing.
    return value.dump(2, ' ', false, json::error_handler_t::replace);
  };
  // The entries are written one by one as the document would hold them, two levels in, rather
  // than built into one document first: a million points took 1.2 GB as a document.
  std::string entries;
  for (const IndexGroup& group : contents.groups) {
    json entry = {{"id", fixed_text(group.id())}};
    if (group.kind == 'G') {
      const geo_record& r = group.geo;
      entry["kind"] = "GEO";
      entry["visible"] = r.visible != 0;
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
      // Made as arrays from the start, so a series without components or slices prints [] and not
      // null.
      json components = json::array(), slices = json::array();
      for (const variable_info& c : group.components) {
        components.push_back({{"name", fixed_text(c.name)}, {"value", c.value}});
      }
      for (const slice_info& s : group.slices) {
        slices.push_back({{"name", fixed_text(s.name)}, {"value", fixed_text(s.value)}});
      }
      entry["components"] = components;
      entry["slices"] = slices;
    }
    // The separator goes before each entry, so no comma is left after the last one. Its four
    // spaces indent the entry's first line; the loop below does the same for the others.
    entries += entries.empty() ? "\n    " : ",\n    ";
    const std::string lines = written(entry);
    for (char c : lines) {
      entries += c;
      // Every line end here is layout: one inside a name has been written as an escape by the
      // dump, so the added spaces cannot change a value.
      if (c == '\n') entries += "    ";
    }
  }
  // The counts are the header's, so an unfinished run shows zeros here along with "finished":
  // false. The empty "entries" array holds the place that the text built above is put into.
  json out = {{"workspace", workspace.path},
              {"finished", workspace.finished},
              {"title", fixed_text(contents.header.title)},
              {"counts",
               {{"geo", contents.header.geo_count},
                {"poi", contents.header.poi_count},
                {"sli", contents.header.sli_count}}},
              {"entries", json::array()}};
  std::string document = written(out) + "\n";
  if (!entries.empty()) {
    // The library sorts an object's keys, so "finished" follows "entries" and the comma is there
    // to match. No title or path can hold this text, as quotes and line ends inside values are
    // escaped.
    const std::string empty = "\n  \"entries\": [],\n";
    const std::size_t at = document.find(empty);
    // The entries text begins with its own line end, so the bracket opens the line and the closing
    // one gets a line at the depth of the key. With no entries the "[]" stays as dumped.
    document.replace(at, empty.size(), "\n  \"entries\": [" + entries + "\n  ],\n");
  }
  return document;
}

}  // namespace kesp
