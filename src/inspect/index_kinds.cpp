#include "inspect/index_kinds.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "workspace/format.h"

namespace kesp {
namespace {

uint32_t word(const char* p) {
  uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// Offsets of the fields that tell the kinds apart. A model and a series record share their first
// three fields; from the fourth word after the visible flag on, a model holds its colour and a
// series its flags and counts.
constexpr std::size_t path_at = offsetof(geo_record, geometry_path);
constexpr std::size_t visible_at = offsetof(geo_record, visible);
constexpr std::size_t preload_at = offsetof(sli_record, preload_series);
constexpr std::size_t realtime_at = offsetof(sli_record, realtime);
constexpr std::size_t components_at = offsetof(sli_record, component_count);
constexpr std::size_t slices_at = offsetof(sli_record, slice_count);
constexpr std::size_t point_visible_at = offsetof(poi_record, visible);
constexpr std::size_t slice_value_at = offsetof(slice_info, value);
static_assert(path_at == offsetof(sli_record, geometry_path) &&
              visible_at == offsetof(sli_record, visible));

bool is_flag(uint32_t value) {
  return value <= 1;
}

// A Fixed text field as the writers leave it: a zero byte within it, only zeros after the text.
bool valid_text(const char* field) {
  static constexpr char zeros[fixed_text_size] = {};
  const char* zero = static_cast<const char*>(std::memchr(field, 0, fixed_text_size));
  return zero &&
         std::memcmp(zero, zeros, static_cast<std::size_t>(field + fixed_text_size - zero)) == 0;
}

// The start of a model or series record: an id and the geometry path formed from it.
bool has_geometry_path(const char* p) {
  if (!valid_text(p) || !valid_text(p + path_at)) return false;
  FixedText expected;
  set_geometry_path(expected, fixed_text_view(*reinterpret_cast<const FixedText*>(p)));
  return std::memcmp(expected, p + path_at, fixed_text_size) == 0 && is_flag(word(p + visible_at));
}

bool is_point(const char* p, std::size_t left) {
  return left >= sizeof(poi_record) && valid_text(p) && is_flag(word(p + point_visible_at));
}

// The size the series group that starts at p announces, or 0 when its flags rule a series out.
uint64_t announced_series_size(const char* p) {
  if (!is_flag(word(p + preload_at)) || !is_flag(word(p + realtime_at))) return 0;
  uint64_t components = word(p + components_at), slices = word(p + slices_at);
  return sizeof(sli_record) + components * sizeof(variable_info) + slices * sizeof(slice_info);
}

// The size of the series group that starts at p, or 0 when the bytes are no series group.
std::size_t series_size(const char* p, std::size_t left) {
  uint64_t size = announced_series_size(p);
  if (size == 0 || size > left) return 0;
  uint64_t components = word(p + components_at), slices = word(p + slices_at);
  const char* q = p + sizeof(sli_record);
  for (uint64_t c = 0; c < components; ++c, q += sizeof(variable_info)) {
    if (!valid_text(q)) return 0;
  }
  for (uint64_t s = 0; s < slices; ++s, q += sizeof(slice_info)) {
    if (!valid_text(q) || !valid_text(q + slice_value_at)) return 0;
  }
  return static_cast<std::size_t>(size);
}

// One way to read the bytes at an offset: a record group of a kind, and where the next starts.
struct Reading {
  char kind;
  uint64_t next;
};

// The readings of the bytes at `offset` (at most two: a point is never anything else, and a model
// can only be read as a series, or the other way round).
int readings(std::string_view bytes, uint64_t offset, Reading out[2]) {
  const char* p = bytes.data() + offset;
  const std::size_t left = bytes.size() - offset;
  int count = 0;
  if (left >= sizeof(geo_record) && has_geometry_path(p)) {
    out[count++] = {'G', offset + sizeof(geo_record)};
    if (std::size_t series = series_size(p, left)) out[count++] = {'S', offset + series};
  } else if (is_point(p, left)) {
    out[count++] = {'P', offset + sizeof(poi_record)};
  }
  return count;
}

// Why no reading fits at `offset`, for the error.
std::string no_reading(std::string_view bytes, uint64_t offset) {
  const char* p = bytes.data() + offset;
  const std::size_t left = bytes.size() - offset;
  if (left >= sizeof(geo_record) && has_geometry_path(p) && announced_series_size(p) > left &&
      word(p + components_at) < (1u << 24) && word(p + slices_at) < (1u << 24)) {
    return "index ends inside the series group at offset " + std::to_string(offset) + " (" +
           std::to_string(announced_series_size(p)) + " bytes announced, " + std::to_string(left) +
           " left)";
  }
  if (left < sizeof(poi_record))
    return "index ends inside a record at offset " + std::to_string(offset);
  return "no record kind fits the bytes at offset " + std::to_string(offset);
}

struct Counts {
  uint64_t geo = 0, poi = 0, sli = 0;
  void add(char kind) { kind == 'G' ? ++geo : kind == 'P' ? ++poi : ++sli; }
  void remove(char kind) { kind == 'G' ? --geo : kind == 'P' ? --poi : --sli; }
  bool operator==(const Counts&) const = default;
};

}  // namespace

std::string infer_kinds(std::string_view bytes, const KindEvidence& evidence) {
  if (bytes.size() < sizeof(index_header)) {
    throw Error("index is " + std::to_string(bytes.size()) + " bytes, shorter than its " +
                std::to_string(sizeof(index_header)) + "-byte header");
  }
  const uint64_t end = bytes.size();
  const uint64_t start = sizeof(index_header);

  // Every offset some reading reaches, in increasing order, and whether a whole reading of the
  // rest of the index starts there.
  std::vector<uint64_t> offsets;
  {
    std::vector<uint64_t> pending = {start};
    std::unordered_set<uint64_t> seen = {start};
    while (!pending.empty()) {
      std::pop_heap(pending.begin(), pending.end(), std::greater<uint64_t>());
      const uint64_t offset = pending.back();
      pending.pop_back();
      if (offset >= end) continue;
      offsets.push_back(offset);
      Reading found[2];
      const int count = readings(bytes, offset, found);
      for (int r = 0; r < count; ++r) {
        if (seen.insert(found[r].next).second) {
          pending.push_back(found[r].next);
          std::push_heap(pending.begin(), pending.end(), std::greater<uint64_t>());
        }
      }
    }
  }
  std::unordered_map<uint64_t, bool> completes;
  completes[end] = true;
  for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) {
    Reading found[2];
    const int count = readings(bytes, *it, found);
    bool whole = false;
    for (int r = 0; r < count; ++r) {
      auto next = completes.find(found[r].next);
      whole = whole || (next != completes.end() && next->second);
    }
    completes[*it] = whole;
  }
  auto leads_on = [&](uint64_t offset) {
    auto found = completes.find(offset);
    return found != completes.end() && found->second;
  };
  if (start != end && !leads_on(start)) {
    // A series group that runs past the end tells where the index breaks; otherwise the furthest
    // any reading got.
    for (uint64_t offset : offsets) {
      const std::string reason = no_reading(bytes, offset);
      if (reason.starts_with("index ends inside the series group")) throw Error(reason);
    }
    throw Error(no_reading(bytes, offsets.back()));
  }

  index_header header;
  std::memcpy(&header, bytes.data(), sizeof header);
  const bool counted = header.geo_count != 0 || header.poi_count != 0 || header.sli_count != 0;
  const Counts expected{header.geo_count, header.poi_count, header.sli_count};

  // The readings that lead to a whole reading of the index, the one the files beside the index
  // point to first; with `follow_evidence`, only that one where they tell.
  auto choices = [&](uint64_t offset, Reading out[2], bool follow_evidence) {
    Reading found[2];
    const int count = readings(bytes, offset, found);
    int kept = 0;
    for (int r = 0; r < count; ++r) {
      if (found[r].next == end || leads_on(found[r].next)) out[kept++] = found[r];
    }
    if (kept == 2) {
      const char* p = bytes.data() + offset;
      const int says = evidence(fixed_text_view(*reinterpret_cast<const FixedText*>(p)));
      if (says > 0) std::swap(out[0], out[1]);  // the series first
      if (says != 0 && follow_evidence) kept = 1;
    }
    return kept;
  };

  // Depth-first over the choices for whole readings whose counts the header allows, stopping at
  // the second: first only the readings the evidence allows, then, if none is whole, any.
  auto search = [&](bool follow_evidence, std::string& first) {
    std::string kinds;
    int found = 0;
    Counts counts;
    uint64_t steps = 0;
    std::vector<std::pair<uint64_t, int>> path;  // offset, choice taken
    uint64_t offset = start;
    int choice = 0;
    for (;;) {
      bool forward = false;
      if (offset == end) {
        if (!counted || counts == expected) {
          if (found++ == 0) first = kinds;
          if (found == 2 || !counted) break;
        }
      } else if (!counted || (counts.geo <= expected.geo && counts.poi <= expected.poi &&
                              counts.sli <= expected.sli)) {
        Reading options[2];
        const int count = choices(offset, options, follow_evidence);
        if (choice < count) {
          path.push_back({offset, choice});
          kinds += options[choice].kind;
          counts.add(options[choice].kind);
          offset = options[choice].next;
          choice = 0;
          forward = true;
        }
      }
      if (forward) continue;
      if (path.empty() || ++steps > 4000000) break;
      // Back to the last choice and on to its next option.
      offset = path.back().first;
      choice = path.back().second + 1;
      counts.remove(kinds.back());
      kinds.pop_back();
      path.pop_back();
    }
    return found;
  };
  std::string first;
  int found = search(true, first);
  if (found == 0) found = search(false, first);
  if (found == 1 || (found == 2 && !counted)) return first;
  if (found == 2) {
    throw Error(
        "the index reads two ways that both match its header (records that read as a "
        "model or as a series); the files beside it do not tell which");
  }
  // No reading meets the header: say what the evidence-led reading holds.
  std::string reading;
  {
    Reading options[2];
    for (uint64_t at = start; at != end && choices(at, options, false) > 0; at = options[0].next)
      reading += options[0].kind;
  }
  Counts held;
  for (char kind : reading)
    held.add(kind);
  throw Error("header counts " + std::to_string(header.geo_count) + " GEO, " +
              std::to_string(header.poi_count) + " POI, " + std::to_string(header.sli_count) +
              " SLI, but the records hold " + std::to_string(held.geo) + " GEO, " +
              std::to_string(held.poi) + " POI, " + std::to_string(held.sli) + " SLI");
}

}  // namespace kesp
